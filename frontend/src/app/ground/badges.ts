// Small marks: letter badges, machine pills, status dots, tab chips and workspace labels.
import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';
import { Icon } from './icon.js';
import { StartEllipsis } from './start-ellipsis.directive.js';
import { Tooltip } from './tooltip.js';

export interface LetterBadgeInfo {
  letter: string;
  /** A colour name (`--color-<name>`). */
  color: string;
  marker?: { icon: string; color: string; tooltip?: string };
}

function colorVar(name: string | null | undefined): string | null {
  return name ? `var(--color-${name})` : null;
}

@Component({
  selector: 'app-letter-badge',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    @if (badge(); as b) {
      <span class="square" [style.background]="color()">{{ letter() }}</span>
      @if (b.marker; as m) {
        <span class="marker" [style.background]="markerColor()" [appTooltip]="m.tooltip ?? ''"><app-icon [name]="m.icon" /></span>
      }
    }`,
  styles: `
    :host { position: relative; display: inline-flex; flex: none; width: 24px; height: 24px; }
    .square {
      display: flex; align-items: center; justify-content: center; width: 100%; height: 100%; border-radius: 6px;
      color: var(--background-color); font-weight: 700; font-size: 0.85rem; line-height: 1;
    }
    .marker {
      position: absolute; right: -4px; bottom: -4px; display: flex; align-items: center; justify-content: center;
      width: 12px; height: 12px; border-radius: 50%; color: var(--background-color); font-size: 8px;
      box-shadow: 0 0 0 1.5px var(--background-color);
    }`,
})
export class LetterBadge {
  readonly badge = input<LetterBadgeInfo | null | undefined>(null);
  readonly letter = computed(() => (this.badge()?.letter ?? '').toUpperCase());
  readonly color = computed(() => colorVar(this.badge()?.color));
  readonly markerColor = computed(() => colorVar(this.badge()?.marker?.color));
}

@Component({
  selector: 'app-machine-badge',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon],
  template: `@if (shownThere()) { <app-icon name="mdiArrowTopRight" /> }<span class="name">{{ name() }}</span>`,
  styles: `
    :host {
      display: inline-flex; align-items: center; gap: 3px; max-width: 45%; min-width: 0; padding: 0 7px;
      border-radius: 999px; font-size: 0.8em; line-height: 1.6; flex: 0 1 auto;
      color: var(--highlight-color); background: color-mix(in srgb, var(--highlight-color) 15%, transparent);
    }
    :host(.shown-there) { color: var(--color-grey); background: color-mix(in srgb, var(--color-grey) 15%, transparent); }
    .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-width: 0; }`,
  host: { '[class.shown-there]': 'shownThere()' },
})
export class MachineBadge {
  readonly name = input('');
  readonly shownThere = input(false);
}

export type StatusDotState = 'off' | 'on' | 'pending';

@Component({
  selector: 'app-status-dot',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: '',
  styles: `
    :host { display: inline-block; flex: none; width: 8px; height: 8px; border-radius: 50%; background: var(--color-grey); }
    :host(.on) { background: var(--color-success); }
    :host(.pending) { background: var(--color-warning); animation: dot-pulse 1.2s ease-in-out infinite; }
    @keyframes dot-pulse { 50% { opacity: 0.35; } }
    @media (prefers-reduced-motion: reduce) { :host(.pending) { animation: none; } }`,
  host: {
    '[class.on]': "state() === 'on'",
    '[class.pending]': "state() === 'pending'",
    '[attr.data-state]': 'state()',
  },
})
export class StatusDot {
  readonly state = input<StatusDotState>('off');
}

@Component({
  selector: 'app-tab-chip',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StartEllipsis, Tooltip],
  template: `<span class="title" [appStartEllipsis]="title()" [appTooltip]="tooltip()"></span>`,
  styles: `
    :host {
      display: inline-flex; min-width: 0; max-width: 100%; padding: 0 6px; border-radius: 4px; font-size: 0.8em;
      border: 1px solid color-mix(in srgb, var(--chip-color) 60%, transparent);
      background: color-mix(in srgb, var(--chip-color) 15%, transparent);
    }
    .title { overflow: hidden; white-space: nowrap; min-width: 0; }`,
  host: { '[style.--chip-color]': 'chipColor()' },
})
export class TabChip {
  readonly title = input('');
  readonly color = input<string | null>(null);
  readonly tooltip = input('');
  readonly chipColor = computed(() => colorVar(this.color()) ?? 'var(--color-grey)');
}

@Component({
  selector: 'app-workspace-label',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<span class="square" [style.background]="square()"></span><span class="name">{{ name() }}</span>`,
  styles: `
    :host { display: inline-flex; align-items: center; gap: 6px; min-width: 0; }
    .square { flex: none; width: 10px; height: 10px; border-radius: 3px; }
    .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }`,
})
export class WorkspaceLabel {
  readonly name = input('');
  readonly color = input<string | null>(null);
  readonly square = computed(() => colorVar(this.color()) ?? 'var(--color-grey)');
}
