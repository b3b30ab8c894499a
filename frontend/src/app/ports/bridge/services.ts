// The shell's own services that the application's windows may call (the commands named
// "plugin:<service>|<operation>"). Everything else of the shell is refused to pages.
import { Bridge, BridgeEvent, ListenTarget, UnlistenFn } from './bridge.js';

function call<T>(bridge: Bridge, service: string, operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge.invoke<T>(`plugin:${service}|${operation}`, args);
}

export interface PhysicalSize {
  width: number;
  height: number;
}

/** A window of the application; by default this page's own. */
export class ShellWindow {
  constructor(
    readonly label: string,
    private readonly bridge: Bridge = Bridge.current(),
  ) {}

  static current(bridge: Bridge = Bridge.current()): ShellWindow {
    return new ShellWindow(bridge.label, bridge);
  }

  private op<T>(operation: string): Promise<T> {
    return call<T>(this.bridge, 'window', operation, { label: this.label });
  }

  isVisible(): Promise<boolean> { return this.op('is_visible'); }
  isFocused(): Promise<boolean> { return this.op('is_focused'); }
  isMinimized(): Promise<boolean> { return this.op('is_minimized'); }
  isMaximized(): Promise<boolean> { return this.op('is_maximized'); }
  isDecorated(): Promise<boolean> { return this.op('is_decorated'); }
  innerSize(): Promise<PhysicalSize> { return this.op('inner_size'); }
  outerSize(): Promise<PhysicalSize> { return this.op('outer_size'); }
  scaleFactor(): Promise<number> { return this.op('scale_factor'); }
  title(): Promise<string> { return this.op('title'); }
  minimize(): Promise<void> { return this.op('minimize'); }
  maximize(): Promise<void> { return this.op('maximize'); }
  unmaximize(): Promise<void> { return this.op('unmaximize'); }
  toggleMaximize(): Promise<void> { return this.op('internal_toggle_maximize'); }
  setFocus(): Promise<void> { return this.op('set_focus'); }
  close(): Promise<void> { return this.op('close'); }
  destroy(): Promise<void> { return this.op('destroy'); }

  /** Events sent to this window or to every window. */
  listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> {
    return this.bridge.listen<T>(event, handler, { target: 'window' });
  }
}

export async function allWindowLabels(bridge: Bridge = Bridge.current()): Promise<string[]> {
  return call<string[]>(bridge, 'window', 'get_all_windows');
}

export const events = {
  listen<T>(event: string, handler: (e: BridgeEvent<T>) => void, target: ListenTarget = 'window', bridge = Bridge.current()) {
    return bridge.listen<T>(event, handler, { target });
  },
  emit(event: string, payload?: unknown, bridge = Bridge.current()): Promise<void> {
    return call(bridge, 'event', 'emit', { event, payload: payload ?? null });
  },
  emitTo(target: string, event: string, payload?: unknown, bridge = Bridge.current()): Promise<void> {
    return call(bridge, 'event', 'emit_to', { target, event, payload: payload ?? null });
  },
};

export const app = {
  name: (bridge = Bridge.current()) => call<string>(bridge, 'app', 'name'),
  version: (bridge = Bridge.current()) => call<string>(bridge, 'app', 'version'),
  identifier: (bridge = Bridge.current()) => call<string>(bridge, 'app', 'identifier'),
};

export const os = {
  type: (bridge = Bridge.current()) => call<string>(bridge, 'os', 'os_type'),
  platform: (bridge = Bridge.current()) => call<string>(bridge, 'os', 'platform'),
  family: (bridge = Bridge.current()) => call<string>(bridge, 'os', 'family'),
  arch: (bridge = Bridge.current()) => call<string>(bridge, 'os', 'arch'),
  version: (bridge = Bridge.current()) => call<string>(bridge, 'os', 'version'),
  hostname: (bridge = Bridge.current()) => call<string | null>(bridge, 'os', 'hostname'),
  locale: (bridge = Bridge.current()) => call<string | null>(bridge, 'os', 'locale'),
  exeExtension: (bridge = Bridge.current()) => call<string>(bridge, 'os', 'exe_extension'),
};

export const path = {
  homeDir: (bridge = Bridge.current()) => call<string>(bridge, 'path', 'home_dir'),
  join: (parts: string[], bridge = Bridge.current()) => call<string>(bridge, 'path', 'join', { paths: parts }),
  dirname: (p: string, bridge = Bridge.current()) => call<string>(bridge, 'path', 'dirname', { path: p }),
  basename: (p: string, bridge = Bridge.current()) => call<string>(bridge, 'path', 'basename', { path: p }),
  extname: (p: string, bridge = Bridge.current()) => call<string>(bridge, 'path', 'extname', { path: p }),
  isAbsolute: (p: string, bridge = Bridge.current()) => call<boolean>(bridge, 'path', 'is_absolute', { path: p }),
  normalize: (p: string, bridge = Bridge.current()) => call<string>(bridge, 'path', 'normalize', { path: p }),
};

/** Trace 1, Debug 2, Info 3, Warn 4, Error 5. */
export type LogLevel = 1 | 2 | 3 | 4 | 5;

export function log(level: LogLevel, message: string, location?: string, bridge = Bridge.current()): Promise<void> {
  return call(bridge, 'log', 'log', { level, message, location: location ?? null });
}

export const opener = {
  openUrl: (url: string, bridge = Bridge.current()) => call<void>(bridge, 'opener', 'open_url', { url }),
  openPath: (p: string, bridge = Bridge.current()) => call<void>(bridge, 'opener', 'open_path', { path: p }),
};

export const clipboard = {
  readText: (bridge = Bridge.current()) => call<string>(bridge, 'clipboard-manager', 'read_text'),
  writeText: (text: string, bridge = Bridge.current()) => call<void>(bridge, 'clipboard-manager', 'write_text', { text }),
};

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export const fs = {
  exists: (p: string, bridge = Bridge.current()) => call<boolean>(bridge, 'fs', 'exists', { path: p }),
  mkdir: (p: string, options: { recursive?: boolean } = {}, bridge = Bridge.current()) =>
    call<void>(bridge, 'fs', 'mkdir', { path: p, recursive: options.recursive ?? false }),
  readDir: (p: string, bridge = Bridge.current()) => call<DirEntry[]>(bridge, 'fs', 'read_dir', { path: p }),
  readTextFile: (p: string, bridge = Bridge.current()) => call<string>(bridge, 'fs', 'read_text_file', { path: p }),
  writeTextFile: (p: string, data: string, bridge = Bridge.current()) =>
    call<void>(bridge, 'fs', 'write_text_file', { path: p, data }),
  remove: (p: string, options: { recursive?: boolean } = {}, bridge = Bridge.current()) =>
    call<void>(bridge, 'fs', 'remove', { path: p, recursive: options.recursive ?? false }),
};

/**
 * The address under which the page can load a local file (an image, for example): the shell's
 * asset protocol in the application's window, the same origin's file route with the browser window
 * backend.
 */
export function convertFileSrc(filePath: string): string {
  const encoded = encodeURIComponent(filePath);
  const loc = (globalThis as { location?: Location }).location;
  if (!loc || loc.protocol === 'zelto:') return `asset://localhost/${encoded}`;
  return `${loc.origin}/__asset/${encoded}`;
}
