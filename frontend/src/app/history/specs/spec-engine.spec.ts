/// <reference types="node" />
// The "spec-command" suggestor over small completion-spec fixtures and the program's own file:
// tokens, the walk with pending values, candidates and scores, bindings and their providers.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ShellType } from '../../ports/pty.port';
import type { ShellContext } from '../../shell-integration/shell-context';
import type { QueryContext } from '../suggest/history-suggestions';
import {
  ArgumentProvider,
  ProviderIssue,
  ProviderRequest,
  SpecCommandSuggestor,
  tokenizeCommandLine,
  whenHolds,
} from './spec-engine';

const ZELTO = JSON.parse(readFileSync(join(__dirname, '../../../../command-specs/zelto.json'), 'utf8')) as unknown;
const GIT = {
  name: 'git',
  description: 'The stupid content tracker',
  options: [
    { name: ['-C'], args: { name: 'path' } },
    { name: ['--version', '-v'], description: 'Print the version' },
  ],
  subcommands: [
    {
      name: 'switch',
      description: 'Switch branches',
      args: { name: 'branch' },
      providers: [{ providerId: 'branches', source: 'git-branch' }],
    },
    {
      name: ['checkout', 'co'],
      description: 'Switch branches or restore files',
      args: { name: 'branch' },
      providers: [{ providerId: 'branches', source: 'git-branch' }, { providerId: 'broken' }, { providerId: 'slow' }],
    },
    { name: 'status', description: 'Show the working tree status' },
  ],
};

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const ctx = (before: string, shellContext = bash): QueryContext => ({
  mode: 'command',
  beforeCursor: before,
  inputText: before,
  cursorIndex: before.length,
  cwd: '/r',
  shellContext,
  terminalId: 't1',
  query: before.trim(),
  replaceStart: 0,
  replaceEnd: before.length,
});

function engine(over: { providers?: Record<string, ArgumentProvider>; files?: Record<string, unknown> } = {}) {
  const fetched: string[] = [];
  const issues: ProviderIssue[] = [];
  const requests: ProviderRequest[] = [];
  const files: Record<string, unknown> = {
    '/command-specs/manifest.json': [
      { name: 'zelto', file: 'zelto.json', description: 'Zelto CLI' },
      { name: 'git', file: 'git.json' },
      { name: 'digit', file: 'missing.json' },
      { name: 'dir', file: 'dir.json', shells: ['PowerShell'] },
      { name: '', file: 'x.json' },
    ],
    '/command-specs/commands/zelto.json': ZELTO,
    '/command-specs/commands/git.json': GIT,
    ...over.files,
  };
  const providers: Record<string, ArgumentProvider> = {
    branches: { suggest: async (r) => (requests.push(r), [{ label: 'main' }, { label: 'feature/x' }, { label: ' ' }]) },
    broken: {
      suggest: async () => {
        throw new Error('Command provider "git tag" failed in "/r" with exit code 1: no');
      },
    },
    slow: { suggest: () => new Promise((res) => setTimeout(() => res([{ label: 'late' }]), 200)) },
    ...over.providers,
  };
  const e = new SpecCommandSuggestor({
    fetchJson: async (p) => {
      fetched.push(p);
      await new Promise((r) => setTimeout(r, 1));
      if (!(p in files)) throw new Error(`404 ${p}`);
      return files[p];
    },
    providers,
    timeoutMs: () => 30,
    reportIssue: (i) => void issues.push(i),
  });
  return { e, fetched, issues, requests };
}

const labels = (xs: { label: string; score: number; source: string }[]) => xs.map((x) => [x.label, x.score, x.source]);

describe('tokens', () => {
  it.each<[string, ShellType, [string, number, number][]]>([
    [
      'git  commit -m "a b"',
      'Bash',
      [
        ['git', 0, 3],
        ['commit', 5, 11],
        ['-m', 12, 14],
        ['a b', 15, 20],
      ],
    ],
    [
      'cd my\\ dir x',
      'Bash',
      [
        ['cd', 0, 2],
        ['my dir', 3, 10],
        ['x', 11, 12],
      ],
    ],
    [
      "cd 'it''s'",
      'Bash',
      [
        ['cd', 0, 2],
        ['its', 3, 10],
      ],
    ],
    [
      'cd ..\\Program` Files',
      'PowerShell',
      [
        ['cd', 0, 2],
        ['..\\Program Files', 3, 20],
      ],
    ],
  ])('%j (%s)', (text, shell, expected) => {
    expect(tokenizeCommandLine(text, shell).map((t) => [t.value, t.start, t.end])).toEqual(expected);
  });
});

describe('spec-command', () => {
  it('command names: 135 for a prefix, 70 when contained, shells respected, the manifest read once', async () => {
    const { e, fetched } = engine();
    expect(labels(await e.suggest(ctx('gi')))).toEqual([
      ['git', 135, 'spec-cmd'],
      ['digit', 70, 'spec-cmd'],
    ]);
    expect((await e.suggest(ctx('zel')))[0]).toMatchObject({
      label: 'zelto',
      description: 'Zelto CLI',
      replaceStart: 0,
      replaceEnd: 3,
    });
    expect((await e.suggest(ctx('di', { shellType: 'PowerShell', backendOs: 'linux' }))).map((s) => s.label)).toEqual([
      'digit',
      'dir',
    ]);
    expect(fetched).toEqual(['/command-specs/manifest.json']);
  });

  it('"git sw" offers "switch" at 45 + 90; a contained name scores 45 + 35; typed subcommands are not offered', async () => {
    const { e } = engine();
    expect(labels(await e.suggest(ctx('git sw')))).toEqual([['switch', 135, 'spec-sub']]);
    expect((await e.suggest(ctx('git sw')))[0]).toMatchObject({
      replaceStart: 4,
      replaceEnd: 6,
      description: 'Switch branches',
    });
    expect(labels(await e.suggest(ctx('git tat')))).toEqual([['status', 80, 'spec-sub']]);
    // the shown name of an element with several is the first that starts with the typed text
    expect(labels(await e.suggest(ctx('git -')))).toEqual([
      ['-C', 128, 'spec-opt'],
      ['--version', 128, 'spec-opt'],
    ]);
    expect(labels(await e.suggest(ctx('git -v')))).toEqual([['-v', 128, 'spec-opt']]);
  });

  it('a pending value takes the next token; repeatable options stay offered, others not once used', async () => {
    const { e } = engine();
    expect(await e.suggest(ctx('zelto --set '))).toEqual([]);
    const afterSet = (await e.suggest(ctx('zelto --set a=1 '))).map((s) => s.label);
    expect(afterSet).toEqual(expect.arrayContaining(['--set', '--config', 'run', 'action', 'config']));
    const afterConfig = (await e.suggest(ctx('zelto --config /x --'))).map((s) => s.label);
    expect(afterConfig).toEqual(['--set']);
    expect((await e.suggest(ctx('zelto config show -'))).map((s) => s.label).sort()).toEqual([
      '--config',
      '--defaults',
      '--set',
    ]);
    // a subcommand's pending value is offered options only
    expect((await e.suggest(ctx('zelto config get '))).map((s) => s.label).sort()).toEqual(['--config', '--set']);
    expect((await e.suggest(ctx('zelto config get k '))).map((s) => s.label)).not.toContain('get');
  });

  it('a pending value with providers gives only their items; a failure is reported, a time-out is silent', async () => {
    const { e, issues, requests } = engine();
    const out = await e.suggest(ctx('git checkout '));
    expect(labels(out)).toEqual([
      ['main', 145, 'git-branch'],
      ['feature/x', 145, 'git-branch'],
    ]);
    expect(out[0]).toMatchObject({ replaceStart: 13, replaceEnd: 13, insertText: 'main' });
    expect(issues).toEqual([
      {
        providerId: 'broken',
        suggestorId: 'spec-command',
        command: 'git',
        message: 'Command provider "git tag" failed in "/r" with exit code 1: no',
      },
    ]);
    expect(requests[0]).toMatchObject({ command: 'git', args: ['checkout', ''], timeoutMs: 30 });
    expect(labels(await e.suggest(ctx('git co ma')))).toEqual([['main', 145, 'git-branch']]);
  });

  it('one fetch per completion spec for concurrent requests; a missing or nameless one gives nothing', async () => {
    const { e, fetched } = engine({ files: { '/command-specs/commands/git.json': { ...GIT, name: ' ' } } });
    const { e: ok, fetched: okFetched } = engine();
    await Promise.all([ok.suggest(ctx('git s')), ok.suggest(ctx('git st')), ok.suggest(ctx('git c'))]);
    expect(okFetched.filter((f) => f.endsWith('git.json'))).toHaveLength(1);
    expect(await e.suggest(ctx('git s'))).toEqual([]);
    expect(await e.suggest(ctx('digit x'))).toEqual([]);
    expect(fetched.filter((f) => f.endsWith('missing.json'))).toHaveLength(1);
  });
});

describe('binding conditions', () => {
  it.each([
    [{}, ['push', ''], 'push ', true],
    [{ minArgs: 2 }, ['push'], 'push', false],
    [{ maxArgs: 1 }, ['push', 'origin', ''], 'push origin ', false],
    [{ firstArgIn: ['PUSH', 'pull'] }, ['push', ''], 'push ', true],
    [{ firstArgIn: ['pull'] }, ['push', ''], 'push ', false],
    [{ argsRegex: '^push\\s+\\S+\\s+$' }, ['push', 'origin', ''], 'PUSH origin ', true],
    [{ argsRegex: '^push\\s+$' }, ['push', 'origin', ''], 'push origin ', false],
  ])('%j over %j', (when, args, after, expected) => {
    expect(whenHolds({ providerId: 'p', when }, args, after)).toBe(expected);
  });
});
