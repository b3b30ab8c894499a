// The pure rules of the git operations: the commit message, the progress lines left out of a
// failure text, the push refusal test and the texts of a run's report.
import type { RunResult } from '../../ports/hosts.port.js';

export const LOCAL_TIMEOUT_MS = 30_000;
export const NETWORK_TIMEOUT_MS = 300_000;
export const OUTPUT_CAP = 1_000_000;
export const SILENT_REJECTIONS = 3;
export const NO_EDITOR = ['-c', 'core.editor=true'] as const;
/** Names typed by the user or read from the repository follow this, so that git never reads them as options. */
export const EOO = '--end-of-options';

export const COULD_NOT_RUN = 'Git could not run in this terminal.';
export const WENT_SILENT =
  'Git went silent for too long and was ended. If it waits for a login in the browser or for credentials, run the command in the terminal once.';

export type OperationResult = 'ok' | 'failed' | 'rejected';

export function commitMessage(summary: string, description: string): string {
  const s = summary.trim();
  const d = description.trim();
  return d === '' ? s : `${s}\n\n${d}`;
}

const PROGRESS =
  /^(Enumerating|Counting|Compressing|Writing|Receiving|Resolving|Unpacking|Updating) (objects|deltas|files)/;

export function withoutProgress(stderr: string): string {
  return stderr
    .split(/\r\n|\r|\n/)
    .filter((l) => !PROGRESS.test(l))
    .join('\n')
    .trim();
}

/** The body of a failure notice. */
export function failureBody(result: RunResult): string {
  if (result.exitCode === 124) return WENT_SILENT;
  return withoutProgress(result.stderr) || result.stdout.trim();
}

/** The body of a success notice: the first non-blank line of the output. */
export function successBody(stdout: string): string {
  return (
    stdout
      .split(/\r\n|\r|\n/)
      .find((l) => l.trim() !== '')
      ?.trim() ?? ''
  );
}

/** A push the remote refused because it has commits the branch lacks. */
export function pushRejected(result: RunResult): boolean {
  return result.stdout.split(/\r\n|\n/).some((line) => {
    const fields = line.split('\t');
    return fields[0] === '!' && (fields[2] ?? '').startsWith('[rejected]');
  });
}

export function shortName(remoteBranch: string, remote: string): string {
  return remoteBranch.startsWith(`${remote}/`) ? remoteBranch.slice(remote.length + 1) : remoteBranch;
}
