// One row of shells in the remote machines panel: a button that shows them here, their status,
// name and count, a badge telling where they are shown, "End the shell" and the bring button.
import { ChangeDetectionStrategy, Component, computed, input, output } from '@angular/core';
import { StatusIndicator } from '../../ground/status-indicator.js';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { ShellEntry, shellName } from './remote-tree.js';
import { type BusyRegistration, topRegistration } from '../../ground/busy-indicators.js';

@Component({
  selector: 'app-remote-shell-row',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StatusIndicator, Icon, Tooltip],
  template: `
    <button type="button" class="show" [appTooltip]="tooltip().first" [appTooltipSecondary]="tooltip().second" (click)="show.emit()">
      @if (indicator(); as look) {
        <app-status-indicator [indicator]="look" />
      } @else {
        <app-icon [name]="shells().length > 1 ? 'mdiViewSplitVertical' : 'mdiConsole'" />
      }
      <span class="name">{{ name() }}</span>
      @if (shells().length > 1) { <span class="count">{{ shells().length }} shells</span> }
      @if (badge(); as b) { <span class="badge" [class.elsewhere]="b.elsewhere">{{ b.text }}</span> }
    </button>
    @if (canEnd()) {
      <button type="button" class="end" aria-label="End the shell" appTooltip="End the shell" (click)="end.emit()"><app-icon name="mdiTrashCanOutline" /></button>
    }
    @if (bring(); as label) {
      <button type="button" class="bring" [attr.aria-label]="label" [appTooltip]="label" (click)="show.emit()"><app-icon name="mdiArrowBottomLeft" /></button>
    }`,
  styles: `
    :host { display: flex; align-items: center; gap: 4px; min-width: 0; }
    .show { flex: 1; min-width: 0; display: flex; align-items: center; gap: 6px; background: none; border: 0; color: inherit;
      padding: 2px 4px; cursor: pointer; text-align: left; }
    .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .count { opacity: 0.7; white-space: nowrap; }
    .badge { font-size: 11px; padding: 0 6px; border-radius: 8px; border: 1px solid currentColor; opacity: 0.75; white-space: nowrap; }
    .badge.elsewhere { color: var(--color-warning, #c90); }
    .end, .bring { background: none; border: 0; color: inherit; cursor: pointer; padding: 2px; opacity: 0.7; }
    .end:hover, .bring:hover { opacity: 1; }`,
})
export class RemoteShellRow {
  /** The machine of the shells; null for this machine's. */
  readonly machine = input.required<string | null>();
  readonly shells = input.required<readonly ShellEntry[]>();
  readonly rowName = input.required<string>();
  readonly statuses = input<ReadonlyMap<string, BusyRegistration>>(new Map());
  readonly show = output<void>();
  readonly end = output<void>();

  protected readonly name = computed(() => this.rowName());
  protected readonly indicator = computed(() => {
    const all = this.statuses();
    const list = this.shells()
      .map((s) => all.get(s.terminalId))
      .filter((r): r is BusyRegistration => r !== undefined);
    return topRegistration(list)?.indicator ?? null;
  });
  protected readonly badge = computed(() => shellBadge(this.machine(), this.shells()));
  protected readonly tooltip = computed(() => shellTooltip(this.shells()));
  protected readonly canEnd = computed(() => {
    const s = this.shells();
    return s.length === 1 && (this.machine() === null || s[0]!.shown === 'nowhere');
  });
  protected readonly bring = computed(() => bringLabel(this.shells()));
}

/** "on {name}" for a shell shown by another instance, else "other window". */
export function shellBadge(
  machine: string | null,
  shells: readonly ShellEntry[],
): { text: string; elsewhere: boolean } | null {
  const elsewhere = shells.find((s) => s.shown === 'itsZelto' || s.shown === 'otherZelto');
  if (elsewhere) {
    const marked = elsewhere.shown === 'otherZelto' || (machine === null && elsewhere.shown === 'itsZelto');
    return { text: `on ${elsewhere.shownBy ?? 'another Zelto'}`, elsewhere: marked };
  }
  if (shells.some((s) => s.shown === 'otherWindow')) return { text: 'other window', elsewhere: false };
  return null;
}

export function shellTooltip(shells: readonly ShellEntry[]): { first: string; second: string | null } {
  const dirs = [...new Set(shells.map((s) => s.directory).filter((d): d is string => !!d))];
  const first = dirs.length > 0 ? dirs.join('\n') : shells.map(shellName).join(', ');
  const by = shells.find((s) => s.shownBy)?.shownBy;
  return { first, second: by ? `A click takes it over from ${by}` : null };
}

export function bringLabel(shells: readonly ShellEntry[]): string | null {
  const away = shells.find((s) => s.shown !== 'thisWindow');
  if (!away) return null;
  const by = shells.find((s) => s.shownBy)?.shownBy;
  return by ? `Take it over from ${by}` : 'Show it here';
}
