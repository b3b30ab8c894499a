/// <reference types="node" />
// The providers with a Node-side runner that runs real programs (git in a temporary repository)
// and a session file system over a temporary folder, driven through the spec-command engine.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createPathAdapter } from '../../shell-integration/path-adapters';
import type { ShellContext } from '../../shell-integration/shell-context';
import type { QueryContext } from '../suggest/history-suggestions';
import {
  CommandListProvider,
  FilesystemProvider,
  NpmScriptsProvider,
  ShortCache,
  gitBranchesProvider,
} from './providers';
import { nodeFiles, nodeRunner } from './testdata/node-session';
import { ProviderIssue, SpecCommandSuggestor } from './spec-engine';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
let dir: string;

const runner = nodeRunner;
const files = nodeFiles;

const ctx = (before: string, cwd = dir): QueryContext => ({
  mode: 'command',
  beforeCursor: before,
  inputText: before,
  cursorIndex: before.length,
  cwd,
  shellContext: bash,
  terminalId: 't1',
  query: before.trim(),
  replaceStart: 0,
  replaceEnd: before.length,
});

const SPECS: Record<string, unknown> = {
  '/command-specs/manifest.json': [
    { name: 'cd', file: 'cd.json' },
    { name: 'cat', file: 'cat.json' },
    { name: 'git', file: 'git.json' },
    { name: 'npm', file: 'npm.json' },
    { name: 'tool', file: 'tool.json' },
  ],
  '/command-specs/commands/cd.json': {
    name: 'cd',
    args: { name: 'directory' },
    providers: [
      {
        providerId: 'filesystem',
        params: { kinds: ['directory'], appendSlashToDirectories: true, continueSuggestions: true },
      },
    ],
  },
  '/command-specs/commands/cat.json': {
    name: 'cat',
    args: { name: 'file' },
    providers: [{ providerId: 'filesystem', params: { appendSlashToDirectories: true, continueSuggestions: true } }],
  },
  '/command-specs/commands/git.json': {
    name: 'git',
    subcommands: [
      { name: 'checkout', args: { name: 'branch' }, providers: [{ providerId: 'git-branches', source: 'git-branch' }] },
    ],
  },
  '/command-specs/commands/npm.json': {
    name: 'npm',
    subcommands: [{ name: 'run', args: { name: 'script' }, providers: [{ providerId: 'npm-scripts' }] }],
  },
  '/command-specs/commands/tool.json': {
    name: 'tool',
    subcommands: [
      {
        name: 'fail',
        args: {},
        providers: [{ providerId: 'command-list', params: { program: 'sh', args: ['-c', 'echo boom >&2; exit 1'] } }],
      },
      {
        name: 'slow',
        args: {},
        providers: [{ providerId: 'command-list', params: { program: 'sleep', args: ['2'] } }],
      },
      {
        name: 'list',
        args: {},
        providers: [
          {
            providerId: 'command-list',
            params: {
              program: 'printf',
              args: ['ref/alpha\\tfirst\\nref/beta\\tsecond\\n\\nref/\\tnone\\n'],
              labelField: 0,
              descriptionField: 1,
              stripLabelPrefix: 'ref/',
            },
          },
        ],
      },
    ],
  },
};

function engine() {
  const issues: ProviderIssue[] = [];
  const adapterFor = (c: ShellContext) => createPathAdapter(c);
  const e = new SpecCommandSuggestor({
    fetchJson: async (p) => {
      if (!(p in SPECS)) throw new Error('404');
      return SPECS[p];
    },
    providers: {
      'git-branches': gitBranchesProvider(runner, adapterFor),
      'command-list': new CommandListProvider(runner, adapterFor),
      'npm-scripts': new NpmScriptsProvider(files),
      filesystem: new FilesystemProvider(files, adapterFor),
    },
    timeoutMs: () => 400,
    reportIssue: (i) => void issues.push(i),
  });
  return { e, issues };
}

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'zelto-specs-'));
  const git = (...a: string[]) =>
    execFileSync('git', a, { cwd: dir, env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null' } });
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=t', '-c', 'user.email=t@e', 'commit', '-q', '--allow-empty', '-m', 'one');
  git('branch', 'feature/login');
  git('branch', 'bugfix');
  writeFileSync(join(dir, 'package.json'), '\uFEFF{"scripts": {"test": "x", "build": "y", "lint": "z"}}');
});

afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe('providers through the engine', () => {
  it('"git checkout " offers the repository\'s branches with source "git-branch", by name', async () => {
    const out = await engine().e.suggest(ctx('git checkout '));
    expect(out.map((s) => [s.label, s.source, s.description, s.score])).toEqual([
      ['bugfix', 'git-branch', 'git branch', 145],
      ['feature/login', 'git-branch', 'git branch', 145],
      ['main', 'git-branch', 'git branch', 145],
    ]);
    expect((await engine().e.suggest(ctx('git checkout log'))).map((s) => [s.label, s.score])).toEqual([
      ['feature/login', 90],
    ]);
  });

  it('a program exiting 1 gives the exact failure text; one past the limit gives nothing and no report', async () => {
    const { e, issues } = engine();
    expect(await e.suggest(ctx('tool fail '))).toEqual([]);
    expect(await e.suggest(ctx('tool slow '))).toEqual([]);
    expect(issues).toEqual([
      {
        providerId: 'command-list',
        suggestorId: 'spec-command',
        command: 'tool',
        message: `Command provider "sh -c echo boom >&2; exit 1" failed in "${dir}" with exit code 1: boom`,
      },
    ]);
  });

  it('tab-separated fields give label and description, the prefix stripped and empty labels skipped', async () => {
    const out = await engine().e.suggest(ctx('tool list '));
    expect(out.map((s) => [s.label, s.description])).toEqual([
      ['alpha', 'first'],
      ['beta', 'second'],
    ]);
  });

  it('a package.json with a byte-order mark gives its scripts in order; an oversized one nothing', async () => {
    expect((await engine().e.suggest(ctx('npm run '))).map((s) => s.label)).toEqual(['test', 'build', 'lint']);
    const big = mkdtempSync(join(tmpdir(), 'zelto-specs-big-'));
    try {
      writeFileSync(join(big, 'package.json'), `{"scripts": {"a": "b"}, "pad": "${'x'.repeat(1024 * 1024)}"}`);
      expect(await engine().e.suggest(ctx('npm run ', big))).toEqual([]);
    } finally {
      rmSync(big, { recursive: true, force: true });
    }
  });
});

describe('file listings', () => {
  let tree: string;
  beforeAll(() => {
    tree = mkdtempSync(join(tmpdir(), 'zelto-specs-tree-'));
    for (const d of ['sub', 'my dir', '.hidden', 'Apps', 'bad\u0007name']) mkdirSync(join(tree, d));
    writeFileSync(join(tree, 'notes.txt'), '');
    writeFileSync(join(tree, 'sub', 'a b.txt'), '');
  });
  afterAll(() => rmSync(tree, { recursive: true, force: true }));

  const cd = (before: string, cwd: string, shellContext: ShellContext): QueryContext => {
    const fragment = before.replace(/^cd\s*/, '');
    return { ...ctx(before, cwd), mode: 'cd', shellContext, fragment, replaceStart: before.length - fragment.length };
  };

  it('a PowerShell "cd ..\\" lists the parent\'s folders, blanks escaped by backticks, the current one left out', async () => {
    const ps: ShellContext = { shellType: 'PowerShell', backendOs: 'linux' };
    const out = await engine().e.suggest(cd('cd ..\\', join(tree, 'sub'), ps));
    expect(out.map((s) => [s.label, s.insertText, s.completionBehavior])).toEqual([
      ['..\\Apps\\', '..\\Apps\\', 'continue'],
      ['..\\my dir\\', '..\\my` dir\\', 'continue'],
      ['..\\.hidden\\', '..\\.hidden\\', 'continue'],
    ]);
    expect(out[1]).toMatchObject({ selectedPath: join(tree, 'my dir'), replaceStart: 3, source: 'filesystem' });
  });

  it('picking a directory continues, a file ends; the prefix narrows the listing', async () => {
    const out = await engine().e.suggest(ctx('cat ', tree));
    expect(out.map((s) => [s.label, s.insertText, s.completionBehavior])).toEqual([
      ['Apps/', 'Apps/', 'continue'],
      ['my dir/', 'my\\ dir/', 'continue'],
      ['notes.txt', 'notes.txt', 'final'],
      ['sub/', 'sub/', 'continue'],
      ['.hidden/', '.hidden/', 'continue'],
    ]);
    expect((await engine().e.suggest(ctx('cat sub/a', tree))).map((s) => [s.label, s.insertText])).toEqual([
      ['sub/a b.txt', 'sub/a\\ b.txt'],
    ]);
  });
});

describe('short cache', () => {
  it('expires after its time and keeps at most 32 keys, dropping the oldest', () => {
    let now = 0;
    const c = new ShortCache<number>(800, () => now);
    for (let i = 0; i < 33; i++) c.set(`k${i}`, i);
    expect([c.get('k0'), c.get('k1'), c.get('k32')]).toEqual([undefined, 1, 32]);
    now = 799;
    expect(c.get('k5')).toBe(5);
    now = 800;
    expect(c.get('k5')).toBeUndefined();
  });
});
