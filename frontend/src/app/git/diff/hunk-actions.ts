// Staging, unstaging and discarding a hunk or some of its lines: the built patch applied to the
// index, to the index in reverse, or (after a question) to the working tree in reverse.
import { buildPatch, type Patch } from './patch.js';

export type ApplyResult = 'ok' | 'failed' | 'rejected';

export interface HunkActionDeps {
  applyPatch(patch: string, options: { cached: boolean; reverse: boolean }): Promise<ApplyResult>;
  /** True when the user chose the confirm button. */
  confirm(message: string, confirmLabel: string): Promise<boolean>;
}

/** The question before a discard; no selection means the whole hunk. */
export function discardQuestion(selectedCount: number): string {
  const what = selectedCount > 0 ? 'these ' + selectedCount + ' lines' : 'this hunk';
  return 'Discard the changes in ' + what + '? They are not recoverable.';
}

/** Null when the selection keeps no change, so that nothing runs. */
export function stageHunk(
  deps: HunkActionDeps,
  patch: Patch,
  hunk: number,
  lines: readonly number[],
): Promise<ApplyResult | null> {
  const text = buildPatch(patch, hunk, lines, false);
  return text === null ? Promise.resolve(null) : deps.applyPatch(text, { cached: true, reverse: false });
}

export function unstageHunk(
  deps: HunkActionDeps,
  patch: Patch,
  hunk: number,
  lines: readonly number[],
): Promise<ApplyResult | null> {
  const text = buildPatch(patch, hunk, lines, true);
  return text === null ? Promise.resolve(null) : deps.applyPatch(text, { cached: true, reverse: true });
}

export async function discardHunk(
  deps: HunkActionDeps,
  patch: Patch,
  hunk: number,
  lines: readonly number[],
): Promise<ApplyResult | null> {
  const text = buildPatch(patch, hunk, lines, true);
  if (text === null) return null;
  if (!(await deps.confirm(discardQuestion(lines.length), 'Discard'))) return null;
  return deps.applyPatch(text, { cached: false, reverse: true });
}
