// Reads what a diff shows: the two versions of a file for a source, its patch, and a conflicted
// file with the stages it has. Every git call runs in the shown repository's terminal.
import type { RunResult, TextFile } from '../../ports/hosts.port.js';
import type { ConflictStages } from '../git-model.js';
import type { GitRunOptions } from '../git-run.js';
import {
  DIFF_TIMEOUT_MS,
  READ_CAP_BYTES,
  TRUNCATED_MARK,
  type Comparison,
  type ConflictContent,
  type DiffSource,
  type FileContent,
} from './diff-model.js';
import { languageOf } from './language-table.js';
import { emptyPatch, parsePatch, type Patch } from './patch.js';
import { withConflictMarkers } from '../conflicts/conflict-markers.js';

/** The part of the git service the reads use. */
export interface DiffRepository {
  root(): string | null;
  key(): string | null;
  run(args: readonly string[], timeoutMs?: number, options?: GitRunOptions): Promise<RunResult | null>;
  currentSession(): { fs: { readTextFile(path: string, options?: { maxBytes?: number }): Promise<TextFile> } } | null;
  loadConflictStages(path: string): Promise<ConflictStages>;
}

const NO_MONITOR = ['-c', 'core.fsmonitor=false'];
const EMPTY: FileContent = { content: '', truncated: false };

function shown(file: FileContent | null): string {
  if (!file) return '';
  return file.truncated ? file.content + '\n\n' + TRUNCATED_MARK : file.content;
}

/** The arguments of a source's patch; null for an untracked file, which has none. */
export function patchArgs(source: DiffSource): string[] | null {
  const file = source.file;
  if (file.status === '?') return null;
  const paths = file.oldPath !== undefined ? [file.oldPath, file.path] : [file.path];
  const plain = ['--no-color', '--no-ext-diff', '--no-textconv', '--find-renames'];
  if (source.kind === 'commit' && source.parent === null) {
    // "diff --root" would compare the commit with the working tree
    return [...NO_MONITOR, 'diff-tree', '-p', '--root', '--no-commit-id', ...plain, source.sha, '--', ...paths];
  }
  const range = source.kind === 'commit' ? [source.parent!, source.sha] : source.kind === 'staged' ? ['--cached'] : [];
  return [...NO_MONITOR, 'diff', ...plain, ...range, '--', ...paths];
}

/** The blob specs of the two sides; null for a side that has none (or is the working file). */
export function versionSpecs(source: DiffSource): { original: string | null; modified: string | null } {
  const file = source.file;
  const old = file.oldPath ?? file.path;
  const added = file.status === 'A' || file.status === '?';
  const deleted = file.status === 'D';
  switch (source.kind) {
    case 'staged':
      return { original: added ? null : 'HEAD:' + old, modified: deleted ? null : ':0:' + file.path };
    case 'commit':
      return {
        original: added || source.parent === null ? null : source.parent + ':' + old,
        modified: deleted ? null : source.sha + ':' + file.path,
      };
    default:
      return { original: added ? null : ':0:' + old, modified: null };
  }
}

export class GitDiffs {
  constructor(private readonly repo: DiffRepository) {}

  async loadDiff(source: DiffSource): Promise<Comparison> {
    const specs = versionSpecs(source);
    const deleted = source.file.status === 'D';
    const working = source.kind === 'unstaged' || source.kind === 'conflicted';
    const [original, modified] = await Promise.all([
      specs.original === null ? Promise.resolve(null) : this.readBlob(specs.original),
      deleted
        ? Promise.resolve(null)
        : working
          ? this.readWorkingFile(source.file.path, READ_CAP_BYTES).catch(() => EMPTY)
          : this.readBlob(specs.modified!),
    ]);
    return { original: shown(original), modified: shown(modified), language: languageOf(source.file.path) };
  }

  async loadPatch(source: DiffSource): Promise<Patch> {
    const args = patchArgs(source);
    if (!args) return emptyPatch();
    const result = await this.repo.run(args, DIFF_TIMEOUT_MS);
    if (!result) return emptyPatch();
    if (result.truncated) return { ...emptyPatch(), tooLarge: true };
    if (result.exitCode !== 0) return emptyPatch();
    return parsePatch(result.stdout);
  }

  async loadConflict(path: string): Promise<ConflictContent> {
    const [file, stages] = await Promise.all([
      this.readWorkingFile(path, READ_CAP_BYTES).catch(() => EMPTY),
      this.repo.loadConflictStages(path),
    ]);
    return {
      text: file.truncated ? '' : file.content,
      tooLarge: file.truncated,
      hasBase: stages.has(1),
      hasOurs: stages.has(2),
      hasTheirs: stages.has(3),
    };
  }

  /** The paths that still hold conflict markers or could not be checked. */
  withConflictMarkers(repositoryKey: string, paths: readonly string[]): Promise<string[]> {
    return withConflictMarkers(
      { shownKey: () => this.repo.key(), readWorkingFile: (path, cap) => this.readWorkingFile(path, cap) },
      repositoryKey,
      paths,
    );
  }

  /** A blob by its spec ("HEAD:path", ":0:path", sha + ":" + path); a failed read is empty. */
  async readBlob(spec: string): Promise<FileContent> {
    const result = await this.repo.run([...NO_MONITOR, 'cat-file', '-p', spec], DIFF_TIMEOUT_MS, {
      maxOutputBytes: READ_CAP_BYTES,
    });
    if (!result || result.exitCode !== 0) return EMPTY;
    return { content: result.stdout, truncated: result.truncated };
  }

  /**
   * A file of the working tree through the bound terminal's file system; rejects when it cannot
   * be read (the diff reads show such a side empty, the marker check counts it as unchecked).
   */
  async readWorkingFile(path: string, cap: number = READ_CAP_BYTES): Promise<FileContent> {
    const session = this.repo.currentSession();
    const root = this.repo.root();
    if (!session || root === null) throw new Error('No repository is shown.');
    const file = await session.fs.readTextFile(root.replace(/\/+$/, '') + '/' + path, { maxBytes: cap });
    return { content: file.content, truncated: file.truncated };
  }
}
