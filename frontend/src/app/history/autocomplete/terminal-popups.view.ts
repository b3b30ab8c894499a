// The prompt pop-ups as drawn in a terminal view: the autocomplete list, the command history and
// the composer. Each is a fixed panel at the place its service computed.
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  afterRenderEffect,
  computed,
  effect,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import type { Suggestion } from '../suggest/history-suggestions.js';
import { FilterMode, sourceDot } from './autocomplete-rules.js';
import { HIDDEN_AUTOCOMPLETE } from './autocomplete.js';
import { HistoryScope, composerRows, relativeTime } from './history-panel-rules.js';
import type { ComposerViewState, HistoryViewState } from './history-panel.js';
import { metaText } from './placement.js';
import { TerminalPopups } from './popups.providers.js';

const LABEL_CHARACTERS = 140;

export interface LabelPart {
  text: string;
  matched: boolean;
}

/** A label cut from the start to 140 characters, in parts with the matched ranges marked. */
export function labelParts(s: Pick<Suggestion, 'label' | 'matchRanges'>): { parts: LabelPart[]; truncated: boolean } {
  const cut = Math.max(0, s.label.length - LABEL_CHARACTERS);
  const truncated = cut > 0;
  const offset = truncated ? cut - 1 : 0;
  const text = truncated ? `…${s.label.slice(cut)}` : s.label;
  const marks = new Array<boolean>(text.length).fill(false);
  for (const r of s.matchRanges ?? []) {
    for (let i = r.start; i < r.end; i++) {
      const at = i - offset;
      if (at >= (truncated ? 1 : 0) && at < text.length) marks[at] = true;
    }
  }
  const parts: LabelPart[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = parts[parts.length - 1];
    if (last && last.matched === marks[i]) last.text += text[i];
    else parts.push({ text: text[i]!, matched: marks[i]! });
  }
  return { parts, truncated };
}

const MODE_BADGE: Record<FilterMode, { label: string; cls: string; tip: string }> = {
  all: { label: 'All', cls: 'mode-all', tip: 'Suggestions from history and the current context' },
  'history-only': { label: 'History', cls: 'mode-history', tip: 'Suggestions from your command history' },
  'context-only': { label: 'Context', cls: 'mode-context', tip: 'Suggestions based on the current context' },
};

const SCOPE_BADGE: Record<HistoryScope, { label: string; cls: string; tip: string }> = {
  global: { label: 'Global', cls: '', tip: 'Commands run anywhere' },
  cwd: { label: 'Directory', cls: 'scope-cwd', tip: 'Commands run in the current directory' },
  session: { label: 'This tab', cls: 'scope-session', tip: 'Commands run in this terminal session' },
};

@Component({
  selector: 'app-terminal-autocomplete',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (view().visible) {
      <div #panel class="panel autocomplete-panel" [class.above]="view().placement === 'above'"
        [style.left.px]="view().x" [style.top.px]="view().y" [style.width.px]="view().width"
        (mousedown)="$event.preventDefault()">
        <div #list class="list autocomplete-list" style="max-height: 168px">
          @for (item of items(); track $index) {
            <button type="button" class="item autocomplete-item" tabindex="-1" [class.active]="view().selectedIndex === $index"
              [attr.data-index]="$index" [attr.title]="item.truncated ? item.suggestion.label : null"
              (mouseenter)="hover($index)">
              <span class="label">@for (p of item.parts; track $index) {@if (p.matched) {<u>{{ p.text }}</u>} @else {<span>{{ p.text }}</span>}}</span>
              <span class="meta" [attr.title]="item.meta"><span class="source-dot" [class]="'source-dot ' + item.dot"></span></span>
            </button>
          }
        </div>
        <div class="footer autocomplete-description">
          <span class="text" [attr.title]="description()">{{ description() }}</span>
          <span class="badge mode-badge" [class]="'badge mode-badge ' + badge().cls" [attr.title]="badge().tip">{{ badge().label }}</span>
          <span class="key">{{ keyLabel() }}</span>
        </div>
      </div>
    }`,
  styles: `
  :host { display: contents; }
  .panel { position: fixed; z-index: 60; box-sizing: border-box; display: flex; flex-direction: column;
    background: var(--zelto-menu-background, #1f1f1f); color: var(--zelto-foreground, #ddd);
    border: 1px solid var(--zelto-border, #444); border-radius: 6px; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.4);
    font-family: var(--zelto-terminal-font, monospace); font-size: 12px; }
  .panel.above { transform: translateY(-100%); }
  .list { overflow-y: auto; padding: 4px; }
  .item { display: flex; align-items: center; gap: 8px; width: 100%; border: 0; background: transparent;
    color: inherit; font: inherit; text-align: left; padding: 3px 6px; border-radius: 4px; cursor: default; min-height: 22px; }
  .item.active { background: var(--zelto-selection, rgba(80, 140, 255, 0.35)); }
  .label { flex: 1; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: clip; }
  .label u { text-decoration-color: var(--zelto-highlight, #4aa3ff); text-underline-offset: 2px; }
  .meta, .time { flex: none; opacity: 0.7; display: flex; align-items: center; gap: 4px; }
  .source-dot, .origin-dot { width: 7px; height: 7px; border-radius: 50%; display: inline-block; }
  .source-dot.history-local { background: #3fb950; }
  .source-dot.history { background: rgba(63, 185, 80, 0.5); }
  .source-dot.context, .origin-dot.origin-session { background: #4aa3ff; }
  .origin-dot.origin-cwd { background: #3fb950; }
  .footer { display: flex; align-items: center; gap: 8px; height: 38px; box-sizing: border-box; padding: 0 8px;
    border-top: 1px solid var(--zelto-border, #444); }
  .footer .text { flex: 1; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; opacity: 0.8; }
  .badge { padding: 1px 6px; border-radius: 8px; border: 1px solid currentColor; font-size: 11px; }
  .key { opacity: 0.6; font-size: 11px; }
  .empty { padding: 8px; opacity: 0.7; }
  .autocomplete-panel .meta { min-width: 10px; }`,
})
export class TerminalAutocompleteView {
  private readonly popups = inject(TerminalPopups);
  private readonly panel = viewChild<ElementRef<HTMLElement>>('panel');
  private readonly list = viewChild<ElementRef<HTMLElement>>('list');
  readonly view = signal(HIDDEN_AUTOCOMPLETE);
  readonly mode = signal<FilterMode>(this.popups.autocomplete.filterMode);
  readonly keyLabel = signal('');
  readonly items = computed(() =>
    this.view().suggestions.map((suggestion) => ({
      suggestion,
      ...labelParts(suggestion),
      meta: metaText(suggestion.source, suggestion.score),
      dot: sourceDot(suggestion),
    })),
  );
  readonly description = computed(() => {
    const v = this.view();
    return v.selectedIndex === null ? '' : (v.suggestions[v.selectedIndex]?.description ?? '');
  });
  readonly badge = computed(() => MODE_BADGE[this.mode()]);

  constructor() {
    const a = this.popups.autocomplete;
    const subs = [
      a.viewState$.subscribe((v) => {
        this.view.set(v);
        if (v.visible) this.keyLabel.set(this.popups.cycleTabLabel());
      }),
      a.filterMode$.subscribe((m) => this.mode.set(m)),
    ];
    inject(DestroyRef).onDestroy(() => {
      subs.forEach((s) => s.unsubscribe());
      this.popups.setPanelElement('autocomplete', null);
    });
    effect(() => this.popups.setPanelElement('autocomplete', this.panel()?.nativeElement ?? null));
    let shown: unknown = null;
    afterRenderEffect(() => {
      const v = this.view();
      const list = this.list()?.nativeElement;
      if (!list) return;
      if (v.suggestions !== shown) {
        shown = v.suggestions;
        list.scrollTop = 0;
      }
      if (v.selectedIndex !== null)
        list.querySelector(`[data-index="${v.selectedIndex}"]`)?.scrollIntoView({ block: 'nearest' });
    });
  }

  hover(_index: number): void {
    // items are chosen with the keyboard; hovering only shows the pointer is there
  }
}

@Component({
  selector: 'app-terminal-history',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (view().visible) {
      <div #panel class="panel history-panel" [class.above]="view().placement === 'above'"
        [style.left.px]="view().x" [style.top.px]="view().y" [style.width.px]="view().width" style="max-width: 920px"
        (mousedown)="$event.preventDefault()">
        <div #list class="list history-list" style="max-height: 158px">
          @for (row of rows(); track row.index) {
            <button type="button" class="item history-item" tabindex="-1" [class.active]="view().selectedIndex === row.index"
              [attr.data-index]="row.index" [attr.title]="row.tooltip" (click)="pick(row.index)">
              <span class="label">{{ row.text }}</span>
              @if (row.entry.origin === 'session') {
                <span class="origin-dot origin-session" title="Also run in this tab"></span>
              } @else if (row.entry.origin === 'cwd') {
                <span class="origin-dot origin-cwd" title="Also run in the current directory"></span>
              }
              <span class="time">{{ row.time }}</span>
            </button>
          } @empty {
            <div class="empty history-empty">No entries</div>
          }
        </div>
        <div class="footer history-description">
          <span class="text"></span>
          <span [class]="'badge scope-badge ' + badge().cls" [attr.title]="badge().tip">{{ badge().label }}</span>
          <span class="key">{{ keyLabel() }}</span>
        </div>
      </div>
    }`,
  styles: `
  :host { display: contents; }
  .panel { position: fixed; z-index: 60; box-sizing: border-box; display: flex; flex-direction: column;
    background: var(--zelto-menu-background, #1f1f1f); color: var(--zelto-foreground, #ddd);
    border: 1px solid var(--zelto-border, #444); border-radius: 6px; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.4);
    font-family: var(--zelto-terminal-font, monospace); font-size: 12px; }
  .panel.above { transform: translateY(-100%); }
  .list { overflow-y: auto; padding: 4px; }
  .item { display: flex; align-items: center; gap: 8px; width: 100%; border: 0; background: transparent;
    color: inherit; font: inherit; text-align: left; padding: 3px 6px; border-radius: 4px; cursor: default; min-height: 22px; }
  .item.active { background: var(--zelto-selection, rgba(80, 140, 255, 0.35)); }
  .label { flex: 1; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: clip; }
  .label u { text-decoration-color: var(--zelto-highlight, #4aa3ff); text-underline-offset: 2px; }
  .meta, .time { flex: none; opacity: 0.7; display: flex; align-items: center; gap: 4px; }
  .source-dot, .origin-dot { width: 7px; height: 7px; border-radius: 50%; display: inline-block; }
  .source-dot.history-local { background: #3fb950; }
  .source-dot.history { background: rgba(63, 185, 80, 0.5); }
  .source-dot.context, .origin-dot.origin-session { background: #4aa3ff; }
  .origin-dot.origin-cwd { background: #3fb950; }
  .footer { display: flex; align-items: center; gap: 8px; height: 38px; box-sizing: border-box; padding: 0 8px;
    border-top: 1px solid var(--zelto-border, #444); }
  .footer .text { flex: 1; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; opacity: 0.8; }
  .badge { padding: 1px 6px; border-radius: 8px; border: 1px solid currentColor; font-size: 11px; }
  .key { opacity: 0.6; font-size: 11px; }
  .empty { padding: 8px; opacity: 0.7; }
  .history-panel .time { min-width: 60px; justify-content: flex-end; }`,
})
export class TerminalHistoryView {
  private readonly popups = inject(TerminalPopups);
  private readonly panel = viewChild<ElementRef<HTMLElement>>('panel');
  private readonly list = viewChild<ElementRef<HTMLElement>>('list');
  readonly view = signal<HistoryViewState>(this.popups.history.view);
  readonly keyLabel = signal('');
  readonly rows = computed(() => {
    const now = Date.now();
    // index 0 is the newest: drawn last
    return this.view()
      .entries.map((entry, index) => {
        const truncated = entry.command.length > LABEL_CHARACTERS;
        const text = truncated ? `…${entry.command.slice(entry.command.length - LABEL_CHARACTERS + 1)}` : entry.command;
        return {
          entry,
          index,
          text,
          time: relativeTime(entry.executedAt, now),
          tooltip: truncated || entry.command.includes('\n') ? entry.command : null,
        };
      })
      .reverse();
  });
  readonly badge = computed(() => SCOPE_BADGE[this.view().scope]);

  constructor() {
    const sub = this.popups.history.viewState$.subscribe((v) => {
      this.view.set(v);
      if (v.visible) this.keyLabel.set(this.popups.cycleTabLabel());
    });
    inject(DestroyRef).onDestroy(() => {
      sub.unsubscribe();
      this.popups.setPanelElement('history', null);
    });
    effect(() => this.popups.setPanelElement('history', this.panel()?.nativeElement ?? null));
    let shown: unknown = null;
    afterRenderEffect(() => {
      const v = this.view();
      const list = this.list()?.nativeElement;
      if (!list) return;
      if (v.entries !== shown) {
        shown = v.entries;
        list.scrollTop = list.scrollHeight;
      }
      if (v.selectedIndex !== null)
        list.querySelector(`[data-index="${v.selectedIndex}"]`)?.scrollIntoView({ block: 'nearest' });
    });
  }

  pick(index: number): void {
    this.popups.history.selectEntry(index);
  }
}

const IS_MAC = typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform ?? '');

@Component({
  selector: 'app-terminal-composer',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (view().visible) {
      <div #panel class="panel composer-panel" [class.above]="view().placement === 'above'"
        [style.left.px]="view().x" [style.top.px]="view().y" [style.width.px]="view().width">
        <textarea #editor class="composer-editor" spellcheck="false" autocapitalize="off" autocomplete="off"
          autocorrect="off" wrap="off" [rows]="rows()" [value]="view().seedText"
          (input)="text.set(editor.value)" (keydown)="key($event, editor)"></textarea>
        <div class="composer-hints">
          <span class="composer-hints-label">Multiline Input</span>
          <span class="composer-hints-shortcuts">
            <span>Run <kbd>Enter</kbd></span>
            <span>Newline <kbd>Shift+Enter</kbd></span>
            <span>Insert <kbd>{{ insertKey }}</kbd></span>
            <span>Cancel <kbd>Esc</kbd></span>
          </span>
        </div>
      </div>
    }`,
  styles: `
  :host { display: contents; }
  .panel { position: fixed; z-index: 60; box-sizing: border-box; display: flex; flex-direction: column;
    background: var(--zelto-menu-background, #1f1f1f); color: var(--zelto-foreground, #ddd);
    border: 1px solid var(--zelto-border, #444); border-radius: 6px; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.4);
    font-family: var(--zelto-terminal-font, monospace); font-size: 12px; }
  .panel.above { transform: translateY(-100%); }
    .composer-panel { padding: 6px; gap: 6px; }
    .composer-editor { width: 100%; box-sizing: border-box; resize: none; white-space: pre; overflow: auto;
      font: inherit; background: var(--zelto-background, #111); color: inherit; border: 1px solid var(--zelto-border, #444);
      border-radius: 4px; padding: 4px; outline: none; }
    .composer-hints { display: flex; justify-content: space-between; gap: 8px; font-size: 11px; opacity: 0.75; }
    .composer-hints-shortcuts { display: flex; gap: 10px; }
    kbd { font: inherit; opacity: 0.9; }`,
})
export class TerminalComposerView {
  private readonly popups = inject(TerminalPopups);
  private readonly panel = viewChild<ElementRef<HTMLElement>>('panel');
  private readonly editor = viewChild<ElementRef<HTMLTextAreaElement>>('editor');
  readonly view = signal<ComposerViewState>(this.popups.composer.view);
  readonly text = signal('');
  readonly rows = computed(() => composerRows(this.text()));
  readonly insertKey = IS_MAC ? '\u2318+Enter' : 'Ctrl+Enter';

  constructor() {
    const sub = this.popups.composer.viewState$.subscribe((v) => {
      const opened = v.visible && !this.view().visible;
      this.view.set(v);
      if (opened) this.text.set(v.seedText);
    });
    inject(DestroyRef).onDestroy(() => {
      sub.unsubscribe();
      this.popups.setPanelElement('composer', null);
    });
    effect(() => this.popups.setPanelElement('composer', this.panel()?.nativeElement ?? null));
    let seeded: unknown = null;
    afterRenderEffect(() => {
      const v = this.view();
      const editor = this.editor()?.nativeElement;
      if (!editor || !v.visible || seeded === v) return;
      seeded = v;
      editor.value = v.seedText;
      editor.focus();
      editor.setSelectionRange(v.seedCursorIndex, v.seedCursorIndex);
    });
  }

  key(event: KeyboardEvent, editor: HTMLTextAreaElement): void {
    if (this.popups.composer.editorKeydown(event, editor.value)) {
      event.preventDefault();
      event.stopPropagation();
    }
  }
}
