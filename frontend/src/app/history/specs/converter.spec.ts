/// <reference types="node" />
// The build-time converter over a fixture collection shaped like the public one (compiled modules
// with generators, templates, links and versions), with the real binding table and the program's
// own specification; the translation of the collection's generators into command-list bindings;
// then the engine on the converted files, with real git in a temporary repository and linked files
// fetched as the walk reaches them, and the build check on folders that break each of its rules.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  applyBinding,
  checkCommandSpecs,
  convertCollection,
  convertElement,
  generatorBinding,
  writeOutput,
  type BindingEntry,
  type ConvertStats,
} from '../../../../../tools/convert_command_specs.mjs';
import { createPathAdapter } from '../../shell-integration/path-adapters';
import type { ShellContext } from '../../shell-integration/shell-context';
import type { QueryContext } from '../suggest/history-suggestions';
import { createSpecCommandSuggestor } from './spec-command';
import type { ProviderIssue } from './spec-engine';
import { nodeFiles, nodeRunner } from './testdata/node-session';

const specsDir = join(__dirname, '../../../../command-specs');
const collectionDir = join(__dirname, 'testdata/collection');
const bindings = JSON.parse(readFileSync(join(specsDir, 'bindings.json'), 'utf8')) as BindingEntry[];
const ownSpec = JSON.parse(readFileSync(join(specsDir, 'zelto.json'), 'utf8'));
const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

let out: string;
let repo: string;
let warnings: string[];
let firstWrite: { written: number; removed: number };
let stats: ConvertStats;

const read = (rel: string) => JSON.parse(readFileSync(join(out, rel), 'utf8'));

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'zelto-converted-'));
  repo = mkdtempSync(join(tmpdir(), 'zelto-converted-repo-'));
  warnings = [];
  const converted = await convertCollection({ collectionDir, ownSpec, bindings, warn: (m) => warnings.push(m) });
  firstWrite = await writeOutput(out, converted.files);
  stats = converted.stats;
  const git = (...a: string[]) =>
    execFileSync('git', a, { cwd: repo, env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null' } });
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=t', '-c', 'user.email=t@e', 'commit', '-q', '--allow-empty', '-m', 'one');
  git('branch', 'topic');
  git('tag', 'v1.0');
  git('remote', 'add', 'upstream', 'https://example.invalid/r.git');
  mkdirSync(join(repo, 'src'));
  writeFileSync(join(repo, 'notes.txt'), '');
});

afterAll(() => {
  rmSync(out, { recursive: true, force: true });
  rmSync(repo, { recursive: true, force: true });
});

describe('converting the collection', () => {
  it('lists the own command first, then the top-level commands that load; links and versions are not listed', () => {
    expect(read('manifest.json')).toEqual([
      { name: 'zelto', file: 'zelto.json', description: 'Zelto CLI' },
      { name: 'aws', file: 'aws.json' },
      { name: 'cat', file: 'cat.json' },
      { name: 'cd', file: 'cd.json' },
      { name: 'git', file: 'git.json' },
      { name: 'npm', file: 'npm.json' },
      { name: 'tool', file: 'tool.json' },
    ]);
    expect(warnings).toEqual([expect.stringContaining('broken: not loaded (this module fails to load)')]);
    expect(
      checkCommandSpecs(out, { topLevel: new Set(['zelto', 'aws', 'broken', 'cat', 'cd', 'git', 'npm', 'tool']) }),
    ).toEqual([]);
  });

  it("keeps the read fields only, turns templates into file-system bindings and adds the table's providers", () => {
    const git = read('commands/git.json');
    const checkout = git.subcommands[0];
    expect(checkout).toEqual({
      name: 'checkout',
      description: 'Switch branches or restore working tree files',
      args: [{ name: 'branch' }, { name: 'pathspec' }],
      providers: [
        { providerId: 'filesystem', params: { appendSlashToDirectories: true, continueSuggestions: true } },
        ...bindings.find((b) => b.command === 'git' && b.path[0] === 'checkout')!.providers,
      ],
    });
    // folders only, on an option; a repeat count becomes repeatable; unknown fields dropped
    expect(git.options).toEqual([
      {
        name: '-C',
        description: 'Run as if started in <path>',
        args: { name: 'path' },
        providers: [
          {
            providerId: 'filesystem',
            params: { kinds: ['directory'], appendSlashToDirectories: true, continueSuggestions: true },
          },
        ],
      },
    ]);
    expect(git.subcommands.find((s: { name: string }) => s.name === 'commit').options[0]).toEqual({
      name: ['-m', '--message'],
      isRepeatable: true,
      args: { name: 'message' },
    });
    expect(git.subcommands.find((s: { name: string }) => s.name === 'stash')).toEqual({
      name: 'stash',
      subcommands: [{ name: 'pop' }],
    });
    // a link names the linked file; one to a name the collection lacks is dropped; one in place joins
    expect(read('commands/aws.json')).toEqual({
      name: 'aws',
      options: [{ name: '--region', args: { name: 'region' } }],
      subcommands: [
        { name: 'ec2', description: 'Elastic compute', loadSpec: 'aws/ec2.json' },
        { name: 's3', description: 'Storage' },
        { name: 'configure', subcommands: [{ name: 'list' }] },
      ],
    });
    expect(stats.brokenLinks).toEqual(['aws s3 -> aws/s3']);
    // the linked file is a specification of its own, with its own links and generators
    expect(read('commands/aws/ec2.json')).toEqual({
      name: 'aws/ec2',
      subcommands: [
        {
          name: 'describe-instances',
          options: [
            {
              name: '--instance-ids',
              args: { name: 'ids' },
              providers: [
                {
                  providerId: 'command-list',
                  params: { program: 'printf', args: ['i-0a1\\ni-0b2\\n'], itemLabel: 'Instance' },
                },
              ],
            },
          ],
        },
        { name: 'describe-volumes' },
        { name: 'run-instances' },
        { name: 'wait', loadSpec: 'aws/ec2-wait.json' },
      ],
    });
    expect(read('commands/aws/ec2-wait.json')).toEqual({
      name: 'aws/ec2-wait',
      subcommands: [{ name: 'instance-running' }],
    });
    expect(stats.linked).toBe(2);
    // a versioned command takes its newest version
    expect(read('commands/tool.json')).toEqual({ name: 'tool', subcommands: [{ name: 'new' }] });
    expect(read('commands/zelto.json')).toEqual(ownSpec);
  });

  it('writes again only what changed and removes what is no longer produced, with folders left empty', async () => {
    expect(firstWrite).toEqual({ written: 10, removed: 0 });
    const converted = await convertCollection({ collectionDir, ownSpec, bindings });
    for (const f of ['commands/tool.json', 'commands/aws/ec2.json', 'commands/aws/ec2-wait.json'])
      converted.files.delete(f);
    const again = mkdtempSync(join(tmpdir(), 'zelto-converted-again-'));
    try {
      await writeOutput(again, (await convertCollection({ collectionDir, ownSpec, bindings })).files);
      writeFileSync(join(again, 'commands/cat.json'), '{}');
      expect(await writeOutput(again, converted.files)).toEqual({ written: 1, removed: 3 });
      expect(existsSync(join(again, 'commands/aws'))).toBe(false);
    } finally {
      rmSync(again, { recursive: true, force: true });
    }
  });

  it('a binding whose subcommand or option is not in the specification stops the conversion', () => {
    const spec = { name: 'git', subcommands: [{ name: 'checkout' }] };
    expect(() => applyBinding(spec, { command: 'git', path: ['chekout'], providers: [] })).toThrow(
      'no subcommand "chekout"',
    );
    expect(() => applyBinding(spec, { command: 'git', path: ['checkout'], option: '--x', providers: [] })).toThrow(
      'no option "--x"',
    );
  });
});

describe("the collection's generators as command-list bindings", () => {
  const lines = (out: string) => out.split('\n');
  const list = (program: string, args: string[], more: Record<string, unknown> = {}) => ({
    binding: { providerId: 'command-list', params: { program, args, ...more } },
  });
  it.each([
    [
      'whole lines with one description',
      {
        script: ['asdf', 'plugin-list'],
        postProcess: (o: string) => lines(o).map((name) => ({ name, description: 'Plugin name', icon: 'x' })),
      },
      list('asdf', ['plugin-list'], { itemLabel: 'Plugin name' }),
    ],
    [
      'lines split by the collection itself',
      { script: ['kind', 'get', 'clusters'], splitOn: '\n' },
      list('kind', ['get', 'clusters'], { itemLabel: 'cluster' }),
    ],
    [
      'a tab field as label, another as description',
      {
        script: ['t'],
        postProcess: (o: string) =>
          lines(o)
            .filter(Boolean)
            .map((l) => ({ name: l.split('\t')[1] ?? '', description: l.split('\t')[0] })),
      },
      list('t', [], { labelField: 1, descriptionField: 0 }),
    ],
    [
      'a description made of the value',
      {
        script: ['tmux', 'ls'],
        postProcess: (o: string) => lines(o).map((name) => ({ name, description: `Session ${name}` })),
      },
      list('tmux', ['ls'], { itemLabel: 'cluster' }),
    ],
    [
      'a script function that ignores the words',
      { script: () => ['brew', 'tap'], postProcess: (o: string) => lines(o).map((name) => ({ name })) },
      list('brew', ['tap'], { itemLabel: 'cluster' }),
    ],
    [
      '"command" before the program',
      { script: ['command', 'ls', '-1'], postProcess: (o: string) => lines(o).map((name) => ({ name })) },
      list('ls', ['-1'], { itemLabel: 'cluster' }),
    ],
    [
      'a prefix removed from each value',
      {
        script: ['kubectl', 'get', 'pods', '-o', 'name'],
        postProcess: (o: string) => lines(o).map((l) => ({ name: l.replace('pod/', '') })),
      },
      list('kubectl', ['get', 'pods', '-o', 'name'], { stripLabelPrefix: 'pod/', itemLabel: 'cluster' }),
    ],
    [
      'digits removed from each line',
      {
        script: ['Rscript', '-e', '.libPaths()'],
        postProcess: (o: string) => lines(o).map((l) => ({ name: l.replace(/\d+/, '').trim() })),
      },
      { reason: 'lineParts' },
    ],
    [
      'the first word of each line',
      {
        script: ['rustup', 'toolchain', 'list'],
        postProcess: (o: string) => lines(o).map((l) => ({ name: l.split(' ')[0] ?? '' })),
      },
      { reason: 'lineParts' },
    ],
    [
      'a header line skipped',
      {
        script: ['cf', 'apps'],
        postProcess: (o: string) =>
          lines(o)
            .slice(1)
            .map((name) => ({ name })),
      },
      { reason: 'lineParts' },
    ],
    [
      'a marked line rewritten',
      { script: ['git', 'branch'], postProcess: (o: string) => lines(o).map((l) => ({ name: l.replace('* ', '') })) },
      { reason: 'lineParts' },
    ],
    [
      'JSON output',
      {
        script: ['docker', 'ps', '--format', '{{ json . }}'],
        postProcess: (o: string) => lines(o).map((l) => ({ name: JSON.parse(l).Names })),
      },
      { reason: 'structured' },
    ],
    [
      'JSON output whose failure gives nothing',
      {
        script: ['aws', 'iam', 'list-roles'],
        postProcess: (o: string) => {
          try {
            return JSON.parse(o).Roles;
          } catch {
            return [];
          }
        },
      },
      { reason: 'structured' },
    ],
    [
      'an insert text of its own',
      { script: ['p'], postProcess: (o: string) => lines(o).map((name) => ({ name, insertValue: `${name}/` })) },
      { reason: 'insert' },
    ],
    [
      'arguments taken from the words typed',
      { script: (t: string[]) => ['asdf', 'list', t[t.length - 2] ?? ''], postProcess: (o: string) => lines(o) },
      { reason: 'scriptFunction' },
    ],
    ['code of its own', { custom: async () => [] }, { reason: 'custom' }],
    ['a query of part of the word', { script: ['p'], splitOn: '\n', getQueryTerm: ',' }, { reason: 'queryTerm' }],
    [
      'an environment of its own',
      { script: { command: 'vr', args: [], env: { NO_COLOR: '1' } }, splitOn: '\n' },
      { reason: 'shellScript' },
    ],
    ['another separator', { script: ['assimp', 'listext'], splitOn: ';' }, { reason: 'splitOn' }],
    ['the history template', { template: 'history' }, { reason: 'template' }],
  ])('%s', (_name, generator, expected) => {
    expect(generatorBinding(generator, 'cluster')).toEqual(expected);
  });

  it('binds on the element whose value the generator fills, once; a later value of several stays unbound', () => {
    const names = { script: ['kind', 'get', 'clusters'], splitOn: '\n' };
    const st: Partial<ConvertStats> = { filesystem: 0 };
    const el = convertElement(
      {
        name: 'kind',
        subcommands: [
          { name: 'delete', args: { name: 'cluster', generators: [names, names, { template: 'folders' }] } },
          { name: 'copy', args: [{ name: 'from' }, { name: 'to', generators: names }] },
        ],
      },
      st,
    ) as { subcommands: { providers?: unknown[] }[] };
    expect(el.subcommands[0]!.providers).toEqual([
      {
        providerId: 'filesystem',
        params: { kinds: ['directory'], appendSlashToDirectories: true, continueSuggestions: true },
      },
      list('kind', ['get', 'clusters'], { itemLabel: 'cluster' }).binding,
    ]);
    expect(el.subcommands[1]!.providers).toBeUndefined();
    expect(st.unbound).toEqual([{ where: 'kind copy', value: 'to', reason: 'laterValue' }]);
  });
});

describe('the engine on the converted files', () => {
  let issues: ProviderIssue[];
  let fetched: string[];
  const engine = () => {
    issues = [];
    fetched = [];
    return createSpecCommandSuggestor({
      fetchJson: async (p) => {
        fetched.push(p);
        return JSON.parse(readFileSync(join(out, p.replace(/^\/command-specs\//, '')), 'utf8'));
      },
      runner: nodeRunner,
      files: nodeFiles,
      adapterFor: createPathAdapter,
      config: () => ({ autocomplete: { provider: { timeout_ms: 2000 } } }),
      reportIssue: (i) => void issues.push(i),
    });
  };
  const ctx = (before: string): QueryContext => ({
    mode: 'command',
    beforeCursor: before,
    inputText: before,
    cursorIndex: before.length,
    cwd: repo,
    shellContext: bash,
    terminalId: 't1',
    query: before.trim(),
    replaceStart: 0,
    replaceEnd: before.length,
  });
  const answer = async (before: string) =>
    (await engine().suggest(ctx(before)))
      .map((s) => [s.label, s.source, s.score])
      .sort((a, b) => String(a[0]).localeCompare(String(b[0])));

  it('"git sw" offers "switch" at 45 + 90', async () => {
    expect(await answer('git sw')).toEqual([['switch', 'spec-sub', 135]]);
  });

  it('a linked file is fetched once the walk enters the subcommand that links it, and completes from there', async () => {
    const e = engine();
    const labels = async (before: string) => (await e.suggest(ctx(before))).map((x) => [x.label, x.source, x.score]);
    expect(await labels('aws ')).toEqual([
      ['ec2', 'spec-sub', 135],
      ['s3', 'spec-sub', 135],
      ['configure', 'spec-sub', 135],
      ['--region', 'spec-opt', 128],
    ]);
    expect(fetched).toEqual(['/command-specs/manifest.json', '/command-specs/commands/aws.json']);
    expect(await labels('aws ec2 describe-')).toEqual([
      ['describe-instances', 'spec-sub', 135],
      ['describe-volumes', 'spec-sub', 135],
    ]);
    expect(fetched.slice(2)).toEqual(['/command-specs/commands/aws/ec2.json']);
    // the root's options still apply inside; a link inside the linked file is followed in turn
    expect(await labels('aws --region eu-west-1 ec2 run')).toEqual([['run-instances', 'spec-sub', 135]]);
    expect(await labels('aws ec2 wait ')).toEqual([
      ['instance-running', 'spec-sub', 135],
      ['--region', 'spec-opt', 128],
    ]);
    expect(await labels('aws configure ')).toEqual([
      ['list', 'spec-sub', 135],
      ['--region', 'spec-opt', 128],
    ]);
    expect(fetched.slice(3)).toEqual(['/command-specs/commands/aws/ec2-wait.json']);
    // the generator of the linked file runs its program through the runner
    expect(await labels('aws ec2 describe-instances --instance-ids ')).toEqual([
      ['i-0a1', 'command-list', 145],
      ['i-0b2', 'command-list', 145],
    ]);
    expect(issues).toEqual([]);
  });

  it("a linked file that cannot be fetched completes nothing past its subcommand's name", async () => {
    const e = createSpecCommandSuggestor({
      fetchJson: async (p) => {
        if (p.endsWith('/aws/ec2.json')) throw new Error('404');
        return JSON.parse(readFileSync(join(out, p.replace(/^\/command-specs\//, '')), 'utf8'));
      },
      runner: nodeRunner,
      files: nodeFiles,
      adapterFor: createPathAdapter,
      config: () => null,
      reportIssue: () => {},
    });
    expect((await e.suggest(ctx('aws ec2 '))).map((x) => x.label)).toEqual(['--region']);
  });

  it('"git checkout " offers the branches (source "git-branch"), the tags and the files', async () => {
    expect(await answer('git checkout ')).toEqual([
      ['.git/', 'filesystem', 145],
      ['main', 'git-branch', 145],
      ['notes.txt', 'filesystem', 145],
      ['src/', 'filesystem', 145],
      ['topic', 'git-branch', 145],
      ['v1.0', 'git-tag', 145],
    ]);
    expect(issues).toEqual([]);
  });

  it("picking a listed folder continues, a file ends; cd lists folders only, PowerShell's with backticks", async () => {
    const out = await engine().suggest(ctx('git checkout '));
    expect(out.filter((s) => s.source === 'filesystem').map((s) => [s.label, s.completionBehavior])).toEqual([
      ['notes.txt', 'final'],
      ['src/', 'continue'],
      ['.git/', 'continue'],
    ]);
    mkdirSync(join(repo, 'src', 'my dir'), { recursive: true });
    writeFileSync(join(repo, 'src', 'main.c'), '');
    const ps: ShellContext = { shellType: 'PowerShell', backendOs: 'linux' };
    const cd = await engine().suggest({
      ...ctx('cd src\\'),
      mode: 'cd',
      fragment: 'src\\',
      replaceStart: 3,
      shellContext: ps,
    });
    expect(cd.map((s) => [s.label, s.insertText, s.completionBehavior])).toEqual([
      ['src\\my dir\\', 'src\\my` dir\\', 'continue'],
    ]);
  });

  it('"git push" takes a remote first, then a branch', async () => {
    expect(await answer('git push ')).toEqual([['upstream', 'git-remote', 145]]);
    expect(await answer('git push upstream t')).toEqual([['topic', 'git-branch', 145]]);
  });

  it('after "zelto --set " nothing; "--set" is offered again, "--config" not once used', async () => {
    expect(await answer('zelto --set ')).toEqual([]);
    const labels = (await answer('zelto --set a=b --config c ')).map((s) => s[0]);
    expect(labels).toContain('--set');
    expect(labels).not.toContain('--config');
    expect(labels).toEqual(expect.arrayContaining(['run', 'action', 'config']));
  });
});

describe('the build check', () => {
  let dir: string;
  beforeAll(() => (dir = mkdtempSync(join(tmpdir(), 'zelto-specs-check-'))));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const folder = (name: string, manifest: unknown, files: Record<string, string>) => {
    const d = join(dir, name);
    mkdirSync(join(d, 'commands'), { recursive: true });
    writeFileSync(join(d, 'manifest.json'), typeof manifest === 'string' ? manifest : JSON.stringify(manifest));
    for (const [f, text] of Object.entries(files)) writeFileSync(join(d, 'commands', f), text);
    return d;
  };
  const zelto = { name: 'zelto', file: 'zelto.json' };
  const ok = { 'zelto.json': '{"name":"zelto"}', 'git.json': '{"name":"git"}' };

  it.each([
    ['a manifest that does not parse', '[{', ok, 'manifest.json does not parse'],
    ['"zelto" not first', [{ name: 'git', file: 'git.json' }, zelto], ok, 'the first entry is "git"'],
    [
      'a name listed twice',
      [zelto, { name: 'git', file: 'git.json' }, { name: 'git', file: 'git.json' }],
      ok,
      '"git" is listed twice',
    ],
    ['a nested name', [zelto, { name: 'aws/ec2', file: 'git.json' }], ok, '"aws/ec2" is a nested specification'],
    ['a bare nested name', [zelto, { name: 'ec2', file: 'git.json' }], ok, '"ec2" is a nested specification'],
    [
      'a missing file',
      [zelto, { name: 'git', file: 'gone.json' }],
      ok,
      'gone.json of "git" is missing or does not parse',
    ],
    [
      'a file that does not parse',
      [zelto, { name: 'git', file: 'git.json' }],
      { ...ok, 'git.json': '{"name":' },
      'git.json of "git" is missing or does not parse',
    ],
    [
      'a nameless file',
      [zelto, { name: 'git', file: 'git.json' }],
      { ...ok, 'git.json': '{"name":" "}' },
      'git.json has no name',
    ],
    [
      'an argsRegex that does not compile',
      [zelto, { name: 'git', file: 'git.json' }],
      {
        ...ok,
        'git.json':
          '{"name":"git","subcommands":[{"name":"push","providers":[{"providerId":"git-branches","when":{"argsRegex":"^push ("}}]}]}',
      },
      'git.json: argsRegex "^push (" does not compile',
    ],
  ])('finds %s', (name, manifest, files, problem) => {
    const d = folder(name.replace(/\W+/g, '-'), manifest, files);
    const problems = checkCommandSpecs(d, { topLevel: new Set(['zelto', 'git']) });
    expect(problems).toHaveLength(1);
    expect(problems[0]).toContain(problem);
  });
});
