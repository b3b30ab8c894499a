// Runs programs of the window's own in a terminal's context and answers the questions they ask
// (askpass prompts, credential requests) through the handlers the caller brought.
import type { RunAnswerKind, RunResult } from '../ports/hosts.port.js';
import { isHostErrorCode, toHostError } from '../ports/host-error.js';
import type { RunQuestion } from '../ports/questions.port.js';

export type CredentialAnswer =
  { kind: 'signed_in' } | { kind: 'typed'; username: string; password: string; remember: boolean } | null;

export interface RunAnswers {
  prompt?: (text: string, closed: AbortSignal) => Promise<string | null>;
  credential?: (request: Record<string, unknown>, closed: AbortSignal) => Promise<CredentialAnswer>;
  credentialRejected?: (origin: string) => unknown;
}

/** Renders a working folder for the backend's file system; null when it cannot. */
export type RenderCwd = (cwd: string) => string | null;

export interface CommandRunRequest {
  terminalId: string;
  /** Renders `cwd` with the terminal's path adapter ("backend_fs"). */
  renderCwd: RenderCwd;
  cwd: string;
  program: string;
  args?: readonly string[];
  timeoutMs?: number;
  stdin?: string;
  maxOutputBytes?: number;
  answers?: RunAnswers;
}

export interface RunnerDeps {
  execute(options: {
    terminalId: string;
    program: string;
    args: readonly string[];
    cwd: string;
    promptSession: string;
    answers: readonly RunAnswerKind[];
    timeoutMs?: number | null;
    stdin?: string | null;
    maxOutputBytes?: number | null;
  }): Promise<RunResult>;
  answer(requestId: string, answer: unknown): Promise<boolean>;
  newId?: () => string;
  /** Context for a failure; never given an answer. */
  log?: (message: string) => void;
}

export function announcedKinds(answers: RunAnswers | undefined): RunAnswerKind[] {
  const kinds: RunAnswerKind[] = [];
  if (answers?.prompt) kinds.push('prompt');
  if (answers?.credential) kinds.push('credential');
  if (answers?.credentialRejected) kinds.push('credential_rejected');
  return kinds;
}

export class CommandRunner {
  private readonly sessions = new Map<string, RunAnswers>();
  private readonly open = new Map<string, AbortController>();
  private readonly newId: () => string;

  constructor(private readonly deps: RunnerDeps) {
    this.newId = deps.newId ?? (() => crypto.randomUUID());
  }

  async run(request: CommandRunRequest): Promise<RunResult> {
    const session = this.newId();
    const answers = request.answers ?? {};
    this.sessions.set(session, answers);
    try {
      let cwd: string | null;
      try {
        cwd = request.renderCwd(request.cwd);
      } catch {
        cwd = null;
      }
      if (cwd === null) return { stdout: '', stderr: '', exitCode: 1, truncated: false };
      try {
        return await this.deps.execute({
          terminalId: request.terminalId,
          program: request.program,
          args: request.args ?? [],
          cwd,
          promptSession: session,
          answers: announcedKinds(answers),
          timeoutMs: request.timeoutMs ?? null,
          stdin: request.stdin ?? null,
          maxOutputBytes: request.maxOutputBytes ?? null,
        });
      } catch (e) {
        const error = toHostError(e);
        if (isHostErrorCode(error, 'io')) return { stdout: '', stderr: error.message, exitCode: 1, truncated: false };
        throw e;
      }
    } finally {
      this.sessions.delete(session);
    }
  }

  /** The `run-question` event. */
  async relay(question: RunQuestion): Promise<void> {
    const controller = new AbortController();
    this.open.set(question.requestId, controller);
    let answer: unknown = null;
    try {
      answer = await this.answerFor(question, controller.signal);
    } catch {
      this.deps.log?.(`run question ${question.requestId} (${question.kind}): the handler failed`);
      answer = null;
    }
    this.open.delete(question.requestId);
    if (controller.signal.aborted) return;
    try {
      await this.deps.answer(question.requestId, answer ?? null);
    } catch {
      this.deps.log?.(`run question ${question.requestId} (${question.kind}): the answer was not delivered`);
    }
  }

  /** The `run-question-closed` event. */
  withdraw(requestId: string): void {
    this.open.get(requestId)?.abort();
  }

  private async answerFor(q: RunQuestion, closed: AbortSignal): Promise<unknown> {
    const handlers = this.sessions.get(q.sessionId);
    if (q.kind === 'credential_rejected') {
      const origin = String((q.payload as { origin?: unknown } | null)?.origin ?? '');
      await handlers?.credentialRejected?.(origin);
      return true;
    }
    if (!handlers) return null;
    if (q.kind === 'prompt') {
      if (!handlers.prompt) return null;
      const text = (q.payload as { text?: unknown } | null)?.text;
      return handlers.prompt(typeof text === 'string' ? text : '', closed);
    }
    if (q.kind === 'credential') {
      if (!handlers.credential) return null;
      return handlers.credential({ ...((q.payload as Record<string, unknown> | null) ?? {}) }, closed);
    }
    return null;
  }
}
