// The graph cell of one row of the commit table: its lines, and the commit's node (a dot for a
// merge, else the author's picture in a ring or the initials) or the ring of a work-in-progress row.
import { ChangeDetectionStrategy, Component, computed, input, output } from '@angular/core';
import { laneColor } from '../git-helpers.js';
import { cellLines, type GraphItem } from './graph-items.js';
import { ROW_HEIGHT, laneX } from './graph-layout.js';

let clipIds = 0;

@Component({
  selector: 'app-git-graph-cell',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <svg [attr.width]="width()" [attr.height]="height" [attr.viewBox]="'0 0 ' + width() + ' ' + height">
      @for (line of lines(); track $index) {
        <path class="line" [class.link]="line.color === null" [attr.d]="line.d" [attr.stroke]="line.stroke" />
      }
      @switch (node().kind) {
        @case ('merge') {
          <circle class="merge" [attr.cx]="x()" [attr.cy]="mid" r="3" [attr.fill]="color()" />
        }
        @case ('avatar') {
          <defs><clipPath [attr.id]="clipId"><circle [attr.cx]="x()" [attr.cy]="mid" r="9" /></clipPath></defs>
          <image class="avatar" [attr.href]="avatar()" [attr.x]="x() - 9" [attr.y]="mid - 9" width="18" height="18"
            [attr.clip-path]="'url(#' + clipId + ')'" (error)="avatarFailed.emit()" />
          <circle class="ring" [attr.cx]="x()" [attr.cy]="mid" r="10" fill="none" [attr.stroke]="color()" stroke-width="2" />
        }
        @case ('initials') {
          <circle class="initials" [attr.cx]="x()" [attr.cy]="mid" r="10" [attr.fill]="color()" />
          <text [attr.x]="x()" [attr.y]="mid" text-anchor="middle" dominant-baseline="central">{{ initials() }}</text>
        }
        @case ('wip') {
          <circle class="wip" [attr.cx]="x()" [attr.cy]="mid" r="10" fill="none" stroke-width="2" stroke-dasharray="3 2" />
        }
      }
    </svg>`,
  styles: `
    :host { display: block; overflow: hidden; height: 28px; }
    svg { display: block; overflow: hidden; }
    .line { fill: none; stroke-width: 2; }
    .line.link { stroke: var(--frame-muted-color, #888); stroke-dasharray: 3 2; }
    .wip { stroke: var(--frame-muted-color, #888); }
    text { font-size: 9px; font-weight: 600; fill: var(--background-color, #111); pointer-events: none; }`,
})
export class GitGraphCell {
  readonly item = input.required<GraphItem>();
  /** The column's width in px; lanes beyond it are clipped. */
  readonly width = input.required<number>();
  readonly avatar = input<string | null>(null);
  readonly initials = input('');
  readonly avatarFailed = output<void>();

  protected readonly height = ROW_HEIGHT;
  protected readonly mid = ROW_HEIGHT / 2;
  protected readonly clipId = `git-avatar-${++clipIds}`;

  protected readonly lines = computed(() =>
    cellLines(this.item()).map((l) => ({ ...l, stroke: l.color === null ? null : laneColor(l.color) })),
  );
  protected readonly x = computed(() => {
    const item = this.item();
    return laneX(item.type === 'commit' ? item.row.lane : item.slot.lane);
  });
  protected readonly color = computed(() => {
    const item = this.item();
    return item.type === 'commit' ? laneColor(item.row.color) : null;
  });
  protected readonly node = computed(() => {
    const item = this.item();
    if (item.type !== 'commit') return { kind: 'wip' as const };
    if (item.commit.parents.length > 1) return { kind: 'merge' as const };
    return { kind: this.avatar() ? ('avatar' as const) : ('initials' as const) };
  });
}
