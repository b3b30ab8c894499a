// A comparison of two versions in the code editor: side by side in a merge view, or inline in one
// editor, read-only, with the file's grammar and a ruler of the changed chunks.
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  effect,
  inject,
  input,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { MergeView, getChunks, unifiedMergeView } from '@codemirror/merge';
import { EditorState, type Extension } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';
import type { Comparison } from './diff-model.js';
import { gitEditorLook } from './git-editor-theme.js';
import { loadLanguage } from './language-loaders.js';
import { rulerMarks, type RulerMark } from './ruler.js';

export type ComparisonMode = 'split' | 'unified';

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

@Component({
  selector: 'app-git-diff-view',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="editor" #host></div>
    <div class="ruler">
      @for (m of marks(); track $index) {
        <div [class]="m.kind" [style.top.%]="m.top" [style.height.%]="m.height"></div>
      }
    </div>`,
  styles: `
    :host { display: flex; position: relative; min-height: 0; height: 100%; overflow: hidden; }
    .editor { flex: 1; min-width: 0; height: 100%; }
    .ruler { position: relative; width: 10px; flex: none; background: color-mix(in srgb, var(--foreground-color) 4%, transparent); }
    .ruler > div { position: absolute; left: 2px; right: 2px; }
    .ruler-mark-change { background: color-mix(in srgb, var(--color-green) 70%, transparent); }
    .ruler-mark-delete { background: color-mix(in srgb, var(--color-red) 70%, transparent); }`,
})
export class DiffView {
  readonly diff = input.required<Comparison>();
  readonly mode = input<ComparisonMode>('split');

  protected readonly marks = signal<RulerMark[]>([]);
  private readonly host = viewChild.required<ElementRef<HTMLElement>>('host');
  private editor: { destroy(): void } | null = null;
  private build = 0;

  constructor() {
    effect(() => {
      const diff = this.diff();
      const mode = this.mode();
      untracked(() => void this.show(diff, mode));
    });
    inject(DestroyRef).onDestroy(() => {
      this.build++;
      this.clear();
    });
  }

  private clear(): void {
    this.editor?.destroy();
    this.editor = null;
    this.marks.set([]);
  }

  private async show(diff: Comparison, mode: ComparisonMode): Promise<void> {
    const build = ++this.build;
    this.clear();
    await nextFrame();
    if (build !== this.build) return;
    const language = diff.language ? await loadLanguage(diff.language) : null;
    if (build !== this.build) return;
    const extensions: Extension[] = [
      ...gitEditorLook(),
      lineNumbers(),
      EditorState.readOnly.of(true),
      EditorView.editable.of(false),
      ...(language ? [language] : []),
    ];
    const parent = this.host().nativeElement;
    if (mode === 'split') {
      const view = new MergeView({
        a: { doc: diff.original, extensions },
        b: { doc: diff.modified, extensions },
        parent,
        orientation: 'a-b',
        highlightChanges: true,
        gutter: true,
      });
      view.dom.style.height = '100%';
      this.editor = view;
      this.marks.set(rulerMarks(view.chunks, view.b.state.doc));
    } else {
      const view = new EditorView({
        doc: diff.modified,
        extensions: [
          ...extensions,
          unifiedMergeView({ original: diff.original, mergeControls: false, highlightChanges: true, gutter: true }),
        ],
        parent,
      });
      view.dom.style.height = '100%';
      this.editor = view;
      this.marks.set(rulerMarks(getChunks(view.state)?.chunks ?? [], view.state.doc));
    }
  }
}
