// A conflicted file: the two sides of every conflict block side by side with tick boxes, the
// output built from the ticked sides in an editor the user may change, and saving it as the
// resolution. A file without blocks gets a prompt that keeps one version as a whole.
import { CdkVirtualScrollViewport, ScrollingModule } from '@angular/cdk/scrolling';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  afterNextRender,
  computed,
  effect,
  inject,
  input,
  signal,
  untracked,
  viewChild,
  viewChildren,
} from '@angular/core';
import { Annotation, EditorState } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';
import { Tooltip } from '../../ground/tooltip.js';
import { GitRepository } from '../git-repository.js';
import { GitOperations } from '../operations/git-operations.js';
import type { ConflictContent } from '../diff/diff-model.js';
import { GitDiffs } from '../diff/git-diffs.js';
import { gitEditorLook } from '../diff/git-editor-theme.js';
import { loadLanguage } from '../diff/language-loaders.js';
import { languageOf } from '../diff/language-table.js';
import { conflictsOf, parseConflicts } from './conflict-blocks.js';
import {
  conflictPrompt,
  paneRows,
  paneWidth,
  sideNames,
  sideState,
  type PromptChoice,
  type Side,
} from './conflict-resolution.js';
import { ConflictChoices } from './conflict-state.js';

interface Loaded extends ConflictContent {
  path: string;
  key: string | null;
}

const programmatic = Annotation.define<boolean>();
const DEFAULT_ROW_PX = 20;

function sameContent(a: ConflictContent, b: ConflictContent): boolean {
  return (
    a.text === b.text &&
    a.tooLarge === b.tooLarge &&
    a.hasBase === b.hasBase &&
    a.hasOurs === b.hasOurs &&
    a.hasTheirs === b.hasTheirs
  );
}

@Component({
  selector: 'app-git-conflict-view',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ScrollingModule, Tooltip],
  host: { '[style.--row-px.px]': 'rowPx()' },
  template: `
    <div class="sample row" #sample aria-hidden="true"><span class="number">0</span><span class="text">x</span></div>
    @if (!content()) {
      <div class="message">Loading conflict…</div>
    } @else if (choices(); as c) {
      @let v = version();
      <div class="panes">
        @for (pane of panes(); track pane.side; let i = $index) {
          <div class="pane">
            <div class="pane-header">
              <input type="checkbox" [checked]="sideBox(pane.side, v) === 'all'" [indeterminate]="sideBox(pane.side, v) === 'some'"
                [appTooltip]="'Take every conflict from ' + pane.name" [attr.aria-label]="'Take every conflict from ' + pane.name"
                (change)="tickEverywhere(pane.side)" />
              <span class="badge">{{ pane.badge }}</span>
              <span class="title">{{ pane.title }}</span>
            </div>
            <cdk-virtual-scroll-viewport class="rows" [itemSize]="rowPx()" minBufferPx="400" maxBufferPx="800"
              (scroll)="follow(i)">
              <div *cdkVirtualFor="let row of pane.rows; let r = index" class="row" [style.min-width]="'calc(' + pane.width + 'ch + 6em)'"
                [class.conflict]="row.conflict !== null" [class.filler]="row.number === null"
                [class.current]="row.conflict !== null && row.conflict === c.current"
                [class.ticked]="row.conflict !== null && ticked(row.conflict, pane.side, v)">
                <span class="number">{{ row.number ?? '' }}</span>
                @if (row.first) {
                  <input type="checkbox" class="take" [checked]="ticked(row.conflict!, pane.side, v)"
                    [appTooltip]="'Take conflict ' + (row.conflict! + 1) + ' from ' + pane.name"
                    [attr.aria-label]="'Take conflict ' + (row.conflict! + 1) + ' from ' + pane.name"
                    (change)="tick(row.conflict!, pane.side)" />
                }
                <span class="text">{{ row.text }}</span>
              </div>
            </cdk-virtual-scroll-viewport>
          </div>
        }
      </div>
      <div class="output-bar">
        <span class="label">Output</span>
        @if (edited()) {
          <span class="edited" appTooltip="Ticking a box again rebuilds the output and drops the edits">edited</span>
        }
        <span class="spacer"></span>
        <span>conflict {{ c.current + 1 }} of {{ c.count }}</span>
        <button type="button" class="button small" aria-label="Previous conflict" appTooltip="Previous conflict"
          [disabled]="c.current <= 0" (click)="goTo(c.current - 1)">‹</button>
        <button type="button" class="button small" aria-label="Next conflict" appTooltip="Next conflict"
          [disabled]="c.current >= c.count - 1" (click)="goTo(c.current + 1)">›</button>
        <span>{{ decided(v) }} of {{ c.count }} decided</span>
        <button type="button" class="button small primary" [disabled]="!canSave(v) || saving()"
          [appTooltip]="canSave(v) ? 'Save the output and mark the file resolved' : 'Tick a side for every conflict, or edit the output'"
          (click)="save()">Save</button>
      </div>
    } @else {
      @let p = prompt();
      <div class="prompt">
        <p class="message">{{ p.text }}</p>
        <div class="buttons">
          @for (b of p.buttons; track b.label; let first = $first) {
            <button type="button" class="button" [class.primary]="first" [disabled]="saving()" (click)="choose(b.choice)">{{ b.label }}</button>
          }
        </div>
      </div>
    }
    <div class="output" #output [hidden]="!choices()"></div>`,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; min-height: 0; overflow: hidden; position: relative;
      font-size: var(--git-font-small, 12px); }
    .sample { position: absolute; visibility: hidden; pointer-events: none; font-family: var(--font-mono, monospace); }
    .message { padding: 16px; }
    .prompt { padding: 16px; }
    .buttons { display: flex; flex-wrap: wrap; gap: 8px; }
    .panes { flex: 1 1 50%; min-height: 0; display: flex; gap: 1px; }
    .pane { flex: 1; min-width: 0; display: flex; flex-direction: column; }
    .pane-header { display: flex; align-items: center; gap: 6px; padding: 2px 6px; flex: none; }
    .badge { font-weight: bold; padding: 0 4px; border-radius: 3px; background: color-mix(in srgb, var(--highlight-color) 35%, transparent); }
    .rows { flex: 1; min-height: 0; font-family: var(--font-mono, monospace); }
    .row { display: flex; align-items: center; white-space: pre; tab-size: 8; height: var(--row-px, 20px); line-height: 1.5; }
    .sample.row { height: auto; }
    .row.conflict { background: color-mix(in srgb, var(--color-yellow) 10%, transparent); }
    .row.ticked { background: color-mix(in srgb, var(--color-green) 18%, transparent); }
    .row.current { box-shadow: inset 3px 0 0 var(--highlight-color); }
    .number { width: 4em; flex: none; text-align: right; padding-right: 6px; opacity: 0.6; }
    .take { margin: 0 4px 0 0; height: 12px; }
    .output-bar { display: flex; flex-wrap: wrap; align-items: center; gap: 4px 6px; padding: 2px 6px; flex: none;
      border-top: 1px solid var(--frame-border-color, #333); }
    .label { font-weight: 600; }
    .edited { font-style: italic; opacity: 0.8; }
    .spacer { flex: 1; }
    .output { flex: 1 1 40%; min-height: 0; overflow: hidden; }`,
})
export class ConflictView {
  readonly path = input.required<string>();

  private readonly git = inject(GitRepository);
  private readonly diffs = inject(GitDiffs);
  private readonly operations = inject(GitOperations);
  protected readonly content = signal<Loaded | null>(null);
  protected readonly choices = signal<ConflictChoices | null>(null);
  /** Bumped on every change of the choices, which are kept in one mutable object. */
  protected readonly version = signal(0);
  protected readonly edited = signal(false);
  protected readonly saving = signal(false);
  protected readonly rowPx = signal(DEFAULT_ROW_PX);
  private readonly sample = viewChild.required<ElementRef<HTMLElement>>('sample');
  private readonly outputHost = viewChild.required<ElementRef<HTMLElement>>('output');
  private readonly viewports = viewChildren(CdkVirtualScrollViewport);
  private editor: EditorView | null = null;
  private editorPath: string | null = null;
  private loadCount = 0;
  private syncing = false;

  protected readonly names = computed(() => {
    const segments = this.choices()?.segments ?? [];
    return sideNames(this.git.head(), this.git.incoming(), segments);
  });

  protected readonly prompt = computed(() => {
    const c = this.content()!;
    const n = this.names();
    return conflictPrompt(this.path(), c, n.ours.name, n.theirs.name);
  });

  protected readonly panes = computed(() => {
    const c = this.choices();
    if (!c) return [];
    const n = this.names();
    const title = (s: { sha: string | null; name: string }) => (s.sha ? 'Commit ' + s.sha + ' on ' + s.name : s.name);
    const pane = (side: Side, badge: string, name: { sha: string | null; name: string }) => {
      const rows = paneRows(c.segments, side);
      return { side, badge, name: name.name, title: title(name), rows, width: paneWidth(rows) };
    };
    return [pane('ours', 'A', n.ours), pane('theirs', 'B', n.theirs)];
  });

  constructor() {
    effect(() => {
      const path = this.path();
      const key = this.git.key();
      this.git.status();
      untracked(() => void this.load(path, key));
    });
    afterNextRender(() => {
      const h = this.sample().nativeElement.getBoundingClientRect().height;
      if (h > 0) this.rowPx.set(h);
    });
    inject(DestroyRef).onDestroy(() => {
      this.editor?.destroy();
      this.editor = null;
    });
  }

  private async load(path: string, key: string | null): Promise<void> {
    const count = ++this.loadCount;
    const content = await this.diffs.loadConflict(path);
    if (count !== this.loadCount) return;
    const old = this.content();
    if (old && old.path === path && old.key === key && sameContent(old, content)) return;
    this.content.set({ ...content, path, key });
    const segments = parseConflicts(content.text);
    const choices = conflictsOf(segments).length > 0 ? new ConflictChoices(segments) : null;
    this.choices.set(choices);
    this.edited.set(false);
    this.version.update((v) => v + 1);
    if (choices) await this.ensureEditor(path, choices.built.text);
  }

  private async ensureEditor(path: string, text: string): Promise<void> {
    if (this.editor && this.editorPath === path) {
      this.replaceDocument(text);
      return;
    }
    this.editor?.destroy();
    this.editorPath = path;
    const id = languageOf(path);
    const language = id ? await loadLanguage(id) : null;
    if (this.editorPath !== path) return;
    this.editor?.destroy();
    this.editor = new EditorView({
      parent: this.outputHost().nativeElement,
      state: EditorState.create({
        doc: text,
        extensions: [
          ...gitEditorLook(),
          lineNumbers(),
          ...(language ? [language] : []),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged || u.transactions.every((t) => t.annotation(programmatic))) return;
            this.choices()?.edit(u.state.doc.toString());
            this.edited.set(true);
            this.version.update((v) => v + 1);
          }),
        ],
      }),
    });
    this.editor.dom.style.height = '100%';
    // the document may have changed while the grammar loaded
    const c = this.choices();
    if (c) this.replaceDocument(c.built.text);
  }

  private replaceDocument(text: string): void {
    const e = this.editor;
    if (!e || e.state.doc.toString() === text) return;
    e.dispatch({ changes: { from: 0, to: e.state.doc.length, insert: text }, annotations: programmatic.of(true) });
  }

  protected ticked(conflict: number, side: Side, _version: number): boolean {
    return this.choices()?.picks[conflict]?.includes(side) ?? false;
  }

  protected sideBox(side: Side, _version: number): 'all' | 'some' | 'none' {
    return sideState(this.choices()?.picks ?? [], side);
  }

  protected decided(_version: number): number {
    return this.choices()?.decided ?? 0;
  }

  protected canSave(_version: number): boolean {
    return this.choices()?.canSave ?? false;
  }

  protected tick(conflict: number, side: Side): void {
    const c = this.choices();
    if (!c) return;
    c.tick(conflict, side);
    this.rebuilt(c);
  }

  protected tickEverywhere(side: Side): void {
    const c = this.choices();
    if (!c) return;
    c.tickEverywhere(side);
    this.rebuilt(c);
  }

  private rebuilt(c: ConflictChoices): void {
    this.replaceDocument(c.built.text);
    this.edited.set(false);
    this.version.update((v) => v + 1);
  }

  protected goTo(conflict: number): void {
    const c = this.choices();
    if (!c || !c.goTo(conflict)) return;
    this.version.update((v) => v + 1);
    const rows = this.panes()[0]?.rows ?? [];
    const first = rows.findIndex((r) => r.conflict === conflict && r.first);
    const viewport = this.viewports()[0];
    if (viewport && first >= 0) viewport.scrollToOffset(Math.max(0, first - 3) * this.rowPx());
    const start = c.built.starts[conflict];
    if (!c.edited && this.editor && start !== undefined) {
      this.editor.dispatch({ effects: EditorView.scrollIntoView(start, { y: 'start', yMargin: 40 }) });
    }
  }

  /** Keeps the other pane at the same vertical offset. */
  protected follow(from: number): void {
    if (this.syncing) return;
    const list = this.viewports();
    const source = list[from];
    const other = list[from === 0 ? 1 : 0];
    if (!source || !other) return;
    const top = source.measureScrollOffset('top');
    if (Math.abs(other.measureScrollOffset('top') - top) < 1) return;
    this.syncing = true;
    other.scrollToOffset(top);
    requestAnimationFrame(() => (this.syncing = false));
  }

  protected async choose(choice: PromptChoice): Promise<void> {
    const set = this.operations.here();
    if (!set || this.saving()) return;
    this.saving.set(true);
    try {
      // the button says what happens to the file, so no further question
      if (choice === 'as-is') await set.markResolved([this.path()]);
      else await set.takeConflictSide(this.path(), choice);
    } finally {
      this.saving.set(false);
    }
  }

  protected async save(): Promise<void> {
    const c = this.choices();
    const set = this.operations.here();
    if (!c || !c.canSave || !set || this.saving()) return;
    const text = this.editor ? this.editor.state.doc.toString() : c.output;
    this.saving.set(true);
    try {
      await set.resolveConflict(this.path(), c.edited ? text : c.built.text);
    } finally {
      this.saving.set(false);
    }
  }
}
