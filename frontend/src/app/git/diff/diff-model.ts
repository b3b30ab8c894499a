// What a diff shows: the source a click opened, the two versions read for it, and the view's modes.
import type { DiffSource } from '../side/git-view-state.js';
import type { LanguageId } from './language-table.js';

export type { DiffMode, DiffSource } from '../side/git-view-state.js';

export type HunkActions = 'none' | 'unstaged' | 'staged';

export interface FileContent {
  content: string;
  truncated: boolean;
}

export interface Comparison {
  original: string;
  modified: string;
  /** The grammar of the file's kind, loaded on first use; null for plain text. */
  language: LanguageId | null;
}

export interface ConflictContent {
  /** Empty when too large. */
  text: string;
  tooLarge: boolean;
  hasBase: boolean;
  hasOurs: boolean;
  hasTheirs: boolean;
}

export const READ_CAP_BYTES = 500_000;
export const DIFF_TIMEOUT_MS = 10_000;
export const TRUNCATED_MARK = '[... truncated — file too large ...]';

/** The key a loaded diff belongs to: repository, kind (a commit's with its sha) and path. */
export function sourceKey(repositoryKey: string, source: DiffSource): string {
  const kind = source.kind === 'commit' ? 'commit:' + source.sha : source.kind;
  return [repositoryKey, kind, source.file.path].join('\0');
}
