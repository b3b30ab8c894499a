// Pictures of commit authors, looked up by a hash of their e-mail address at an avatar service
// and kept as data URLs in files under the data folder, so that a picture is fetched about once a week.
import { signal } from '@angular/core';
import { bytesToBase64 } from '../../ports/files.port.js';

/** The avatar service: answers an identicon-style picture for addresses it does not know. */
export const AVATAR_ORIGIN = 'https://seccdn.libravatar.org';

const FRESH_MS = 7 * 24 * 3600 * 1000;
const KEPT_MS = 30 * 24 * 3600 * 1000;
const KEPT_FILES = 2000;
const FILE_NAME = /^([0-9a-f]{64})-(\d+)\.txt$/;

/** The parts of the file-system port the cache uses. */
export interface AvatarFiles {
  readDir(path: string): Promise<{ name: string; isFile: boolean }[]>;
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, text: string): Promise<void>;
  mkdir(path: string, options: { recursive?: boolean }): Promise<void>;
  remove(path: string): Promise<void>;
}

export interface AvatarCacheOptions {
  files: AvatarFiles;
  /** The folder the pictures are kept in ("cache/avatars" under the data folder). */
  folder: () => Promise<string>;
  /** Whether pictures may be asked of the service (the setting). */
  enabled: () => boolean;
  fetch?: typeof fetch;
  origin?: string;
  now?: () => number;
}

interface KeptFile {
  name: string;
  at: number;
}

export function avatarKey(email: string): string {
  return email.trim().toLowerCase();
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** The picture's type when the answer is one ("image/png" when it names none), else null. */
export function imageType(contentType: string | null): string | null {
  const type = (contentType ?? 'image/png').split(';')[0]!.trim().toLowerCase() || 'image/png';
  return type.startsWith('image/') ? type : null;
}

export class AvatarCache {
  private readonly values = signal<ReadonlyMap<string, string | null>>(new Map());
  private readonly lookups = new Map<string, Promise<void>>();
  private readonly hashes = new Map<string, string>();
  private listing: Promise<Map<string, KeptFile>> | null = null;
  private readonly fetcher: typeof fetch;
  private readonly origin: string;
  private readonly now: () => number;

  constructor(private readonly options: AvatarCacheOptions) {
    this.fetcher = options.fetch ?? ((input, init) => fetch(input, init));
    this.origin = options.origin ?? AVATAR_ORIGIN;
    this.now = options.now ?? (() => Date.now());
  }

  /** The picture as a data URL, or null; an address not asked about before starts a lookup. */
  url(email: string): string | null {
    if (!this.options.enabled()) return null;
    const key = avatarKey(email);
    if (!key) return null;
    const values = this.values();
    if (!values.has(key) && !this.lookups.has(key)) {
      const lookup = this.lookup(key)
        .catch(() => this.set(key, null))
        .finally(() => this.lookups.delete(key));
      this.lookups.set(key, lookup);
    }
    return values.get(key) ?? null;
  }

  /** Settles when the lookup of that address (if any) has ended. */
  settled(email: string): Promise<void> {
    return this.lookups.get(avatarKey(email)) ?? Promise.resolve();
  }

  /** The picture could not be shown: forget it, also on disk, and do not ask again in this run. */
  markFailed(email: string): Promise<void> {
    const key = avatarKey(email);
    this.set(key, null);
    return this.forgetKept(key).catch(() => {});
  }

  private async forgetKept(key: string): Promise<void> {
    const hash = this.hashes.get(key) ?? (await sha256Hex(key));
    const kept = await this.kept();
    const file = kept.get(hash);
    if (!file) return;
    kept.delete(hash);
    await this.options.files.remove(await this.path(file.name));
  }

  private set(key: string, value: string | null): void {
    this.values.update((old) => new Map(old).set(key, value));
  }

  private async path(name: string): Promise<string> {
    return `${(await this.options.folder()).replace(/\/+$/, '')}/${name}`;
  }

  /** The kept files by hash, read once: newest first, duplicates, old files and the surplus deleted. */
  private kept(): Promise<Map<string, KeptFile>> {
    this.listing ??= (async () => {
      const kept = new Map<string, KeptFile>();
      const folder = await this.options.folder();
      let names: string[];
      try {
        names = (await this.options.files.readDir(folder)).filter((e) => e.isFile).map((e) => e.name);
      } catch {
        return kept;
      }
      const files = names
        .map((name) => ({ name, m: FILE_NAME.exec(name) }))
        .filter((f): f is { name: string; m: RegExpExecArray } => f.m !== null)
        .map((f) => ({ name: f.name, hash: f.m[1]!, at: Number(f.m[2]) }))
        .sort((a, b) => b.at - a.at);
      const now = this.now();
      const doomed: string[] = [];
      for (const f of files) {
        if (kept.has(f.hash) || now - f.at > KEPT_MS || kept.size >= KEPT_FILES) doomed.push(f.name);
        else kept.set(f.hash, { name: f.name, at: f.at });
      }
      await Promise.all(doomed.map(async (name) => this.options.files.remove(await this.path(name)).catch(() => {})));
      return kept;
    })();
    return this.listing;
  }

  private async lookup(key: string): Promise<void> {
    const hash = await sha256Hex(key);
    this.hashes.set(key, hash);
    const kept = await this.kept();
    const file = kept.get(hash);
    let picture: string | null = null;
    if (file) {
      try {
        const text = (await this.options.files.readTextFile(await this.path(file.name))).trim();
        if (text.startsWith('data:image/')) picture = text;
      } catch {
        picture = null;
      }
      if (picture !== null) {
        this.set(key, picture);
        if (this.now() - file.at < FRESH_MS) return;
      }
    }
    const downloaded = await this.download(hash);
    if (downloaded !== null) {
      const at = this.now();
      const name = `${hash}-${at}.txt`;
      try {
        await this.options.files.mkdir(await this.options.folder(), { recursive: true });
        await this.options.files.writeTextFile(await this.path(name), downloaded);
        kept.set(hash, { name, at });
        if (file && file.name !== name) await this.options.files.remove(await this.path(file.name)).catch(() => {});
      } catch {
        // Not kept; shown all the same.
      }
    }
    this.set(key, downloaded ?? picture);
  }

  private async download(hash: string): Promise<string | null> {
    try {
      const answer = await this.fetcher(`${this.origin}/avatar/${hash}?s=56&d=retro`);
      if (!answer.ok) return null;
      const type = imageType(answer.headers.get('content-type'));
      if (type === null) return null;
      const bytes = new Uint8Array(await answer.arrayBuffer());
      return `data:${type};base64,${bytesToBase64(bytes)}`;
    } catch {
      return null;
    }
  }
}
