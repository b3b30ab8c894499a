// The access guide and the answers a git run of the view gives when git asks for a login or for input.
import type { InsertOutcome, SessionHandle } from '../../terminals/side-panel-session.js';
import type { CredentialAnswer, RunAnswers } from '../../terminals/command-runner.js';
import type { ShellContext } from '../../shell-integration/shell-context.js';
import { isWslContext } from '../../shell-integration/shell-context.js';
import { machineKey } from '../../terminals/side-panel-session.js';
import type { RepositoryPlace } from '../git-repository.js';
import type { CredentialDialogData, CredentialDialogResult } from './credential-dialog.js';
import type { GitPromptData } from './git-prompt-dialog.js';
import { AccessSituation, classifyPrompt, originHost, Platform, remoteHost } from './access-rules.js';
import { forgeForHost, forgeOwningHost, signInProviderFor, tokenPageUrl } from './forges.js';

export const HELPERS_TIMEOUT_MS = 10_000;
export const OTHER_MACHINE = 'the other machine';

export const NOT_BOUND = 'No terminal is bound - copy the command and run it yourself.';
export const OTHER_TERMINAL_MACHINE =
  'The current terminal is on another machine. Copy the command and run it in the right one.';
export const TERMINAL_BUSY = 'The terminal is running a command. Let it finish, then try again.';
export const NOT_TAKEN = 'The terminal did not take the command - copy it and run it yourself.';

/** The text "To terminal" shows for an outcome of the terminal's input; null when it was taken. */
export function insertRefusal(outcome: InsertOutcome): string | null {
  if (outcome.status === 'inserted') return null;
  return outcome.reason === 'busy' ? TERMINAL_BUSY : NOT_TAKEN;
}

export function platformOf(context: ShellContext): Platform {
  return isWslContext(context) ? 'wsl' : context.backendOs;
}

/** The per-host forge choices, kept by the git view's state. */
export interface ForgeChoices {
  chosen(): Record<string, string>;
  choose(host: string, forge: string): void;
}

export interface AccessDialogData {
  situation: AccessSituation;
  rejected: boolean;
  askProvider: boolean;
  chooseProvider: (provider: string) => void;
  signIn?: () => void;
  insert: (command: string) => Promise<string | null>;
}

export interface AccessDeps {
  originOf(remote: string): Promise<string | null>;
  /** The bound terminal, or null. */
  bound(): SessionHandle | null;
  showTerminal(terminalId: string): Promise<void>;
  /** The name of a paired machine, or null when unknown. */
  machineName(hostId: string): string | null;
  choices: ForgeChoices;
  openGuide(title: string, data: AccessDialogData): void;
}

export interface OpenOptions {
  rejected?: boolean;
  signIn?: () => void;
}

export class GitAccess {
  constructor(private readonly deps: AccessDeps) {}

  machine(hostId: string): string {
    return this.deps.machineName(hostId) ?? OTHER_MACHINE;
  }

  async helpersFor(origin: string, place: Pick<RepositoryPlace, 'runInCwd'>): Promise<string[]> {
    try {
      const result = await place.runInCwd(
        ['config', '--no-includes', '--get-urlmatch', 'credential.helper', origin],
        HELPERS_TIMEOUT_MS,
      );
      if (!result || result.exitCode !== 0) return [];
      return result.stdout
        .split('\n')
        .map((l) => l.trim())
        .filter((l) => l !== '');
    } catch {
      return [];
    }
  }

  /** Opens the guide; false when the remote's host is not usable or the place has no shell context. */
  async open(
    remote: string,
    place: Pick<RepositoryPlace, 'shellContext' | 'runInCwd'>,
    options: OpenOptions = {},
  ): Promise<boolean> {
    const parsed = remoteHost(remote);
    const context = place.shellContext;
    if (!parsed || !context) return false;
    const origin = await this.deps.originOf(remote);
    const situation: AccessSituation = {
      host: parsed.host,
      origin,
      provider: forgeForHost(parsed.host, this.deps.choices.chosen()).id,
      platform: platformOf(context),
      ssh: parsed.ssh,
      helpers: origin ? await this.helpersFor(origin, place) : [],
      machine: context.host ? this.machine(context.host) : null,
    };
    this.deps.openGuide(`Access to ${parsed.host}`, {
      situation,
      rejected: options.rejected ?? false,
      askProvider: !forgeOwningHost(parsed.host),
      chooseProvider: (provider) => this.deps.choices.choose(parsed.host, provider),
      ...(options.signIn ? { signIn: options.signIn } : {}),
      insert: (command) => this.insert(command, context),
    });
    return true;
  }

  /** Types the command into the bound terminal, without a line end; the refusal text, or null. */
  async insert(command: string, context: ShellContext): Promise<string | null> {
    const handle = this.deps.bound();
    if (!handle) return NOT_BOUND;
    let current: ShellContext;
    try {
      current = handle.shellContext;
    } catch {
      return NOT_BOUND;
    }
    if (machineKey(current) !== machineKey(context)) return OTHER_TERMINAL_MACHINE;
    let outcome: InsertOutcome;
    try {
      outcome = await handle.insertInput(command, handle.contextRevision);
    } catch {
      return NOT_TAKEN;
    }
    const refusal = insertRefusal(outcome);
    if (refusal === null) await this.deps.showTerminal(handle.identity.terminalId).catch(() => undefined);
    return refusal;
  }
}

export interface AnswerDeps {
  access: GitAccess;
  askCredential(
    title: string,
    data: CredentialDialogData,
    closed: AbortSignal,
  ): Promise<CredentialDialogResult | undefined>;
  askPrompt(data: GitPromptData, closed: AbortSignal): Promise<string | undefined>;
  chosenProviders(): Record<string, string>;
}

export interface RunAnswerSet {
  answers: Required<RunAnswers>;
  refused(): boolean;
  asked(): boolean;
  rejectedFor(): string | null;
}

export class GitRunAnswers {
  constructor(private readonly deps: AnswerDeps) {}

  forRun(place: Pick<RepositoryPlace, 'shellContext' | 'runInCwd'>, rejectedOrigin: string | null): RunAnswerSet {
    let refused = false;
    let asked = false;
    let rejected: string | null = null;
    const credential = async (request: Record<string, unknown>, closed: AbortSignal): Promise<CredentialAnswer> => {
      asked = true;
      const origin = typeof request['origin'] === 'string' ? request['origin'] : '';
      const username = typeof request['username'] === 'string' ? request['username'] : null;
      const host = originHost(origin);
      const forge = forgeForHost(host, this.deps.chosenProviders());
      const data: CredentialDialogData = {
        origin,
        username,
        rejected: origin === rejectedOrigin,
        label: forge.label,
        provider: signInProviderFor(forge, host, origin) ?? null,
        token: forge.takesPassword(host) ? null : forge.token,
        tokenPage: tokenPageUrl(forge, origin) ?? null,
      };
      const result = await this.deps.askCredential(`Sign in to ${host}`, data, closed);
      if (closed.aborted) return null;
      if (result === 'other') void this.deps.access.open(origin, place, { rejected: data.rejected });
      if (result === 'other' || result === undefined) {
        refused = true;
        return null;
      }
      return result;
    };
    const prompt = async (text: string, closed: AbortSignal): Promise<string | null> => {
      const result = await this.deps.askPrompt(classifyPrompt(text), closed);
      return closed.aborted ? null : (result ?? null);
    };
    return {
      answers: {
        credential,
        prompt,
        credentialRejected: (origin: string) => {
          rejected = origin;
        },
      },
      refused: () => refused,
      asked: () => asked,
      rejectedFor: () => rejected,
    };
  }
}
