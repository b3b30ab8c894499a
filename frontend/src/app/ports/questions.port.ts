// Questions from programs in terminals and from coding agents, the agents' programs, and the git
// sign-ins kept by the application.
import { Native, UnlistenFn } from './native.js';
import { plain } from './invoke.js';
import type { RunAnswerKind } from './hosts.port.js';

export interface RunQuestion {
  requestId: string;
  /** The prompt session of the run that asks. */
  sessionId: string;
  kind: RunAnswerKind;
  /** `text` for a prompt, the credential request for a credential, `origin` for a rejection. */
  payload: unknown;
}

export class RunQuestionsPort {
  constructor(private readonly native: Native) {}

  onQuestion(handler: (question: RunQuestion) => void): Promise<UnlistenFn> {
    return this.native.listen<RunQuestion>('run-question', handler);
  }

  /** The id of a question that was withdrawn (timed out, or its run ended). */
  onClosed(handler: (requestId: string) => void): Promise<UnlistenFn> {
    return this.native.listen<{ requestId: string } | null>('run-question-closed', (p) => {
      if (p && typeof p.requestId === 'string') handler(p.requestId);
    });
  }

  /** True when the answer reached the waiting question. */
  answer(requestId: string, answer: unknown): Promise<boolean> {
    return plain<boolean>(this.native, 'run_question_answer', { requestId, answer: answer ?? null });
  }
}

export interface AgentQuestion {
  requestId: string;
  /** Only when the asking program runs in a known terminal. */
  terminalId?: string;
  request: { tool: string; arguments: unknown };
}

export class AgentQuestionsPort {
  constructor(private readonly native: Native) {}

  register(handler: (question: AgentQuestion) => void): Promise<UnlistenFn> {
    return this.native.listen<AgentQuestion>('agent-question', handler);
  }

  /** True when the answer was delivered (false for an unknown, expired or foreign request). */
  answer(requestId: string, answer: unknown): Promise<boolean> {
    return plain<boolean>(this.native, 'agent_question_answer', { requestId, answer: answer ?? null });
  }
}

export interface AgentProgramResult {
  found: boolean;
  /** Null when the program was not found or had to be ended. */
  exitCode: number | null;
}

export class AgentProgramsPort {
  constructor(private readonly native: Native) {}

  run(program: string, args: readonly string[]): Promise<AgentProgramResult> {
    return plain<AgentProgramResult>(this.native, 'run_agent_program', { program, args: [...args] });
  }

  /** The command-line starter script that runs this executable. */
  starterPath(): Promise<string> {
    return plain<string>(this.native, 'zelto_starter_path');
  }
}

export interface SignInStatus {
  origin: string;
  /** Null for an OAuth sign-in. */
  username: string | null;
  persistent: boolean;
}

export interface Provider {
  authorizeUrl: string;
  tokenUrl: string;
  clientId: string;
  clientSecret?: string;
  scopes: string[];
  username: string;
}

export class SignInsPort {
  constructor(private readonly native: Native) {}

  /** Runs the provider's sign-in in the browser; fails with a sentence for the user. */
  signIn(origin: string, provider: Provider): Promise<SignInStatus> {
    return plain<SignInStatus>(this.native, 'sign_ins_sign_in', { origin, provider });
  }

  cancel(origin: string): Promise<void> {
    return plain(this.native, 'sign_ins_cancel', { origin });
  }

  signOut(origin: string): Promise<void> {
    return plain(this.native, 'sign_ins_sign_out', { origin });
  }

  /** The sign-in origin of a git remote, or null. */
  originOf(remote: string): Promise<string | null> {
    return plain<string | null>(this.native, 'sign_ins_origin_of', { remote });
  }

  list(): Promise<SignInStatus[]> {
    return plain<SignInStatus[]>(this.native, 'sign_ins_list');
  }

  onChanged(handler: (signIns: SignInStatus[]) => void): Promise<UnlistenFn> {
    return this.native.listen<SignInStatus[]>('sign-ins-changed', handler, 'app');
  }
}
