import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  afterNextRender,
  computed,
  effect,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import { NgComponentOutlet } from '@angular/common';
import { mdiArrowDown } from '@mdi/js';
import { Subscription } from 'rxjs';
import { ActionDispatcher } from '../actions/action-dispatch.js';
import { AppBus, BusMessage } from '../ground/app-bus.js';
import { KeybindService } from '../actions/keybind.service.js';
import { getAt } from '../config/config-tree.js';
import { ConfigService } from '../config/config.service.js';
import { WindowPort } from '../ports/window.port.js';
import { ContextMenuService } from '../ground/context-menu.js';
import { FileDrop } from './file-drop.js';
import type { Disposable } from './pty-client.js';
import { SessionHost, SessionState } from './session-host.js';
import type { Runtime } from './session-runtime.js';
import { RuntimeOverlay, SCROLL_BUTTON_AFTER_LINES, runtimeOverlay } from './terminal-view-rules.js';
import { TERMINAL_ID, TERMINAL_OVERLAYS } from './session-scopes.js';
import { TerminalHeader } from './terminal-header.js';
import { TerminalMenus } from './terminal-menus.js';

declare module '../ground/app-bus.js' {
  interface BusMessages {
    ReattachTerminal: BusMessage<'ReattachTerminal', string> & { payload: string };
  }
}

const BUTTON_LABEL: Record<RuntimeOverlay['buttons'][number], string> = {
  takeOver: 'Take over',
  retry: 'Retry',
  reconnect: 'Reconnect',
  newShell: 'New shell',
  close: 'Close',
};

// One terminal pane's view, made in the terminal's scope: the header, the widget's container, the
// overlays over it, the scroll-to-bottom button and the area that follows a shell shown elsewhere.
@Component({
  selector: 'app-terminal',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [TerminalHeader, NgComponentOutlet],
  host: { '[class.reads-along]': 'readsAlong()', '[style.--read-along-frame]': 'frameColour()' },
  template: `
    @if (!state().isInFullScreenMode) {
      <app-terminal-header [progress]="state().progress" [progressEnabled]="progressEnabled()" [command]="command()"
        [unread]="state().hasUnreadNotification" (openCommandMenu)="openCommandMenu($event)"
        (openNotifications)="menus.openNotifications()" />
    }
    <div class="body">
      <div #container class="terminal-container" [class.webgl-context-lost]="webglLost()"
        (click)="session.focus()" (contextmenu)="openContextMenu($event)"></div>
      @if (webglLost()) {
        <div class="webgl-restore-overlay">Restoring terminal renderer…</div>
      }
      @if (overlay(); as o) {
        <div class="start-failed-overlay">
          <div class="start-failed-title">{{ o.title }}</div>
          @if (o.reason) { <div class="start-failed-reason">{{ o.reason }}</div> }
          @if (o.line) { <div class="start-failed-line">{{ o.line }}</div> }
          <div class="start-failed-actions">
            @for (b of o.buttons; track b) {
              <button type="button" [attr.data-button]="b" (click)="press(b)">{{ label[b] }}</button>
            }
          </div>
        </div>
      }
      @if (state().scrolledLinesFromBottom > scrollAfter) {
        <button type="button" class="scroll-to-bottom-button" title="Scroll to bottom" aria-label="Scroll to bottom"
          (click)="session.scrollToBottom()">
          <svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="arrowDown" /></svg>
        </button>
      }
      @if (overlays) {
        @for (overlay of overlays.components; track overlay) {
          <ng-container *ngComponentOutlet="overlay" />
        }
      }
      @if (readsAlong()) {
        <div class="read-along">
          <div #readAlongScroll class="read-along-scroll" (scroll)="readAlongScrolled()">
            <div #readAlongTerminal class="read-along-terminal"></div>
          </div>
        </div>
      }
    </div>`,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; width: 100%; position: relative; overflow: hidden; }
    .body { position: relative; flex: 1; min-height: 0; }
    .terminal-container { position: absolute; inset: 0; }
    .terminal-container.webgl-context-lost { visibility: hidden; }
    .webgl-restore-overlay { position: absolute; inset: 0; z-index: 40; display: flex; align-items: center;
      justify-content: center; opacity: 0.8; }
    .start-failed-overlay { position: absolute; inset: 0; z-index: 41; display: flex; flex-direction: column; gap: 8px;
      align-items: center; justify-content: center; padding: 16px; text-align: center;
      background: var(--zelto-overlay-background, rgba(0, 0, 0, 0.75)); color: var(--zelto-overlay-foreground, #eee); }
    .start-failed-title { font-size: 15px; font-weight: 600; }
    .start-failed-reason { font-family: monospace; white-space: pre-wrap; max-width: 90%; }
    .start-failed-actions { display: flex; gap: 8px; }
    .start-failed-actions button { padding: 4px 12px; cursor: pointer; }
    .scroll-to-bottom-button { position: absolute; right: 16px; bottom: 12px; z-index: 30; width: 28px; height: 28px;
      padding: 4px; border-radius: 50%; border: 0; cursor: pointer; opacity: 0.85; }
    .scroll-to-bottom-button svg { width: 100%; height: 100%; fill: currentColor; }
    .read-along { position: absolute; inset: 0; z-index: 41; }
    .read-along-scroll { height: 100%; overflow: auto; }
    .read-along-terminal { min-height: 100%; }
    :host(.reads-along) app-terminal-header, :host(.reads-along) .terminal-container { display: none; }
    :host(.reads-along)::after { content: ''; position: absolute; inset: 0; z-index: 43; pointer-events: none;
      border: 1px solid var(--read-along-frame, #888); }`,
})
export class TerminalView {
  readonly session = inject(SessionHost);
  readonly overlays = inject(TERMINAL_OVERLAYS, { optional: true });
  private readonly terminalId = inject(TERMINAL_ID);
  private readonly contextMenus = inject(ContextMenuService);
  private readonly dispatcher = inject(ActionDispatcher);
  private readonly keys = inject(KeybindService);
  private readonly bus = inject(AppBus);
  private readonly config = inject(ConfigService);
  private readonly windowPort = inject(WindowPort);
  private readonly element = inject(ElementRef).nativeElement as HTMLElement;
  private readonly container = viewChild.required<ElementRef<HTMLElement>>('container');
  private readonly readAlongScroll = viewChild<ElementRef<HTMLElement>>('readAlongScroll');
  private readonly readAlongTerminal = viewChild<ElementRef<HTMLElement>>('readAlongTerminal');

  readonly label = BUTTON_LABEL;
  readonly arrowDown = mdiArrowDown;
  readonly scrollAfter = SCROLL_BUTTON_AFTER_LINES;
  readonly state = signal<SessionState>(this.session.state);
  readonly runtime = signal<Runtime>(this.session.runtime);
  readonly readsAlong = signal(false);
  readonly webglLost = signal(false);
  readonly progressEnabled = signal(true);
  readonly frameColour = signal<string | null>(null);
  readonly command = computed(() => (this.state(), this.session.model.firstCommandOutOfViewport()));
  readonly overlay = computed(() => runtimeOverlay(this.runtime(), this.readsAlong(), this.session.runsOnThisMachine));

  readonly menus = new TerminalMenus({
    terminalId: this.terminalId,
    dispatcher: this.dispatcher,
    keybindingLabel: (a) => this.keys.keybindingLabel(a),
    focus: () => this.session.focus(),
    hasSelection: () => this.session.hasSelection,
    maximized: () => false,
    commandMenu: () => this.session.buildCommandOutOfViewMenu(),
  });

  private readonly watch = new Subscription();
  private readAlong: Disposable | null = null;
  private readAlongAtEnd = true;
  private readAlongGrowth: ResizeObserver | null = null;
  private drop: Disposable | null = null;

  constructor() {
    this.watch.add(this.session.state$.subscribe((s) => this.state.set(s)));
    this.watch.add(this.session.runtime$.subscribe((r) => this.runtime.set(r)));
    this.watch.add(this.session.readsAlong$.subscribe((r) => this.readsAlong.set(r)));
    this.watch.add(this.session.isWebglContextLost$.subscribe((l) => this.webglLost.set(l)));
    this.watch.add(
      this.config.config$.subscribe((c) => {
        this.progressEnabled.set(getAt(c, ['terminal', 'progress_bar', 'enabled']) !== false);
        const highlight = getAt(c, ['color', 'highlight']);
        this.frameColour.set(
          typeof highlight === 'string' && highlight ? `#${highlight.replace(/^#/, '').slice(0, 6)}` : null,
        );
      }),
    );

    // The read-along widget lives while its area does.
    effect(() => {
      const el = this.readAlongTerminal()?.nativeElement;
      if (el && !this.readAlong) this.startReadingAlong(el);
      else if (!el && this.readAlong) this.stopReadingAlong();
    });

    afterNextRender(() => {
      this.session.attach(this.container().nativeElement);
      this.overlays?.attach(this.element);
      const drop = new FileDrop({
        drops$: this.windowPort.onDragDrop$,
        devicePixelRatio: () => window.devicePixelRatio || 1,
        insertPaths: (paths) => this.session.insertPaths(paths),
        focusWindow: () => this.windowPort.setFocus(),
        focusTerminal: () => this.session.focus(),
      });
      this.drop = drop.initialize(this.element);
    });

    inject(DestroyRef).onDestroy(() => {
      this.watch.unsubscribe();
      this.drop?.dispose();
      this.stopReadingAlong();
      this.overlays?.detach();
      this.session.detach();
    });
  }

  openContextMenu(event: MouseEvent): void {
    event.preventDefault();
    this.session.focus();
    this.contextMenus.openAtPoint(event, { items: this.menus.buildContextMenu() });
  }

  openCommandMenu(button: HTMLElement): void {
    this.session.focus();
    this.contextMenus.openAtElement(button, { items: this.menus.buildHeaderCommandMenu() });
  }

  press(button: RuntimeOverlay['buttons'][number]): void {
    switch (button) {
      case 'takeOver':
        this.bus.publish({ type: 'ReattachTerminal', payload: this.terminalId });
        break;
      case 'close':
        this.dispatcher.dispatchAction({ actionName: 'close_terminal', terminalId: this.terminalId });
        break;
      default:
        void this.session.retry();
    }
  }

  readAlongScrolled(): void {
    const el = this.readAlongScroll()?.nativeElement;
    if (el) this.readAlongAtEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
  }

  private startReadingAlong(el: HTMLElement): void {
    this.readAlongAtEnd = true;
    this.readAlong = this.session.readAlong(el);
    // Growing content keeps the area at its end while it was there.
    this.readAlongGrowth = new ResizeObserver(() => {
      const scroll = this.readAlongScroll()?.nativeElement;
      if (scroll && this.readAlongAtEnd) scroll.scrollTop = scroll.scrollHeight;
    });
    this.readAlongGrowth.observe(el);
  }

  private stopReadingAlong(): void {
    this.readAlongGrowth?.disconnect();
    this.readAlongGrowth = null;
    this.readAlong?.dispose();
    this.readAlong = null;
  }
}
