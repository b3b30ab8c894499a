// The one way the git views run git: a request built from the session, the arguments and the
// options, and an over-long output that the caller set no cap for turned into a failure.
import type { RunResult } from '../ports/hosts.port.js';
import type { RunAnswers } from '../terminals/command-runner.js';
import type { RunOutcome, SessionEntry } from '../terminals/side-panel-session.js';
import { READ_TIMEOUT_MS } from './git-model.js';

export const TOO_MUCH_OUTPUT = 'Git printed more than Zelto can read at once, so it is not shown.';

export interface GitRunOptions {
  maxOutputBytes?: number;
  stdin?: string;
  answers?: RunAnswers;
}

/** The outcome of a git run as it came. */
export function runGitOutcome(
  session: Pick<SessionEntry, 'run' | 'contextRevision'>,
  args: readonly string[],
  timeoutMs: number = READ_TIMEOUT_MS,
  options: GitRunOptions = {},
): Promise<RunOutcome> {
  return session.run({
    executable: 'git',
    args,
    contextRevision: session.contextRevision,
    timeoutMs,
    ...(options.maxOutputBytes !== undefined ? { maxOutputBytes: options.maxOutputBytes } : {}),
    ...(options.stdin !== undefined ? { stdin: options.stdin } : {}),
    ...(options.answers !== undefined ? { answers: options.answers } : {}),
  });
}

/** The result of a run; null when it was rejected. */
export function settle(outcome: RunOutcome, options: GitRunOptions = {}): RunResult | null {
  if (outcome.status !== 'ran') return null;
  const result = outcome.result;
  if (result.truncated && options.maxOutputBytes === undefined) {
    return {
      stdout: '',
      stderr: TOO_MUCH_OUTPUT,
      exitCode: result.exitCode === 0 ? 1 : result.exitCode,
      truncated: true,
    };
  }
  return result;
}

/** Null when the run was rejected. */
export async function runGit(
  session: Pick<SessionEntry, 'run' | 'contextRevision'>,
  args: readonly string[],
  timeoutMs: number = READ_TIMEOUT_MS,
  options: GitRunOptions = {},
): Promise<RunResult | null> {
  return settle(await runGitOutcome(session, args, timeoutMs, options), options);
}
