import { describe, expect, it } from 'vitest';
import type { InsertOutcome, SessionHandle } from '../../terminals/side-panel-session';
import type { ShellContext } from '../../shell-integration/shell-context';
import type { CredentialDialogData } from './credential-dialog';
import {
  AccessDialogData,
  ForgeChoices,
  GitAccess,
  GitRunAnswers,
  NOT_BOUND,
  NOT_TAKEN,
  OTHER_TERMINAL_MACHINE,
  TERMINAL_BUSY,
} from './git-access';

const LINUX: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

function memoryChoices(initial: Record<string, string> = {}): ForgeChoices & { items: Record<string, string> } {
  const items = { ...initial };
  return { items, chosen: () => ({ ...items }), choose: (host, forge) => void (items[host] = forge) };
}

function handle(context: ShellContext, outcome: InsertOutcome, typed: string[]): SessionHandle {
  return {
    identity: { terminalId: 't1', sessionToken: 's' },
    shellContext: context,
    contextRevision: 3,
    insertInput: async (text: string) => {
      typed.push(text);
      return outcome;
    },
  } as unknown as SessionHandle;
}

function access(opts: { bound?: SessionHandle | null; choices?: ForgeChoices; origin?: string | null } = {}) {
  const guides: { title: string; data: AccessDialogData }[] = [];
  const shown: string[] = [];
  const gitCalls: string[][] = [];
  const a = new GitAccess({
    originOf: async () => opts.origin ?? null,
    bound: () => opts.bound ?? null,
    showTerminal: async (id) => void shown.push(id),
    machineName: (id) => (id === 'm1' ? 'studio' : null),
    choices: opts.choices ?? memoryChoices(),
    openGuide: (title, data) => void guides.push({ title, data }),
  });
  const place = (shellContext: ShellContext | null = LINUX, helpers = '') => ({
    shellContext,
    runInCwd: async (args: readonly string[]) => {
      gitCalls.push([...args]);
      return { stdout: helpers, stderr: '', exitCode: helpers ? 0 : 1, truncated: false };
    },
  });
  return { a, guides, shown, gitCalls, place };
}

describe('GitAccess', () => {
  it.each([
    ['nothing bound', null, NOT_BOUND],
    ['another machine', handle({ ...LINUX, host: 'm1' }, { status: 'inserted' }, []), OTHER_TERMINAL_MACHINE],
    ['busy', handle(LINUX, { status: 'rejected', reason: 'busy' }, []), TERMINAL_BUSY],
    ['unsafe input', handle(LINUX, { status: 'rejected', reason: 'unsafe-input' }, []), NOT_TAKEN],
    ['stale context', handle(LINUX, { status: 'rejected', reason: 'stale-context' }, []), NOT_TAKEN],
  ])('refuses "To terminal" when %s', async (_name, bound, text) => {
    const { a, shown } = access({ bound });
    expect(await a.insert('ssh -T git@forge.test', LINUX)).toBe(text);
    expect(shown).toEqual([]);
  });

  it('types the command without a line end and shows that terminal', async () => {
    const typed: string[] = [];
    const { a, shown } = access({ bound: handle(LINUX, { status: 'inserted' }, typed) });
    expect(await a.insert('ssh -T git@forge.test', LINUX)).toBeNull();
    expect(typed).toEqual(['ssh -T git@forge.test']);
    expect(shown).toEqual(['t1']);
  });

  it('opens no guide for a refused host or without a shell context', async () => {
    const { a, guides, place } = access();
    expect(await a.open('git@$(touch pwned):r', place())).toBe(false);
    expect(await a.open('git@forge.test:me/r.git', place(null))).toBe(false);
    expect(guides).toEqual([]);
  });

  it('builds the situation with the helpers of the origin, the machine and the stored choice', async () => {
    const choices = memoryChoices({ 'git.corp': 'gitlab' });
    const { a, guides, gitCalls, place } = access({ choices, origin: 'https://git.corp' });
    await a.open('https://git.corp/r.git', place({ ...LINUX, host: 'm2' }, ' glab auth git-credential \n\n'));
    expect(gitCalls).toEqual([['config', '--no-includes', '--get-urlmatch', 'credential.helper', 'https://git.corp']]);
    const [{ title, data }] = guides;
    expect(title).toBe('Access to git.corp');
    expect(data.situation).toEqual({
      host: 'git.corp',
      origin: 'https://git.corp',
      provider: 'gitlab',
      platform: 'linux',
      ssh: false,
      helpers: ['glab auth git-credential'],
      machine: 'the other machine',
    });
    expect(data.askProvider).toBe(true);
    data.chooseProvider('codeberg');
    expect(choices.items).toEqual({ 'git.corp': 'codeberg' });
  });
});

describe('GitRunAnswers', () => {
  function answers(result: unknown, closeFirst = false) {
    const asked: { title: string; data: CredentialDialogData }[] = [];
    const { a, guides, place } = access();
    const runAnswers = new GitRunAnswers({
      access: a,
      chosenProviders: () => ({}),
      askCredential: async (title, data) => {
        asked.push({ title, data });
        if (closeFirst) controller.abort();
        return result as never;
      },
      askPrompt: async (data) => (data.confirm ? 'yes' : (result as string)),
    });
    const controller = new AbortController();
    return { runAnswers, asked, guides, place, controller };
  }

  it('asks with the host and port, marks the rejected origin and passes a typed login through', async () => {
    const typed = { kind: 'typed', username: 'me', password: 'pw', remember: false };
    const { runAnswers, asked, place, controller } = answers(typed);
    const run = runAnswers.forRun(place(), 'http://127.0.0.1:8080');
    expect(
      await run.answers.credential({ origin: 'http://127.0.0.1:8080', username: 'me' }, controller.signal),
    ).toEqual(typed);
    expect(asked[0].title).toBe('Sign in to 127.0.0.1:8080');
    expect(asked[0].data).toMatchObject({
      rejected: true,
      label: 'Other',
      provider: null,
      token: null,
      tokenPage: null,
      username: 'me',
    });
    expect([run.asked(), run.refused()]).toEqual([true, false]);
    run.answers.credentialRejected('http://127.0.0.1:8080');
    expect(run.rejectedFor()).toBe('http://127.0.0.1:8080');
  });

  it('gives GitHub its sign-in and token hint', async () => {
    const { runAnswers, asked, place, controller } = answers({ kind: 'signed_in' });
    const run = runAnswers.forRun(place(), null);
    expect(await run.answers.credential({ origin: 'https://github.com', username: null }, controller.signal)).toEqual({
      kind: 'signed_in',
    });
    expect(asked[0].data.provider?.scopes).toEqual(['repo', 'workflow']);
    expect(asked[0].data.token).toMatch(/^GitHub does not accept/);
    expect(asked[0].data.rejected).toBe(false);
  });

  it.each([
    ['"other", which opens the guide', 'other', 1],
    ['no result', undefined, 0],
  ])('answers nothing and counts the run refused for %s', async (_name, result, guideCount) => {
    const { runAnswers, guides, place, controller } = answers(result);
    const run = runAnswers.forRun(place(), null);
    expect(
      await run.answers.credential({ origin: 'http://127.0.0.1:9', username: null }, controller.signal),
    ).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    expect(run.refused()).toBe(true);
    expect(guides.map((g) => g.title)).toEqual(guideCount ? ['Access to 127.0.0.1:9'] : []);
  });

  it('answers nothing for a withdrawn question, and classifies prompts', async () => {
    const { runAnswers, place, controller } = answers(
      { kind: 'typed', username: 'u', password: 'p', remember: true },
      true,
    );
    const run = runAnswers.forRun(place(), null);
    expect(await run.answers.credential({ origin: 'https://x.test' }, controller.signal)).toBeNull();
    expect(run.refused()).toBe(false);
    const fresh = answers('secret');
    const prompts = fresh.runAnswers.forRun(fresh.place(), null).answers.prompt;
    expect(await prompts('Continue connecting (yes/no/[fingerprint])? ', fresh.controller.signal)).toBe('yes');
    expect(await prompts('Passphrase: ', fresh.controller.signal)).toBe('secret');
  });
});
