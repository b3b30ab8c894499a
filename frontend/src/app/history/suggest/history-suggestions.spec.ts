/// <reference types="node" />
// The history suggestions: scoring tables over fixed rows, the signature learner, grouping and
// highlighting, and the whole path from recorded commands through a grouped pick to a learned
// pattern over a real SQLite file.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { SqliteDatabase } from '../../ports/testing/sqlite-database';
import { createPathAdapter } from '../../shell-integration/path-adapters';
import type { ShellContext } from '../../shell-integration/shell-context';
import { CORE_MIGRATIONS } from '../../workspaces/migrations/app-migrations';
import { MigrationService } from '../../ground/migration-list';
import { CommandRecorder } from '../command-recorder';
import type { CommandRow, DirectoryRow, PatternRow } from '../session-command-log';
import {
  HistoryCommandProvider,
  HistoryDirectoryProvider,
  HistoryPatternProvider,
  HistoryQueries,
  QueryContext,
  Suggestion,
  apply,
  collapse,
  patternSuggestion,
  recordPick,
  isHistorySource,
} from './history-suggestions';
import { matchScore } from './scoring';
import { learnSignature, tokenize } from './signature';

const NOW = 1_700_000_000_000;
const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

const row = (command: string, over: Partial<CommandRow> = {}): CommandRow => ({
  command,
  execCount: 1,
  selectCount: 0,
  lastExecAt: NOW - 60_000,
  lastSelectAt: 0,
  cwdExecCount: 0,
  cwdSelectCount: 0,
  cwdLastExecAt: 0,
  cwdLastSelectAt: 0,
  transitionCount: 0,
  transitionTotal: 0,
  lastTransitionAt: 0,
  ...over,
});

const commandCtx = (input: string, cwd = '/home/u/repo', shellContext = bash): QueryContext => ({
  mode: 'command',
  beforeCursor: input,
  inputText: input,
  cursorIndex: input.length,
  cwd,
  shellContext,
  terminalId: 't1',
  query: input.trim(),
  replaceStart: 0,
  replaceEnd: input.length,
});

const cdCtx = (input: string, cwd: string, shellContext = bash): QueryContext => {
  const fragment = input.replace(/^cd\s*/, '');
  return {
    mode: 'cd',
    beforeCursor: input,
    inputText: input,
    cursorIndex: input.length,
    cwd,
    shellContext,
    terminalId: 't1',
    fragment,
    replaceStart: input.length - fragment.length,
    replaceEnd: input.length,
  };
};

/** Answers fixed rows and records what each query was asked. */
function queries(data: { commands?: CommandRow[]; patterns?: PatternRow[]; directories?: DirectoryRow[] }) {
  const asked: unknown[][] = [];
  const q: HistoryQueries = {
    searchCommands: async (...a) => (asked.push(['commands', ...a]), data.commands ?? []),
    searchCommandPatterns: async (...a) => (asked.push(['patterns', ...a]), data.patterns ?? []),
    searchDirectories: async (...a) => (asked.push(['directories', ...a]), data.directories ?? []),
  };
  return { q, asked };
}

describe('command suggestions', () => {
  it.each([
    ['ch', 'checkout', 1],
    ['heck', 'checkout', 0.7],
    ['cht', 'checkout', 0.5],
    ['xz', 'checkout', 0],
    ['', 'checkout', 0],
  ])('a token %j against %j matches %d', (token, word, expected) => {
    expect(matchScore(token, word)).toBe(expected);
  });

  it('"git ch" ranks "git checkout main" first, drops "gh issue list" and a command typed in full', async () => {
    const { q, asked } = queries({
      commands: [
        row('gh issue list', { execCount: 9 }),
        row('git fetch', { execCount: 9 }),
        row('git checkout main'),
        row('git ch'),
      ],
    });
    const out = await new HistoryCommandProvider(q, () => NOW).suggest(commandCtx('git ch'));
    expect(asked).toEqual([['commands', 'git', '/home/u/repo', 250]]);
    // "ch" starts "checkout" but is only contained in "fetch"; "gh" holds no "git"
    expect(out.map((s) => s.label)).toEqual(['git checkout main', 'git fetch']);
    expect(out[0]).toMatchObject({
      insertText: 'git checkout main',
      source: 'history-cmd',
      description: 'executed elsewhere on this computer',
      replaceStart: 0,
      replaceEnd: 6,
      selectedCommand: 'git checkout main',
    });
  });

  it('a command that ran here outranks the same one run elsewhere and is marked local', async () => {
    const { q } = queries({
      commands: [
        row('make test', { execCount: 5 }),
        row('make build', { execCount: 1, cwdExecCount: 1, cwdLastExecAt: NOW - 1000 }),
      ],
    });
    const out = await new HistoryCommandProvider(q, () => NOW).suggest(commandCtx('make'));
    expect(out.map((s) => [s.label, s.source, s.description])).toEqual([
      ['make build', 'history-cmd-local', 'executed in current directory'],
      ['make test', 'history-cmd', 'executed elsewhere on this computer'],
    ]);
  });

  it('with nothing typed rows rank by picks here, then picks, executions here and executions', async () => {
    const { q, asked } = queries({
      commands: [
        row('ls', { execCount: 30 }),
        row('htop', { selectCount: 2 }),
        row('npm test', { cwdSelectCount: 1, selectCount: 1 }),
      ],
    });
    const out = await new HistoryCommandProvider(q, () => NOW).suggest(commandCtx(''));
    expect(asked[0]).toEqual(['commands', '', '/home/u/repo', 250]);
    expect(out.map((s) => s.label)).toEqual(['npm test', 'ls', 'htop']);
  });
});

describe('signatures', () => {
  it('tokenises at blanks outside quotes, quotes dropped and marked', () => {
    expect(tokenize(` git commit -m "fix \\"it\\" now" 'a b'`)).toEqual([
      { value: 'git', rawValue: 'git', wasQuoted: false },
      { value: 'commit', rawValue: 'commit', wasQuoted: false },
      { value: '-m', rawValue: '-m', wasQuoted: false },
      { value: 'fix "it" now', rawValue: '"fix \\"it\\" now"', wasQuoted: true },
      { value: 'a b', rawValue: "'a b'", wasQuoted: true },
    ]);
  });

  it.each([
    ['git checkout main', 'stable:git|stable:checkout|slot:0', 'git checkout {arg1}', ['main']],
    [
      'Docker run -it ubuntu bash',
      'stable:docker|stable:run|stable:-it|slot:0|slot:1',
      'Docker run -it {arg1} {arg2}',
      ['ubuntu', 'bash'],
    ],
    ['ssh user@host', 'stable:ssh|slot:0', 'ssh {arg1}', ['user@host']],
    ['cat ./notes.txt', 'stable:cat|slot:0', 'cat {arg1}', ['./notes.txt']],
    ['echo "hello"', 'stable:echo|slot:0', 'echo {arg1}', ['hello']],
    ['grep "a|b" file', 'stable:grep|slot:0|slot:1', 'grep {arg1} {arg2}', ['a|b', 'file']],
  ])('%j learns %j', (command, key, text, values) => {
    expect(learnSignature(command)).toMatchObject({ signatureKey: key, patternText: text, slotValues: values });
  });

  it.each([
    'ls | wc -l',
    'make && make install',
    'echo a > out',
    'sort < in x',
    'a ; b c',
    'f { x',
    'git status',
    'ls -la',
  ])('%j gives no pattern', (command) => {
    expect(learnSignature(command)).toBeNull();
  });
});

describe('grouping and highlighting', () => {
  const line = (label: string, score: number, source = 'history-cmd'): Suggestion => ({
    label,
    insertText: label,
    description: '',
    score,
    source,
    replaceStart: 0,
    replaceEnd: 6,
  });

  it('three "git checkout" lines give one template plus the two best lines; other suggestions stay', () => {
    const other = line('git checkout', 10, 'spec-sub');
    const out = collapse(
      [line('git checkout a', 50), line('git checkout b', 70), line('git checkout c', 60), line('ls', 20), other],
      'git ch',
    );
    expect(out.map((s) => [s.label, s.source, s.score])).toEqual([
      ['git checkout b', 'history-cmd', 70],
      ['git checkout {arg1}', 'history-collapse', 63],
      ['git checkout c', 'history-cmd', 60],
      ['ls', 'history-cmd', 20],
      ['git checkout', 'spec-sub', 10],
    ]);
    expect(out[1]).toMatchObject({
      insertText: 'git checkout ',
      description: 'Grouped commands — select to use as template',
      completionBehavior: 'continue',
      liveCollapsedFrom: ['git checkout a', 'git checkout b', 'git checkout c'],
      replaceStart: 0,
      replaceEnd: 6,
    });
  });

  it.each([
    ['two lines only', ['git checkout a', 'git checkout b'], 'git'],
    ['one value three times', ['git checkout a', 'git checkout a', 'git checkout a'], 'git'],
    ['a query word the prefix lacks', ['git checkout a', 'git checkout b', 'git checkout c'], 'git merge'],
  ])('no template with %s', (_name, labels, query) => {
    const out = collapse(
      labels.map((l, i) => line(l, 10 + i)),
      query,
    );
    expect(out.filter((s) => s.source === 'history-collapse')).toEqual([]);
  });

  it('ranges cover every occurrence of the input words, merged when they touch', () => {
    const ctx = commandCtx('git ch Out');
    const [s] = apply([line('git checkout gitout', 1)], ctx);
    expect(s!.matchRanges).toEqual([
      { start: 0, end: 3 },
      { start: 4, end: 6 },
      { start: 9, end: 12 },
      { start: 13, end: 19 },
    ]);
  });
});

describe('learned patterns', () => {
  const pattern = (over: Partial<PatternRow> = {}, slot: Partial<PatternRow['slots'][number]> = {}): PatternRow => ({
    signatureKey: 'stable:git|stable:checkout|slot:0',
    patternText: 'git checkout {arg1}',
    signatureParts: [{ value: 'git' }, { value: 'checkout' }, { slotIndex: 0 }],
    stableTokenCount: 2,
    nonOptionStableTokenCount: 2,
    variableSlotCount: 1,
    totalCount: 6,
    lastSeenAt: NOW - 1000,
    selectedCount: 2,
    slots: [{ slotIndex: 0, totalCount: 6, distinctValues: 3, topValue: 'main', topCount: 3, ...slot }],
    ...over,
  });

  it('a helpful pattern is offered as a template inserting its stable head', async () => {
    const { q, asked } = queries({ patterns: [pattern()] });
    const [s, ...rest] = await new HistoryPatternProvider(q, () => NOW).suggest(commandCtx('git ch'));
    expect(asked).toEqual([['patterns', 'git ch', 100]]);
    expect(rest).toEqual([]);
    expect(s).toMatchObject({
      label: 'git checkout {arg1}',
      insertText: 'git checkout ',
      description: 'Learned command pattern',
      source: 'history-pattern',
      selectedPatternSignature: 'stable:git|stable:checkout|slot:0',
      completionBehavior: 'continue',
    });
    expect(s!.score).toBeGreaterThanOrEqual(55);
  });

  it('a slot that nearly always holds one value shows that value', () => {
    const parts = [{ value: 'kubectl' }, { value: 'logs' }, { slotIndex: 0 }, { value: '-n' }, { slotIndex: 1 }];
    const s = patternSuggestion(
      pattern({
        signatureParts: parts,
        slots: [
          { slotIndex: 0, totalCount: 10, distinctValues: 4, topValue: 'api', topCount: 5 },
          { slotIndex: 1, totalCount: 10, distinctValues: 2, topValue: 'prod', topCount: 10 },
        ],
      }),
      commandCtx('kubectl'),
      NOW,
    );
    expect(s).toMatchObject({ label: 'kubectl logs {arg1} -n prod', insertText: 'kubectl logs ' });
  });

  it.each([
    ['never picked', { selectedCount: 0 }, {}],
    ['seen once', { totalCount: 1 }, {}],
    ['no slot that really varies', {}, { topCount: 6 }],
    ['one stable token', { signatureParts: [{ value: 'ssh' }, { slotIndex: 0 }] }, {}],
    ['only options stable', { signatureParts: [{ value: '-x' }, { value: '-y' }, { slotIndex: 0 }] }, {}],
    ['starting with a slot', { signatureParts: [{ slotIndex: 0 }, { value: 'git' }, { value: 'log' }] }, {}],
    [
      'not seen for months',
      { lastSeenAt: NOW - 200 * 86_400_000, selectedCount: 1, totalCount: 2 },
      { totalCount: 2, topCount: 1, distinctValues: 2 },
    ],
  ])('nothing when %s', (_name, over, slot) => {
    expect(patternSuggestion(pattern(over as Partial<PatternRow>, slot), commandCtx('git ch'), NOW)).toBeNull();
  });
});

describe('directory suggestions', () => {
  const dirRow = (path: string, over: Partial<DirectoryRow> = {}): DirectoryRow => ({
    path,
    basename: path.split('/').pop() || '/',
    visitCount: 3,
    selectCount: 0,
    lastVisitAt: NOW - 1000,
    lastSelectAt: 0,
    ...over,
  });

  it('never offers the current directory, "." or ".." and escapes what it inserts', async () => {
    const { q, asked } = queries({
      directories: [
        dirRow('/home/u/src/my app'),
        dirRow('/home/u/src/app'),
        dirRow('/home/u/src'),
        dirRow('/home/u'),
        dirRow('/'),
        dirRow('/home/u/src/app/lib', { visitCount: 20 }),
      ],
    });
    const provider = new HistoryDirectoryProvider(q, () => NOW);
    const ctx = cdCtx('cd ', '/home/u/src/app');
    expect(provider.matches(ctx)).toBe(true);
    const out = await provider.suggest(ctx);
    expect(asked).toEqual([['directories', '', 100]]);
    expect(out.map((s) => [s.label, s.insertText, s.selectedPath])).toEqual([
      ['lib/', 'lib/', '/home/u/src/app/lib'],
      ['../my app/', '../my\\ app/', '/home/u/src/my app'],
    ]);
    expect(out[0]).toMatchObject({
      source: 'history-dir',
      completionBehavior: 'continue',
      replaceStart: 3,
      replaceEnd: 3,
    });
  });

  it('a fragment word missing from every part of a path drops it; the best match leads', async () => {
    const { q } = queries({ directories: [dirRow('/srv/data'), dirRow('/srv/web/static'), dirRow('/opt/stuff')] });
    const out = await new HistoryDirectoryProvider(q, () => NOW).suggest(cdCtx('cd st', '/home/u'));
    expect(out.map((s) => s.selectedPath)).toEqual(['/srv/web/static', '/opt/stuff']);
  });

  it('PowerShell labels use backslashes and insert with backtick escapes', async () => {
    const ps: ShellContext = { shellType: 'PowerShell', backendOs: 'linux' };
    const { q } = queries({ directories: [dirRow('/w/Program Files')] });
    const [s] = await new HistoryDirectoryProvider(q, () => NOW).suggest(cdCtx('cd Pro', '/w/x', ps));
    expect(s).toMatchObject({ label: '..\\Program Files\\', insertText: '..\\Program` Files\\' });
  });
});

describe('over the real history', () => {
  let dir: string | undefined;
  afterEach(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
    dir = undefined;
  });

  it('a grouped pick teaches the pattern, which is then offered as a learned pattern', async () => {
    dir = mkdtempSync(join(tmpdir(), 'zelto-suggest-'));
    const database = new SqliteDatabase(join(dir, 'zelto-v2.db'));
    try {
      await new MigrationService(database.port).openDatabase(CORE_MIGRATIONS, false, null);
      let now = NOW;
      const r = new CommandRecorder({ database, databaseReady: Promise.resolve(), config: () => ({}), now: () => now });
      r.initialize(bash, createPathAdapter(bash), 't1');
      const settle = async () => {
        for (let i = 0; i < 50; i++) await new Promise((res) => setImmediate(res));
      };
      await settle();
      for (const c of ['git checkout a', 'git checkout b', 'git checkout c', 'git checkout b']) {
        now += 1000;
        r.onCommandExecuted({ command: c, duration: 5, directory: '/tmp', returnCode: 0, commandExists: true });
      }
      await settle();
      const log = r.log!;
      const ctx = commandCtx('git ch', '/tmp');
      const lines = await new HistoryCommandProvider(log, () => now).suggest(ctx);
      const grouped = collapse(lines, ctx.query!);
      const template = grouped.find((s) => s.source === 'history-collapse')!;
      expect(template).toMatchObject({ label: 'git checkout {arg1}', insertText: 'git checkout ' });
      // "a" scores lowest (one run, the oldest, no transition into it): it is folded away
      expect(
        grouped
          .filter((s) => s.source.startsWith('history-cmd'))
          .map((s) => s.label)
          .sort(),
      ).toEqual(['git checkout b', 'git checkout c']);
      expect(await new HistoryPatternProvider(log, () => now).suggest(ctx)).toEqual([]);

      // the pattern needs two sightings: pick the template twice
      recordPick(template, ctx, log);
      recordPick(template, ctx, log);
      await settle();
      const [learned] = await new HistoryPatternProvider(log, () => now).suggest(ctx);
      expect(learned).toMatchObject({
        label: 'git checkout {arg1}',
        source: 'history-pattern',
        selectedPatternSignature: 'stable:git|stable:checkout|slot:0',
      });

      recordPick(lines[0]!, ctx, log);
      await settle();
      expect((await log.searchCommands('git', '/tmp')).find((c) => c.command === lines[0]!.label)).toMatchObject({
        cwdSelectCount: 1,
      });
    } finally {
      database.close();
    }
  });
});

describe('history sources', () => {
  it.each([
    ['history-cmd', true],
    ['history-cmd-local', true],
    // a merged suggestion names its sources joined by " + "
    ['git-branch + history-cmd', true],
    ['git-branch + spec-sub', false],
    ['spec-opt', false],
  ])('%s counts as history: %s', (source, want) => {
    expect(isHistorySource(source)).toBe(want);
  });
});
