// Which diff the panel shows and when it loads: the open source follows the status into another
// list or closes, and loads run through the throttle and count only for the key and mode they
// were started for.
import type { GitStatus, StatusEntry } from '../git-model.js';
import type { Comparison, DiffMode, DiffSource } from './diff-model.js';
import { sourceKey } from './diff-model.js';
import type { Patch } from './patch.js';

/**
 * Where an open diff goes after a status change: unchanged while its kind still lists the file,
 * else the first kind that does (conflicted, staged, unstaged with untracked), or null.
 */
export function followStatus(source: DiffSource, status: GitStatus): DiffSource | null {
  if (source.kind === 'commit') return source;
  const path = source.file.path;
  const find = (list: readonly StatusEntry[]) => list.find((e) => e.path === path);
  const lists: [DiffSource['kind'], StatusEntry | undefined][] = [
    ['conflicted', find(status.conflicted)],
    ['staged', find(status.staged)],
    ['unstaged', find(status.unstaged) ?? find(status.untracked)],
  ];
  const same = lists.find(([kind, entry]) => kind === source.kind && entry);
  if (same) return same[1] === source.file ? source : ({ kind: source.kind, file: same[1]! } as DiffSource);
  const first = lists.find(([, entry]) => entry);
  return first ? ({ kind: first[0], file: first[1]! } as DiffSource) : null;
}

export interface DiffReads {
  loadPatch(source: DiffSource): Promise<Patch>;
  loadDiff(source: DiffSource): Promise<Comparison>;
}

export interface Shown {
  patch: Patch | null;
  comparison: Comparison | null;
}

/** Runs the loads of the diff panel; `shown` is told every change of what is shown. */
export class DiffLoader {
  private key: string | null = null;
  private mode: DiffMode | null = null;
  private patch: Patch | null = null;
  /** The shown patch as text, to tell a reload that changed nothing. */
  private patchText = '';
  private comparison: Comparison | null = null;

  constructor(
    private readonly reads: DiffReads,
    /** The throttle's start. */
    private readonly schedule: (run: () => void) => void,
    private readonly shown: (s: Shown) => void,
  ) {}

  /** Called when the source, the mode, the repository or (for working sources) the status changed. */
  update(repositoryKey: string | null, source: DiffSource | null, mode: DiffMode): void {
    const key = repositoryKey !== null && source ? sourceKey(repositoryKey, source) : null;
    if (key !== this.key) {
      this.patch = null;
      this.comparison = null;
      this.publish();
    }
    this.key = key;
    this.mode = mode;
    if (key === null || !source || source.kind === 'conflicted') return;
    this.schedule(() => void this.load(key, source, mode));
  }

  private async load(key: string, source: DiffSource, mode: DiffMode): Promise<void> {
    if (key !== this.key || mode !== this.mode) return;
    if (mode === 'hunks') {
      const patch = await this.reads.loadPatch(source);
      if (key !== this.key || mode !== this.mode) return;
      // A status change that leaves the patch as it was keeps the view, and the lines selected in it.
      const text = JSON.stringify(patch);
      if (this.patch && text === this.patchText) return;
      this.patch = patch;
      this.patchText = text;
    } else {
      const comparison = await this.reads.loadDiff(source);
      if (key !== this.key || mode !== this.mode) return;
      const old = this.comparison;
      if (old && old.original === comparison.original && old.modified === comparison.modified) return;
      this.comparison = comparison;
    }
    this.publish();
  }

  private publish(): void {
    this.shown({ patch: this.patch, comparison: this.comparison });
  }
}
