// Which working files still hold conflict markers: read in small groups while the repository is
// still the shown one. A file that cannot be read, or only in part, counts as marked.
import type { TextFile } from '../../ports/hosts.port.js';
import { hasConflictBlocks } from './conflict-blocks.js';

export const MARKER_CHECK_BATCH = 4;
export const WORKING_FILE_CAP = 500_000;

export interface MarkerCheckDeps {
  /** The shown repository's key, or null. */
  shownKey(): string | null;
  readWorkingFile(path: string, cap: number): Promise<TextFile>;
}

export async function withConflictMarkers(
  deps: MarkerCheckDeps,
  key: string,
  paths: readonly string[],
): Promise<string[]> {
  const marked: string[] = [];
  for (let at = 0; at < paths.length; at += MARKER_CHECK_BATCH) {
    if (deps.shownKey() !== key) break;
    const group = paths.slice(at, at + MARKER_CHECK_BATCH);
    const found = await Promise.all(
      group.map(async (path) => {
        try {
          const file = await deps.readWorkingFile(path, WORKING_FILE_CAP);
          return file.truncated || hasConflictBlocks(file.content);
        } catch {
          return true;
        }
      }),
    );
    group.forEach((path, n) => found[n] && marked.push(path));
  }
  return marked;
}
