// Files, folders, the opener and the clipboard of this machine, through the window shell.
import { Observable } from 'rxjs';
import { Native, NativeChannel } from './native.js';
import { plain } from './invoke.js';
import {
  DirEntry,
  PhysicalSize,
  ResourceId,
  WatchOptions,
  clipboard,
  clipboardImage,
  convertFileSrc,
  dialog,
  fs,
  fsWatch,
  image,
  opener,
  resources,
} from './bridge/services.js';

export type { DirEntry };

const BASE64_SLICE = 8192;

/** Standard base64 of `bytes`, turned into characters a slice at a time so large images fit the call stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  }
  return btoa(binary);
}

export interface EncodedImage {
  bytes: Uint8Array;
  /** Its MIME type, such as "image/png". */
  type: string;
}

/** Turns RGBA pixels into an image file's bytes. */
export type ImageEncoder = (rgba: Uint8ClampedArray, size: PhysicalSize) => Promise<EncodedImage>;

/** PNG through an off-screen canvas of the page. */
export const canvasPngEncoder: ImageEncoder = async (rgba, { width, height }) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Canvas 2D context not available');
  context.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('Canvas toBlob failed');
  return { bytes: new Uint8Array(await blob.arrayBuffer()), type: blob.type };
};

export class ClipboardPort {
  constructor(
    private readonly native: Native,
    private readonly encode: ImageEncoder = canvasPngEncoder,
  ) {}

  async writeText(text: string): Promise<void> {
    return clipboard.writeText(text, this.native);
  }

  async readText(): Promise<string> {
    return clipboard.readText(this.native);
  }

  /** The desktop's primary selection; fails where the window has none. */
  async readPrimaryText(): Promise<string> {
    return clipboard.readPrimaryText(this.native);
  }

  /** Saves the clipboard's image to a file and gives its path; null when there is none or anything fails. */
  async readImageFromClipboard(): Promise<string | null> {
    try {
      const rid = await clipboardImage.read(this.native);
      if (typeof rid !== 'number') return null;
      let pixels: Uint8ClampedArray;
      let size: PhysicalSize;
      try {
        const rgba = await image.rgba(rid, this.native);
        size = await image.size(rid, this.native);
        pixels = new Uint8ClampedArray(rgba);
      } finally {
        resources.close(rid, this.native).catch(() => {});
      }
      if (!size || !(size.width > 0) || !(size.height > 0) || pixels.length !== size.width * size.height * 4)
        return null;
      const encoded = await this.encode(pixels, size);
      const path = await plain<string>(this.native, 'save_clipboard_image_to_file', {
        base64Data: bytesToBase64(encoded.bytes),
        extension: encoded.type === 'image/jpeg' ? 'jpg' : 'png',
      });
      return typeof path === 'string' ? path : null;
    } catch {
      return null;
    }
  }
}

export class FolderPickerPort {
  constructor(private readonly native: Native) {}

  /** The folder the user chose, or null. */
  async pick(defaultPath?: string | null): Promise<string | null> {
    const chosen = await dialog.open(
      { directory: true, multiple: false, defaultPath: defaultPath ?? null },
      this.native,
    );
    return typeof chosen === 'string' ? chosen : null;
  }
}

export interface WatchChangesOptions {
  /** How long the shell gathers events before it reports them; 200 ms when absent. */
  delayMs?: number;
  recursive?: boolean;
}

export const WATCH_DELAY_MS = 200;
export const WATCH_DEBOUNCE_MS = 300;

/** A file-system event as the shell's watch reports it. */
export interface WatchEvent {
  type: unknown;
  paths?: string[];
}

/** Content changes, creations and removals count; access and metadata changes do not. */
export function isCountedChange(event: WatchEvent | null | undefined): boolean {
  const type = event?.type;
  if (!type || typeof type !== 'object') return false;
  const t = type as Record<string, unknown>;
  if ('create' in t || 'remove' in t) return true;
  if ('modify' in t) {
    const kind = (t['modify'] as { kind?: unknown } | null)?.kind;
    return kind !== 'metadata';
  }
  return false;
}

function localPath(p: string | URL): string {
  if (typeof p === 'string') return p;
  if (p.protocol !== 'file:') throw new Error('Must be a file URL.');
  return decodeURIComponent(p.pathname);
}

export class FileSystemPort {
  constructor(private readonly native: Native) {}

  async readTextFile(path: string): Promise<string> {
    return fs.readTextFile(path, this.native);
  }
  async writeTextFile(path: string, text: string): Promise<void> {
    return fs.writeTextFile(path, text, this.native);
  }
  async mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
    return fs.mkdir(path, options, this.native);
  }
  async readDir(path: string): Promise<DirEntry[]> {
    return fs.readDir(path, this.native);
  }
  async remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
    return fs.remove(path, options, this.native);
  }
  async exists(path: string): Promise<boolean> {
    return fs.exists(path, this.native);
  }

  /** The address under which the page loads a local file. */
  convertFileSrc(path: string): string {
    return convertFileSrc(path);
  }

  /** One notification per burst of changes under `paths` (300 ms quiet); unsubscribing ends the watch. */
  watchChanges$(paths: string | URL | readonly (string | URL)[], options: WatchChangesOptions = {}): Observable<void> {
    return new Observable<void>((subscriber) => {
      let list: string[];
      try {
        list = (Array.isArray(paths) ? paths : [paths]).map((p) => localPath(p as string | URL));
      } catch (e) {
        subscriber.error(e);
        return;
      }
      let timer: ReturnType<typeof setTimeout> | null = null;
      let left = false;
      let watch: ResourceId | null = null;
      const channel: NativeChannel = this.native.channel<WatchEvent>((event) => {
        if (left || !isCountedChange(event as WatchEvent)) return;
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          subscriber.next();
        }, WATCH_DEBOUNCE_MS);
      });
      const unwatch = (rid: ResourceId) => fsWatch.unwatch(rid, this.native).catch(() => {});
      const watchOptions: WatchOptions = {
        recursive: options.recursive ?? false,
        delayMs: options.delayMs ?? WATCH_DELAY_MS,
      };
      fsWatch.watch(list, watchOptions, channel, this.native).then(
        (rid) => {
          if (left) unwatch(rid);
          else watch = rid;
        },
        (e: unknown) => subscriber.error(e),
      );
      return () => {
        left = true;
        if (timer !== null) clearTimeout(timer);
        channel.close();
        if (watch !== null) unwatch(watch);
        watch = null;
      };
    });
  }
}

export class OpenerPort {
  constructor(private readonly native: Native) {}

  async openPath(path: string): Promise<void> {
    return opener.openPath(path, this.native);
  }
  async openUrl(url: string): Promise<void> {
    return opener.openUrl(url, this.native);
  }
}
