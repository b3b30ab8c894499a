// An in-memory file system with the operations the configuration service uses, and a watch that the
// test fires by hand.
import { Observable, Subject } from 'rxjs';
import type { WatchChangesOptions } from '../../ports/files.port';

export class MemoryFiles {
  readonly files = new Map<string, string>();
  readonly folders = new Set<string>(['/']);
  reads = 0;
  writes = 0;
  /** The options of every watch started, and how many are open now. */
  readonly watches: { path: string; options: WatchChangesOptions }[] = [];
  openWatches = 0;
  private readonly changes = new Subject<string>();

  async exists(path: string): Promise<boolean> {
    return this.files.has(path) || this.folders.has(path);
  }

  async mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
    const parent = dirname(path);
    if (!this.folders.has(parent)) {
      if (!options.recursive) throw new Error(`failed to create folder ${path}: No such file or directory`);
      await this.mkdir(parent, options);
    }
    this.folders.add(path);
  }

  async readTextFile(path: string): Promise<string> {
    this.reads++;
    const text = this.files.get(path);
    if (text === undefined) throw new Error(`failed to read ${path}: No such file or directory`);
    return text;
  }

  async writeTextFile(path: string, text: string): Promise<void> {
    if (!this.folders.has(dirname(path))) throw new Error(`failed to write ${path}: No such file or directory`);
    this.writes++;
    this.files.set(path, text);
  }

  watchChanges$(path: string | URL | readonly (string | URL)[], options: WatchChangesOptions = {}): Observable<void> {
    const watched = String(path);
    return new Observable<void>((subscriber) => {
      this.watches.push({ path: watched, options });
      this.openWatches++;
      const sub = this.changes.subscribe((p) => {
        if (p === watched) subscriber.next();
      });
      return () => {
        this.openWatches--;
        sub.unsubscribe();
      };
    });
  }

  /** A change of the file as the watch reports it once it has settled. */
  changed(path: string): void {
    this.changes.next(path);
  }
}

export function dirname(path: string): string {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
}
