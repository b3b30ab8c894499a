// For the specs: a repository place on this machine that spawns the real git, in unique temporary
// folders that the caller removes.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { RunResult } from '../../ports/hosts.port';
import type { RepositoryPlace } from '../git-repository';
import type { GitRunOptions } from '../git-run';
import { emptyRefs } from '../git-model';
import { parseConflictStages, parseRefs } from '../git-parsers';
import { trimmedOutput } from '../git-helpers';
import { HEAD_BRANCH, HEAD_SHA, REFS } from '../git-reads';

const ENV = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_TERMINAL_PROMPT: '0',
  GIT_OPTIONAL_LOCKS: '0',
  GIT_AUTHOR_NAME: 'T',
  GIT_AUTHOR_EMAIL: 't@example.invalid',
  GIT_COMMITTER_NAME: 'T',
  GIT_COMMITTER_EMAIL: 't@example.invalid',
  LC_ALL: 'C',
};

export interface Spawned extends RunResult {
  args: string[];
}

/** Runs git; a run past its time limit is ended and answers 124, as the command runner does. */
export function spawnGit(cwd: string, args: readonly string[], timeoutMs: number, stdin?: string): Promise<RunResult> {
  return new Promise((resolve, reject) => {
    const child = spawn('git', args, { cwd, env: ENV, detached: true });
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(-child.pid!, 'SIGKILL');
      } catch {
        child.kill('SIGKILL');
      }
    }, timeoutMs);
    child.stdout.on('data', (d: Buffer) => (stdout += d.toString()));
    child.stderr.on('data', (d: Buffer) => (stderr += d.toString()));
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ stdout, stderr, exitCode: timedOut ? 124 : (code ?? 1), truncated: false });
    });
    child.stdin.on('error', () => undefined);
    child.stdin.end(stdin ?? '');
  });
}

export function git(cwd: string, ...args: string[]): Promise<RunResult> {
  return spawnGit(cwd, args, 30_000);
}

export async function gitOk(cwd: string, ...args: string[]): Promise<string> {
  const r = await git(cwd, ...args);
  if (r.exitCode !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

export function tempFolder(): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), 'zelto-gitops-'));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

export interface NodePlace extends RepositoryPlace {
  calls: string[][];
  /** Overrides every run's time limit. */
  timeoutMs: number | null;
}

/** A place at `root`; `cwd` is the terminal's working folder. */
export function nodePlace(root: string, cwd: string = root, key = `local\0${root}`): NodePlace {
  const place: NodePlace = {
    key,
    root,
    shellContext: { shellType: 'Bash', backendOs: 'linux' },
    refs: emptyRefs(),
    head: { sha: null, branch: null },
    remotes: [],
    calls: [],
    timeoutMs: null,
    run: (args: readonly string[], timeoutMs = 30_000, options: GitRunOptions = {}) => {
      place.calls.push([...args]);
      return spawnGit(cwd, ['-C', root, ...args], place.timeoutMs ?? timeoutMs, options.stdin);
    },
    runInCwd: (args: readonly string[], timeoutMs = 30_000, options: GitRunOptions = {}) => {
      place.calls.push([...args]);
      return spawnGit(cwd, args, place.timeoutMs ?? timeoutMs, options.stdin);
    },
    loadConflictStages: async (path: string) => {
      const r = await spawnGit(root, ['ls-files', '-u', '-z', '--', path], 30_000);
      return r.exitCode === 0 ? parseConflictStages(r.stdout) : new Map();
    },
  };
  return place;
}

/** A repository with one commit on "main". */
export async function newRepository(folder: string, name = 'r'): Promise<string> {
  const root = join(folder, name);
  await gitOk(folder, 'init', '-q', '-b', 'main', root);
  await gitOk(root, 'commit', '-q', '--allow-empty', '-m', 'first');
  return root;
}

/** Fills the place's refs, head and remotes from the repository, as the git service reads them. */
export async function readPlace(place: NodePlace): Promise<NodePlace> {
  const refs = await gitOk(place.root, ...REFS);
  const sha = await git(place.root, ...HEAD_SHA);
  const branch = await git(place.root, ...HEAD_BRANCH);
  const remotes = (await gitOk(place.root, 'remote')).split('\n').filter((n) => n !== '');
  place.refs = parseRefs(refs);
  place.head = { sha: trimmedOutput(sha), branch: trimmedOutput(branch) };
  place.remotes = await Promise.all(
    remotes.map(async (name) => ({ name, url: (await gitOk(place.root, 'remote', 'get-url', name)).trim() })),
  );
  return place;
}
