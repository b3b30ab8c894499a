// This window: its page-side facts (size, focus, drops), its state and operations, workspace
// claims, quitting, new windows and the background mode.
import { Observable, distinctUntilChanged, mergeMap } from 'rxjs';
import { Native } from './native.js';
import { plain } from './invoke.js';
import { eventStream } from './events.js';
import { Logger, NativeLog, errorText } from './log.js';
import { PhysicalSize, windowOperation } from './bridge/services.js';

/** "save": the session ends; the window saves as for "persist". */
export type QuitPhase = 'confirm' | 'persist' | 'save';

export interface QuitRequest {
  requestId: string;
  phase: QuitPhase;
}

export interface QuitAnswer extends QuitRequest {
  accepted: boolean;
}

/** One quit phase of this window: true lets the quit go on. */
export type QuitStep = (phase: QuitPhase, request: QuitRequest) => boolean | Promise<boolean>;

/**
 * The window event of a close request. The window shell sends it instead of closing when this
 * window's page listens for it; the page then destroys the window unless a handler prevents it.
 */
export const CLOSE_REQUESTED_EVENT = 'zelto://close-requested';

/** The window event of a file drag over the window (the GTK window shell sends it). */
export const DRAG_DROP_EVENT = 'zelto://drag-drop';

export interface CloseRequest {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

/** Positions are in physical pixels, like the shell's. */
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };

/**
 * What the page itself knows of its window. The window shell sends pages no resize or focus
 * events, so these come from the page's DOM: the viewport is the window's inner size.
 */
export interface PageWindow {
  innerSize(): PhysicalSize;
  hasFocus(): boolean;
  devicePixelRatio(): number;
  on(event: string, handler: (e: Event) => void): () => void;
  /**
   * True in the application's own webview, whose shell takes file drags itself and reports them
   * with their paths (the webview hides them from the page); a browser tab has the DOM's only.
   */
  shellDrops?(): boolean;
}

/** A drag-drop event of the shell as the port passes it on; null for a malformed one. */
export function shellDragDrop(payload: unknown): DragDropEvent | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  const position = p['position'] as { x?: unknown; y?: unknown } | undefined;
  const at =
    position && typeof position.x === 'number' && typeof position.y === 'number'
      ? { x: position.x, y: position.y }
      : null;
  const paths =
    Array.isArray(p['paths']) && p['paths'].every((x) => typeof x === 'string') ? (p['paths'] as string[]) : null;
  switch (p['type']) {
    case 'enter':
    case 'drop':
      return at && paths ? { type: p['type'], paths, position: at } : null;
    case 'over':
      return at ? { type: 'over', position: at } : null;
    case 'leave':
      return { type: 'leave' };
    default:
      return null;
  }
}

export function domPageWindow(): PageWindow {
  return {
    shellDrops: () => location.protocol === 'zelto:',
    innerSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
    hasFocus: () => document.hasFocus(),
    devicePixelRatio: () => window.devicePixelRatio || 1,
    on: (event, handler) => {
      window.addEventListener(event, handler);
      return () => window.removeEventListener(event, handler);
    },
  };
}

/** The local paths of a drag's `text/uri-list`: file URLs only, comments and others left out. */
export function droppedPaths(uriList: string): string[] {
  const paths: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const entry = line.trim();
    if (!entry || entry.startsWith('#')) continue;
    try {
      const url = new URL(entry);
      if (url.protocol === 'file:') paths.push(decodeURIComponent(url.pathname));
    } catch {
      // not a URL
    }
  }
  return paths;
}

export class WindowPort {
  constructor(
    private readonly native: Native,
    private readonly log: Logger = new NativeLog(native),
    private readonly page: () => PageWindow = domPageWindow,
  ) {}

  /** The inner size now and after every resize; a size equal to the one before is dropped. */
  readonly windowSize$: Observable<PhysicalSize> = new Observable<PhysicalSize>((subscriber) => {
    const page = this.page();
    const push = () => {
      const { width, height } = page.innerSize();
      subscriber.next({ width, height });
    };
    const off = page.on('resize', push);
    push();
    return off;
  }).pipe(distinctUntilChanged((a, b) => a.width === b.width && a.height === b.height));

  /** Whether this window has the focus, now and on every change. */
  readonly onFocusChanged$: Observable<boolean> = new Observable<boolean>((subscriber) => {
    const page = this.page();
    const offFocus = page.on('focus', () => subscriber.next(true));
    const offBlur = page.on('blur', () => subscriber.next(false));
    subscriber.next(page.hasFocus());
    return () => {
      offFocus();
      offBlur();
    };
  }).pipe(distinctUntilChanged());

  /**
   * The user asked to close the window (title bar, close shortcut). When no handler prevents it,
   * the window is destroyed once the handlers ran.
   */
  readonly onCloseRequested$: Observable<CloseRequest> = new Observable<CloseRequest>((subscriber) => {
    const requests = eventStream<unknown>(this.native, CLOSE_REQUESTED_EVENT, 'window').subscribe({
      next: () => {
        let prevented = false;
        subscriber.next({
          preventDefault: () => {
            prevented = true;
          },
          get defaultPrevented() {
            return prevented;
          },
        });
        if (!prevented) windowOperation(this.native, this.native.label, 'destroy').catch(() => {});
      },
      error: (e: unknown) => subscriber.error(e),
    });
    return () => requests.unsubscribe();
  });

  /** Files dragged over and dropped on the window: the shell's events, else the page's DOM ones. */
  readonly onDragDrop$: Observable<DragDropEvent> = new Observable<DragDropEvent>((subscriber) => {
    const page = this.page();
    const fromShell = eventStream<unknown>(this.native, DRAG_DROP_EVENT, 'window').subscribe({
      next: (payload) => {
        const e = shellDragDrop(payload);
        if (e) subscriber.next(e);
      },
      error: (e: unknown) => subscriber.error(e),
    });
    if (page.shellDrops?.()) return () => fromShell.unsubscribe();
    const at = (e: Event) => {
      const ratio = page.devicePixelRatio();
      const d = e as DragEvent;
      return { x: (d.clientX ?? 0) * ratio, y: (d.clientY ?? 0) * ratio };
    };
    const paths = (e: Event) => droppedPaths((e as DragEvent).dataTransfer?.getData('text/uri-list') ?? '');
    const offs = [
      page.on('dragenter', (e) => subscriber.next({ type: 'enter', paths: paths(e), position: at(e) })),
      page.on('dragover', (e) => {
        // without this the page never gets the drop
        e.preventDefault();
        subscriber.next({ type: 'over', position: at(e) });
      }),
      page.on('dragleave', () => subscriber.next({ type: 'leave' })),
      page.on('drop', (e) => {
        e.preventDefault();
        subscriber.next({ type: 'drop', paths: paths(e), position: at(e) });
      }),
    ];
    return () => {
      fromShell.unsubscribe();
      offs.forEach((off) => off());
    };
  });

  /** Asks every window whether to quit; false when one refused (when all agree the application ends). */
  prepareQuit(): Promise<boolean> {
    return plain<boolean>(this.native, 'window_prepare_quit');
  }

  /**
   * Answers every quit request sent to this window with `step`. A step that fails does not hold
   * the quit up: the failure is logged and the answer is yes.
   */
  answerQuitRequests(step: QuitStep): Observable<QuitAnswer> {
    return eventStream<QuitRequest>(this.native, 'zelto-prepare-quit', 'window').pipe(
      mergeMap(async (request) => {
        const { requestId, phase } = request;
        plain(this.native, 'window_receive_quit', { requestId }).catch(() => {});
        let accepted: boolean;
        try {
          accepted = (await step(phase, request)) === true;
        } catch (e) {
          this.log.warn(`Quit step "${phase}" failed, quitting anyway: ${errorText(e)}`);
          accepted = true;
        }
        try {
          await plain(this.native, 'window_answer_quit', { requestId, accepted });
        } catch (e) {
          this.log.warn(`Could not answer the quit request: ${errorText(e)}`);
        }
        return { requestId, phase, accepted };
      }),
    );
  }

  async isMain(): Promise<boolean> {
    return this.native.label === 'main';
  }

  /** True when this window now holds the workspace; else the holder was brought to the front. */
  async claimWorkspace(workspaceId: string): Promise<boolean> {
    return (await plain<string | null>(this.native, 'window_claim_workspace', { workspaceId })) === null;
  }

  releaseWorkspace(workspaceId: string): Promise<void> {
    return plain(this.native, 'window_release_workspace', { workspaceId });
  }

  /** Shows, restores and focuses this window. */
  reveal(): Promise<void> {
    return plain(this.native, 'window_reveal');
  }

  isFocused(): Promise<boolean> {
    return this.op('is_focused');
  }
  isVisible(): Promise<boolean> {
    return this.op('is_visible');
  }
  isMaximized(): Promise<boolean> {
    return this.op('is_maximized');
  }
  setFocus(): Promise<void> {
    return this.op('set_focus');
  }
  close(): Promise<void> {
    return this.op('close');
  }
  minimize(): Promise<void> {
    return this.op('minimize');
  }
  maximize(): Promise<void> {
    return this.op('maximize');
  }
  unmaximize(): Promise<void> {
    return this.op('unmaximize');
  }

  private async op<T>(operation: string): Promise<T> {
    return windowOperation<T>(this.native, this.native.label, operation);
  }
}

export class WindowCorePort {
  constructor(private readonly native: Native) {}

  /** Opens another window of the application. */
  newWindow(): Promise<void> {
    return plain(this.native, 'new_window');
  }
}

export class BackgroundPort {
  constructor(private readonly native: Native) {}

  /** Tray icon and start at login. */
  set(on: boolean): Promise<void> {
    return plain(this.native, 'background_set', { on });
  }

  /** True when the window was hidden to the tray instead of closed. */
  hideWindow(): Promise<boolean> {
    return plain<boolean>(this.native, 'background_hide_window');
  }
}
