// Switches, progress, spinners and status rows.
import { ChangeDetectionStrategy, Component, input } from '@angular/core';
import { Icon } from './icon.js';
import { StatusDot } from './badges.js';

@Component({
  selector: 'app-toggle-switch',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: '<span class="knob"></span>',
  styles: `
    :host {
      position: relative; display: inline-block; flex: none; width: 1.8rem; height: 1.1rem; border-radius: 1rem;
      background: var(--level-3-background); transition: background-color 120ms;
    }
    :host(.on) { background: var(--highlight-color); }
    .knob {
      position: absolute; top: 0.15rem; left: 0.15rem; width: 0.8rem; height: 0.8rem; border-radius: 50%;
      background: var(--foreground-color); transition: transform 120ms;
    }
    :host(.on) .knob { transform: translateX(0.7rem); background: var(--background-color); }`,
  host: { role: 'switch', '[attr.aria-checked]': 'checked()', '[class.on]': 'checked()' },
})
export class ToggleSwitch {
  readonly checked = input(false);
}

@Component({
  selector: 'app-progress-bar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<div class="fill" [class.indeterminate]="indeterminate()" [style.width]="indeterminate() ? null : width()"></div>`,
  styles: `
    :host { display: block; position: relative; height: 2px; overflow: hidden; }
    .fill { height: 100%; background: var(--highlight-color); transition: width 120ms; }
    .fill.indeterminate { position: absolute; width: 35%; animation: progress-run 1s linear infinite; }
    @keyframes progress-run { from { left: -35%; } to { left: 100%; } }
    @media (prefers-reduced-motion: reduce) { .fill.indeterminate { animation: none; left: 0; } }`,
  host: { role: 'progressbar', '[attr.aria-valuenow]': 'indeterminate() ? null : value()' },
})
export class ProgressBar {
  readonly value = input(0);
  readonly indeterminate = input(false);
  width(): string {
    return `${Math.max(0, Math.min(100, this.value()))}%`;
  }
}

@Component({
  selector: 'app-spinner',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon],
  template: '<app-icon name="mdiLoading" />',
  styles: `
    :host { display: inline-flex; line-height: 0; animation: spin 1s linear infinite; }
    @keyframes spin { to { transform: rotate(360deg); } }`,
})
export class Spinner {}

@Component({
  selector: 'app-settings-entries',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="title">{{ title() }}</div>
    <div class="entries"><ng-content /></div>
    @if (hint()) { <div class="hint">{{ hint() }}</div> }`,
  styles: `
    :host { display: block; margin-bottom: 12px; }
    .title { font-weight: 700; margin-bottom: 4px; }
    .entries { display: flex; flex-direction: column; gap: 2px; }
    .hint { margin-top: 4px; font-size: 0.85em; opacity: 0.6; }`,
})
export class SettingsEntries {
  readonly title = input('');
  readonly hint = input<string | null>(null);
}

@Component({
  selector: 'app-settings-entry',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StatusDot],
  template: `
    <app-status-dot [state]="on() ? 'on' : 'off'" />
    <span class="name">{{ name() }}</span>
    @if (failure()) { <span class="failure">{{ failure() }}</span> }
    @else if (note()) { <span class="note">{{ note() }}</span> }`,
  styles: `
    :host { display: flex; align-items: center; gap: 8px; min-width: 0; }
    .name { flex: none; }
    .failure { color: var(--color-error); overflow: hidden; text-overflow: ellipsis; }
    .note { opacity: 0.6; overflow: hidden; text-overflow: ellipsis; }`,
})
export class SettingsEntry {
  readonly name = input('');
  readonly on = input(false);
  readonly note = input<string | null>(null);
  readonly failure = input<string | null>(null);
}
