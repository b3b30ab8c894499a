// The shell's own services that the application's windows may call (the commands named
// "plugin:<service>|<operation>"). Everything else of the shell is refused to pages.
import { Bridge, BridgeEvent, ListenTarget, UnlistenFn, pageHandoff } from './bridge.js';

/** Anything that calls commands: this page's bridge, or the ports' facade over it. */
export interface Invoker {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

/** The command name of a shell service's operation. */
export function shellCommand(service: string, operation: string): string {
  return `plugin:${service}|${operation}`;
}

function call<T>(bridge: Invoker, service: string, operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge.invoke<T>(shellCommand(service, operation), args);
}

/** An operation of the shell's window service on the window labelled `label`. */
export function windowOperation<T>(bridge: Invoker, label: string, operation: string): Promise<T> {
  return call<T>(bridge, 'window', operation, { label });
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
    return windowOperation<T>(this.bridge, this.label, operation);
  }

  isVisible(): Promise<boolean> {
    return this.op('is_visible');
  }
  isFocused(): Promise<boolean> {
    return this.op('is_focused');
  }
  isMinimized(): Promise<boolean> {
    return this.op('is_minimized');
  }
  isMaximized(): Promise<boolean> {
    return this.op('is_maximized');
  }
  isDecorated(): Promise<boolean> {
    return this.op('is_decorated');
  }
  innerSize(): Promise<PhysicalSize> {
    return this.op('inner_size');
  }
  outerSize(): Promise<PhysicalSize> {
    return this.op('outer_size');
  }
  scaleFactor(): Promise<number> {
    return this.op('scale_factor');
  }
  title(): Promise<string> {
    return this.op('title');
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
  toggleMaximize(): Promise<void> {
    return this.op('internal_toggle_maximize');
  }
  setFocus(): Promise<void> {
    return this.op('set_focus');
  }
  close(): Promise<void> {
    return this.op('close');
  }
  destroy(): Promise<void> {
    return this.op('destroy');
  }

  /** Events sent to this window or to every window. */
  listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> {
    return this.bridge.listen<T>(event, handler, { target: 'window' });
  }
}

export async function allWindowLabels(bridge: Bridge = Bridge.current()): Promise<string[]> {
  return call<string[]>(bridge, 'window', 'get_all_windows');
}

export const events = {
  listen<T>(
    event: string,
    handler: (e: BridgeEvent<T>) => void,
    target: ListenTarget = 'window',
    bridge = Bridge.current(),
  ) {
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
  name: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'app', 'name'),
  version: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'app', 'version'),
  identifier: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'app', 'identifier'),
};

export const os = {
  type: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'os', 'os_type'),
  platform: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'os', 'platform'),
  family: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'os', 'family'),
  arch: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'os', 'arch'),
  version: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'os', 'version'),
  hostname: (bridge: Invoker = Bridge.current()) => call<string | null>(bridge, 'os', 'hostname'),
  locale: (bridge: Invoker = Bridge.current()) => call<string | null>(bridge, 'os', 'locale'),
  exeExtension: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'os', 'exe_extension'),
};

export const path = {
  homeDir: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'path', 'home_dir'),
  join: (parts: string[], bridge: Invoker = Bridge.current()) => call<string>(bridge, 'path', 'join', { paths: parts }),
  dirname: (p: string, bridge: Invoker = Bridge.current()) => call<string>(bridge, 'path', 'dirname', { path: p }),
  basename: (p: string, bridge: Invoker = Bridge.current()) => call<string>(bridge, 'path', 'basename', { path: p }),
  extname: (p: string, bridge: Invoker = Bridge.current()) => call<string>(bridge, 'path', 'extname', { path: p }),
  isAbsolute: (p: string, bridge: Invoker = Bridge.current()) =>
    call<boolean>(bridge, 'path', 'is_absolute', { path: p }),
  normalize: (p: string, bridge: Invoker = Bridge.current()) => call<string>(bridge, 'path', 'normalize', { path: p }),
};

/** Trace 1, Debug 2, Info 3, Warn 4, Error 5. */
export type LogLevel = 1 | 2 | 3 | 4 | 5;

export function log(
  level: LogLevel,
  message: string,
  location?: string,
  bridge: Invoker = Bridge.current(),
): Promise<void> {
  return call(bridge, 'log', 'log', { level, message, location: location ?? null });
}

export const opener = {
  openUrl: (url: string, bridge: Invoker = Bridge.current()) => call<void>(bridge, 'opener', 'open_url', { url }),
  openPath: (p: string, bridge: Invoker = Bridge.current()) => call<void>(bridge, 'opener', 'open_path', { path: p }),
};

export const clipboard = {
  readText: (bridge: Invoker = Bridge.current()) => call<string>(bridge, 'clipboard-manager', 'read_text'),
  /** The desktop's primary selection; refused where there is none. */
  readPrimaryText: (bridge: Invoker = Bridge.current()) =>
    call<string>(bridge, 'clipboard-manager', 'read_primary_text'),
  writeText: (text: string, bridge: Invoker = Bridge.current()) =>
    call<void>(bridge, 'clipboard-manager', 'write_text', { text }),
};

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export const fs = {
  exists: (p: string, bridge: Invoker = Bridge.current()) => call<boolean>(bridge, 'fs', 'exists', { path: p }),
  mkdir: (p: string, options: { recursive?: boolean } = {}, bridge: Invoker = Bridge.current()) =>
    call<void>(bridge, 'fs', 'mkdir', { path: p, recursive: options.recursive ?? false }),
  readDir: (p: string, bridge: Invoker = Bridge.current()) => call<DirEntry[]>(bridge, 'fs', 'read_dir', { path: p }),
  readTextFile: (p: string, bridge: Invoker = Bridge.current()) =>
    call<string>(bridge, 'fs', 'read_text_file', { path: p }),
  writeTextFile: (p: string, data: string, bridge: Invoker = Bridge.current()) =>
    call<void>(bridge, 'fs', 'write_text_file', { path: p, data }),
  remove: (p: string, options: { recursive?: boolean } = {}, bridge: Invoker = Bridge.current()) =>
    call<void>(bridge, 'fs', 'remove', { path: p, recursive: options.recursive ?? false }),
};

/**
 * The address under which the page can load a local file (an image, for example): the shell's
 * asset protocol in the application's window, the same origin's file route with the browser window
 * backend. The route opens only with the key the application handed this page.
 */
export function convertFileSrc(filePath: string): string {
  const encoded = encodeURIComponent(filePath);
  const loc = (globalThis as { location?: Location }).location;
  if (!loc || loc.protocol === 'zelto:') return `asset://localhost/${encoded}`;
  const key = pageHandoff()?.assetKey ?? '';
  return `${loc.origin}/__asset/${key}/${encoded}`;
}

// Native objects the shell keeps for the page, dialogs, notifications, watches and menus. Dialogs
// and popping up menus need the GTK window backend; the browser backend refuses them.

/** A native object the shell keeps for the page (an image, a menu, a watch), named by its id. */
export type ResourceId = number;

export const resources = {
  close: (rid: ResourceId, bridge: Invoker = Bridge.current()) => call<void>(bridge, 'resources', 'close', { rid }),
};

export const clipboardImage = {
  /** The clipboard's image as an image resource. */
  read: (bridge: Invoker = Bridge.current()) => call<ResourceId>(bridge, 'clipboard-manager', 'read_image'),
};

export const image = {
  /** Straight RGBA, rows without padding; the bytes come as a binary reply. */
  rgba: (rid: ResourceId, bridge: Invoker = Bridge.current()) => call<Uint8Array>(bridge, 'image', 'rgba', { rid }),
  size: (rid: ResourceId, bridge: Invoker = Bridge.current()) => call<PhysicalSize>(bridge, 'image', 'size', { rid }),
};

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string | null;
  title?: string;
}

export const dialog = {
  /** The chosen path (or paths with `multiple`), or null when the user cancelled. */
  open: (options: OpenDialogOptions, bridge: Invoker = Bridge.current()) =>
    call<string | string[] | null>(bridge, 'dialog', 'open', { options }),
};

export const notification = {
  isPermissionGranted: (bridge: Invoker = Bridge.current()) =>
    call<boolean | null>(bridge, 'notification', 'is_permission_granted'),
};

export interface WatchOptions {
  recursive?: boolean;
  delayMs?: number;
}

export const fsWatch = {
  /** Watches `paths`; every event arrives on `onEvent`. Resolves to the watch's id. */
  watch: (paths: string[], options: WatchOptions, onEvent: unknown, bridge: Invoker = Bridge.current()) =>
    call<ResourceId>(bridge, 'fs', 'watch', { paths, options, onEvent }),
  unwatch: (rid: ResourceId, bridge: Invoker = Bridge.current()) => call<void>(bridge, 'fs', 'unwatch', { rid }),
};

export type MenuKind = 'Menu' | 'MenuItem' | 'Predefined' | 'Submenu' | 'Check' | 'Icon';

/** A menu object as the shell names it: its resource id and the item id it reports when clicked. */
export type MenuHandle = [ResourceId, string];

export const menu = {
  /** Makes a menu object; clicks on it send its item id on `handler` when one is given. */
  create: (kind: MenuKind, options: Record<string, unknown>, handler: unknown, bridge: Invoker = Bridge.current()) =>
    call<MenuHandle>(bridge, 'menu', 'new', { kind, options, handler: handler ?? null }),
  append: (rid: ResourceId, kind: MenuKind, items: [ResourceId, MenuKind][], bridge: Invoker = Bridge.current()) =>
    call<void>(bridge, 'menu', 'append', { rid, kind, items }),
  popup: (
    rid: ResourceId,
    kind: MenuKind,
    window: string,
    at: { x: number; y: number } | null,
    bridge: Invoker = Bridge.current(),
  ) => call<void>(bridge, 'menu', 'popup', { rid, kind, window, at }),
  /** Installs the menu as the application menu; answers the one installed before, if any. */
  setAsAppMenu: (rid: ResourceId, bridge: Invoker = Bridge.current()) =>
    call<MenuHandle | null>(bridge, 'menu', 'set_as_app_menu', { rid }),
};
