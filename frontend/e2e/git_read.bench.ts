// A full load of a large repository (20,000 files, 5,000 commits) by the window's git service,
// against the same reads run directly from Node with child_process in the same run: the median of
// each and their ratio (window / direct).
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node git_read.bench.js
//   (GIT_READ_RUNS tunes the number of loads)
import { execFile, execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import * as R from '../src/app/git/git-reads';
import { firstPane, typeInto } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const RUNS = Number(process.env['GIT_READ_RUNS'] ?? 10);
const FILES = 20_000;
const COMMITS = 5_000;
const run = promisify(execFile);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

function buildRepository(dir: string, home: string): void {
  const env = { ...process.env, HOME: home };
  execFileSync('git', ['init', '-q', '-b', 'main', dir], { env });
  let stream = '';
  for (let c = 1; c <= COMMITS; c++) {
    const msg = `commit ${c}\n`;
    stream += `commit refs/heads/main\nmark :${c}\ncommitter Ada Tester <ada@example.test> ${1767225600 + c} +0000\n`;
    stream += `data ${Buffer.byteLength(msg)}\n${msg}${c > 1 ? `from :${c - 1}\n` : ''}`;
    // the first commit adds every file; the others change four each
    const touched = c === 1 ? Array.from({ length: FILES }, (_, i) => i) : [0, 1, 2, 3].map((k) => (c * 4 + k) % FILES);
    for (const i of touched) {
      const body = `${i} ${c}\n`;
      stream += `M 644 inline d${i % 100}/f${i}.txt\ndata ${Buffer.byteLength(body)}\n${body}`;
    }
    stream += '\n';
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: dir, env, input: stream, maxBuffer: 1 << 30 });
  execFileSync('git', ['reset', '-q', '--hard', 'main'], { cwd: dir, env });
}

async function directLoad(root: string): Promise<number> {
  const env = { ...process.env, GIT_OPTIONAL_LOCKS: '0' };
  const git = (args: string[]) => run('git', args, { cwd: root, env, maxBuffer: 64 << 20 }).catch(() => null);
  const start = performance.now();
  await git(R.DISCOVER);
  await Promise.all([
    git(R.inRoot(root, R.STATUS)),
    git(R.inRoot(root, R.HEAD_SHA)),
    git(R.inRoot(root, R.HEAD_BRANCH)),
    git(R.inRoot(root, R.REFS)),
    git(R.inRoot(root, R.REMOTES)),
    git(R.inRoot(root, R.STASHES)),
    git(R.inRoot(root, R.WORKTREES)),
  ]);
  await git(R.inRoot(root, R.logArgs(true)));
  return performance.now() - start;
}

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-git-bench-');
  const repo = join(app.home, 'big');
  writeFileSync(join(app.home, '.gitconfig'), '[user]\n\tname = Ada\n\temail = ada@example.test\n');
  buildRepository(repo, app.home);
  app.start({ settings: 'shell.default = bash\n' });
  try {
    const page = await app.testPage();
    const id = await firstPane(page);
    await page.click(`app-terminal[data-terminal-id="${id}"]`);
    await typeInto(page, id, `cd ${repo}\n`);
    await page.waitForFunction(() => (window as any).zeltoTest?.panels?.binding().status === 'active', undefined, {
      timeout: 30000,
    });
    await page.evaluate(() => (window as any).zeltoTest.panels.git.start());
    await page.waitForFunction(
      (root) => {
        const s = (window as any).zeltoTest.panels.git.snapshot();
        return s.root === root && s.commits > 0 && !s.loading;
      },
      repo,
      { timeout: 120000 },
    );
    const windowTimes: number[] = [];
    const directTimes: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      // A context change makes the load discover the repository again, as a full load does.
      windowTimes.push(
        await page.evaluate(async () => {
          const hook = (window as any).zeltoTest.panels.git;
          const start = performance.now();
          await hook.reload();
          return performance.now() - start;
        }),
      );
      directTimes.push(await directLoad(repo));
    }
    const w = median(windowTimes);
    const d = median(directTimes);
    console.log(
      `git full load, ${FILES} files, ${COMMITS} commits: window ${w.toFixed(0)} ms, direct ${d.toFixed(0)} ms, ratio ${(w / d).toFixed(2)}`,
    );
  } finally {
    await app.stop();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
