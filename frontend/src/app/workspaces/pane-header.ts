import { ChangeDetectionStrategy, Component, computed, inject, input, output } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map, of, startWith } from 'rxjs';
import { KeybindService } from '../actions/keybind.service.js';
import { Icon } from '../ground/icon.js';
import { StartEllipsis } from '../ground/start-ellipsis.directive.js';
import { Tooltip } from '../ground/tooltip.js';
import type { ReadAlongTag } from './read-along-tag.js';

// A pane's header, left to right: the place of the busy indicator, the title cut at its start,
// the place of the machine badge, the read-along tag, and the maximize-or-restore and close buttons.
// The busy indicator and the machine badge come in as content ([paneBusy], [paneBadge]).
@Component({
  selector: 'app-pane-header',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, StartEllipsis, Tooltip],
  template: `
    <ng-content select="[paneBusy]" />
    <span class="title" [appStartEllipsis]="title()"></span>
    <ng-content select="[paneBadge]" />
    @if (tag(); as t) {
      <span class="read-along" [class.typing]="t.kind === 'typing'" [class.reading]="t.kind === 'reading'" [appTooltip]="t.hint">
        <span class="tag-text">{{ t.text }}</span>
        <button type="button" class="tag-button" (click)="t.kind === 'typing' ? takeOver.emit() : stopReading.emit()">{{ t.button }}</button>
      </span>
    }
    <button type="button" class="icon-button maximize" [disabled]="!canMaximize()" [attr.aria-label]="maximizeText()"
      [appTooltip]="maximizeText()" [appTooltipSecondary]="maximizeKey()" (click)="toggleMaximize.emit()">
      <app-icon [name]="maximized() ? 'mdiArrowCollapse' : 'mdiArrowExpand'" />
    </button>
    <button type="button" class="icon-button close" aria-label="Close" appTooltip="Close" (click)="close.emit()">
      <app-icon name="mdiClose" />
    </button>`,
  styles: `
    :host { display: flex; align-items: center; gap: 6px; flex: none; min-width: 0; height: 26px; padding: 0 4px 0 8px;
      font-size: 0.85em; user-select: none; }
    .title { flex: 1 1 auto; min-width: 0; opacity: var(--opacity-strong); }
    .read-along { display: inline-flex; align-items: center; gap: 4px; flex: none; padding: 0 2px 0 8px; border-radius: 999px;
      color: var(--highlight-color); background: color-mix(in srgb, var(--highlight-color) 15%, transparent); }
    .tag-button { border: 0; padding: 0 6px; border-radius: 999px; background: transparent; color: inherit; font: inherit;
      cursor: pointer; text-decoration: underline; }
    .icon-button { display: inline-flex; align-items: center; justify-content: center; flex: none; width: 22px; height: 22px;
      padding: 0; border: 0; border-radius: var(--button-border-radius); background: transparent; color: inherit; cursor: pointer; }
    .icon-button:disabled { opacity: 0.3; cursor: default; }
    app-icon { height: 16px; }`,
})
export class PaneHeader {
  readonly title = input('');
  readonly tag = input<ReadAlongTag | null>(null);
  readonly maximized = input(false);
  /** The pane is maximized, its tab is split or a pinned panel is open. */
  readonly canMaximize = input(false);
  readonly toggleMaximize = output<void>();
  // eslint-disable-next-line @angular-eslint/no-output-native -- the name its hosts bind
  readonly close = output<void>();
  readonly takeOver = output<void>();
  readonly stopReading = output<void>();

  private readonly keys = inject(KeybindService, { optional: true });
  private readonly rebuilt = toSignal(
    (this.keys?.rebuilt$ ?? of(undefined)).pipe(
      startWith(undefined),
      map(() => ({})),
    ),
    {
      requireSync: true,
    },
  );
  readonly maximizeText = computed(() => (this.maximized() ? 'Restore pane' : 'Maximize pane'));
  readonly maximizeKey = computed(() => {
    this.rebuilt();
    return this.keys?.keybindingLabel(this.maximized() ? 'minimize_pane' : 'maximize_pane') ?? '';
  });
}
