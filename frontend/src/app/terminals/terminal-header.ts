import { ChangeDetectionStrategy, Component, computed, input, output } from '@angular/core';
import { mdiBellBadge, mdiDotsVertical } from '@mdi/js';
import type { CommandRecord } from './session-model.js';
import { commandRowText } from './terminal-view-rules.js';
import type { TerminalProgress } from './terminal-state.js';

// A terminal's header: the program's progress across the top, the first command that scrolled out
// of view with its command menu, and the button of an unread notification.
@Component({
  selector: 'app-terminal-header',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (progress().state !== 'hidden' && progressEnabled()) {
      <div class="progress" [attr.data-state]="progress().state" role="progressbar"
        [attr.aria-valuenow]="progress().state === 'indeterminate' ? null : progress().value">
        <div class="bar" [class.indeterminate]="progress().state === 'indeterminate'"
          [style.width.%]="progress().state === 'indeterminate' ? null : progress().value"></div>
      </div>
    }
    <div class="command-row">
      @if (row(); as r) {
        <span class="command">{{ r.command }}</span>
        @if (r.duration) { <span class="duration">{{ r.duration }}</span> }
        @if (r.exit) { <span class="exit">{{ r.exit }}</span> }
        <button type="button" class="command-menu" title="Open command menu" aria-label="Open command menu"
          (click)="openCommandMenu.emit($any($event.currentTarget))">
          <svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="dots" /></svg>
        </button>
      } @else {
        <span class="empty">&nbsp;</span>
      }
      @if (unread()) {
        <button type="button" class="notifications" title="Open notifications" aria-label="Open notifications"
          (click)="openNotifications.emit()">
          <svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="bell" /></svg>
        </button>
      }
    </div>`,
  styles: `
    :host { display: block; position: relative; flex: none; font-size: 12px; }
    .progress { position: absolute; left: 0; right: 0; top: 0; height: 2px; overflow: hidden; }
    .bar { height: 100%; background: var(--zelto-accent, #3b82f6); }
    .progress[data-state="error"] .bar { background: #d9534f; }
    .progress[data-state="warning"] .bar { background: #e0a800; }
    .bar.indeterminate { width: 30%; animation: slide 1.2s linear infinite; }
    @keyframes slide { from { transform: translateX(-100%); } to { transform: translateX(400%); } }
    .command-row { display: flex; align-items: center; gap: 6px; padding: 2px 6px; min-height: 20px; }
    .command { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; font-family: monospace; }
    .duration, .exit { opacity: 0.7; white-space: nowrap; }
    .empty { flex: 1; }
    button { display: inline-flex; padding: 0; border: 0; background: none; color: inherit; cursor: pointer; width: 18px; height: 18px; }
    svg { width: 100%; height: 100%; fill: currentColor; }`,
})
export class TerminalHeader {
  readonly progress = input<TerminalProgress>({ state: 'hidden', value: 0 });
  readonly progressEnabled = input(true);
  readonly command = input<CommandRecord | undefined>(undefined);
  readonly unread = input(false);
  readonly openCommandMenu = output<HTMLElement>();
  readonly openNotifications = output<void>();
  readonly row = computed(() => commandRowText(this.command()));
  readonly dots = mdiDotsVertical;
  readonly bell = mdiBellBadge;
}
