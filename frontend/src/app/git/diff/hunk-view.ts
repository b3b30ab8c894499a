// The hunks of a patch with their lines, and the buttons that stage, unstage or discard a whole
// hunk or the lines picked in it.
import { ChangeDetectionStrategy, Component, computed, effect, input, output, signal } from '@angular/core';
import { Tooltip } from '../../ground/tooltip.js';
import type { HunkActions } from './diff-model.js';
import { clickLine, selectedIn, type LineSelection } from './line-selection.js';
import type { Hunk, Patch } from './patch.js';

export interface HunkRequest {
  hunk: number;
  /** Empty for the whole hunk. */
  lines: number[];
}

@Component({
  selector: 'app-git-hunk-view',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Tooltip],
  template: `
    @let p = patch();
    @if (p.binary) {
      <div class="empty">Binary file</div>
    } @else if (p.tooLarge) {
      <div class="empty">Too many changes to show</div>
    } @else if (p.hunks.length === 0) {
      <div class="empty">{{ emptyText() }}</div>
    } @else {
      @for (hunk of p.hunks; track $index; let h = $index) {
        @let picked = selectedIn(selection(), h);
        <section class="hunk">
          <header class="hunk-header">
            <span class="range">{{ range(hunk) }}</span>
            <span class="heading">{{ hunk.heading }}</span>
            @if (actions() !== 'none') {
              <span class="buttons">
                @if (picked.length > 0) {
                  <span class="count">{{ picked.length }} selected</span>
                  <button type="button" class="button small" (click)="clear()">Clear</button>
                  @if (actions() === 'unstaged') {
                    <button type="button" class="button small" (click)="send('discard', h, picked)">Discard Lines</button>
                    <button type="button" class="button small primary" (click)="send('stage', h, picked)">Stage Lines</button>
                  } @else {
                    <button type="button" class="button small primary" (click)="send('unstage', h, picked)">Unstage Lines</button>
                  }
                } @else if (actions() === 'unstaged') {
                  <button type="button" class="button small" (click)="send('discard', h, [])">Discard Hunk</button>
                  <button type="button" class="button small primary" (click)="send('stage', h, [])">Stage Hunk</button>
                } @else {
                  <button type="button" class="button small primary" (click)="send('unstage', h, [])">Unstage Hunk</button>
                }
              </span>
            }
          </header>
          <div class="lines">
          @for (line of hunk.lines; track $index; let i = $index) {
            <div class="line" [class]="line.kind" [class.selected]="picked.includes(i)"
              [class.pickable]="actions() !== 'none' && line.kind !== 'context'"
              (mousedown)="$event.shiftKey && $event.preventDefault()" (click)="click(h, i, $event)">
              <span class="number">{{ line.oldNumber ?? '' }}</span>
              <span class="number">{{ line.newNumber ?? '' }}</span>
              <span class="marker">{{ marker(line.kind) }}</span>
              <span class="text">{{ line.text }}@if (line.noNewline) {<span class="eol" appTooltip="No newline at end of file">⏎</span>}</span>
            </div>
          }
          </div>
        </section>
      }
    }`,
  styles: `
    :host { display: block; overflow: auto; font-family: var(--font-mono, monospace); font-size: var(--git-font-small, 12px); }
    .empty { padding: 16px; color: var(--text-subtle, #999); font-family: var(--font-sans, sans-serif); }
    .hunk { margin-bottom: 8px; }
    .lines { width: max-content; min-width: 100%; }
    .hunk-header { position: sticky; top: 0; left: 0; z-index: 1; display: flex; flex-wrap: wrap; align-items: center; gap: 4px 8px; padding: 2px 8px;
      box-sizing: border-box;
      background: var(--panel-header-background, #2a2d33); color: var(--text-subtle, #aaa); }
    .heading { flex: 1; white-space: pre; }
    .buttons { display: flex; align-items: center; gap: 4px; font-family: var(--font-sans, sans-serif); }
    .line { display: flex; white-space: pre; line-height: 1.5; }
    .line.pickable { cursor: pointer; }
    .line.add { background: rgba(80, 200, 120, 0.15); }
    .line.del { background: rgba(230, 80, 80, 0.15); }
    .line.selected { outline: 1px solid var(--highlight, #4aa3ff); outline-offset: -1px; background: rgba(74, 163, 255, 0.25); }
    .number { width: 4em; flex: none; text-align: right; padding-right: 6px; color: var(--text-subtle, #888); user-select: none; }
    .marker { width: 1.5em; flex: none; text-align: center; user-select: none; }
    .eol { color: var(--text-subtle, #888); padding-left: 4px; }`,
})
export class HunkView {
  readonly patch = input.required<Patch>();
  readonly actions = input<HunkActions>('none');
  readonly emptyText = input('No changes');
  readonly stage = output<HunkRequest>();
  readonly unstage = output<HunkRequest>();
  readonly discard = output<HunkRequest>();

  protected readonly selection = signal<LineSelection | null>(null);
  protected readonly selectedIn = selectedIn;
  private readonly shownPatch = computed(() => this.patch());

  constructor() {
    // a new patch drops a selection made in the old one
    effect(() => {
      this.shownPatch();
      this.selection.set(null);
    });
  }

  protected range(h: Hunk): string {
    return `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@`;
  }

  protected marker(kind: string): string {
    return kind === 'add' ? '+' : kind === 'del' ? '-' : ' ';
  }

  protected click(hunk: number, line: number, event: MouseEvent): void {
    if (this.actions() === 'none') return;
    this.selection.set(clickLine(this.selection(), this.patch().hunks, hunk, line, event.shiftKey));
  }

  protected clear(): void {
    this.selection.set(null);
  }

  protected send(kind: 'stage' | 'unstage' | 'discard', hunk: number, lines: number[]): void {
    this.selection.set(null);
    this[kind].emit({ hunk, lines });
  }
}
