// The commit graph on the log of a generated repository with merges (10,000 commits):
// 1. the lane layout against one pass over the same records that only maps sha to row (medians and
//    their ratio);
// 2. scrolling the real table in the window through all 10,000 rows with the graph column shown
//    against the same scroll with it hidden (median frame times).
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node git_graph.bench.js
//   (GIT_GRAPH_RUNS tunes the layout runs)
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { parseLog } from '../src/app/git/git-parsers';
import { logArgs } from '../src/app/git/git-reads';
import { laneLayout } from '../src/app/git/graph/graph-layout';
import { firstPane, typeInto } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

const RUNS = Number(process.env['GIT_GRAPH_RUNS'] ?? 21);
const COMMITS = 10_000;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// A main line with side branches that fork off every 7 steps, take commits in between the main
// line's for 25 steps and are then merged back, so that several lanes run side by side.
function buildRepository(dir: string, home: string): void {
  const env = { ...process.env, HOME: home };
  execFileSync('git', ['init', '-q', '-b', 'main', dir], { env });
  let stream = '';
  let mark = 0;
  let main = 0;
  const add = (from: number, merge: number | null, message: string) => {
    mark++;
    stream += `commit refs/heads/main\nmark :${mark}\ncommitter Ada Tester <ada@example.test> ${1767225600 + mark * 60} +0000\n`;
    stream += `data ${Buffer.byteLength(message)}\n${message}`;
    if (from > 0) stream += `from :${from}\n`;
    if (merge !== null) stream += `merge :${merge}\n`;
    stream += `M 644 inline f${mark % 50}.txt\ndata ${String(mark).length + 1}\n${mark}\n\n`;
    return mark;
  };
  const sides: { id: number; tip: number; born: number }[] = [];
  for (let step = 0; mark < COMMITS; step++) {
    main = add(main, null, `main ${step}\n`);
    if (step % 7 === 0) sides.push({ id: step, tip: main, born: step });
    for (const side of [...sides]) {
      if (mark >= COMMITS) break;
      if (step - side.born >= 25) {
        main = add(main, side.tip, `merge side ${side.id}\n`);
        sides.splice(sides.indexOf(side), 1);
      } else if ((step + side.id) % 3 === 0) {
        side.tip = add(side.tip, null, `side ${side.id} at ${step}\n`);
      }
    }
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: dir, env, input: stream, maxBuffer: 1 << 30 });
  execFileSync('git', ['reset', '-q', '--hard', 'main'], { cwd: dir, env });
}

function layoutRatio(repo: string, home: string): number {
  const git = (...args: string[]) =>
    execFileSync('git', args, { cwd: repo, encoding: 'utf8', env: { ...process.env, HOME: home }, maxBuffer: 1 << 28 });
  const commits = parseLog(git(...logArgs(true, COMMITS)));
  const head = git('rev-parse', 'HEAD').trim();
  const lanes: number[] = [];
  const mapped: number[] = [];
  let sink = 0;
  for (let i = 0; i < RUNS; i++) {
    let t = performance.now();
    sink += laneLayout(commits, head).length;
    lanes.push(performance.now() - t);
    t = performance.now();
    const rows = new Map<string, number>();
    commits.forEach((c, at) => rows.set(c.sha, at));
    sink += rows.size;
    mapped.push(performance.now() - t);
  }
  const l = median(lanes);
  const m = median(mapped);
  const widest = Math.max(...laneLayout(commits, head).map((r) => r.width));
  console.log(
    `lane layout of ${commits.length} commits (widest row ${widest} lanes): ${l.toFixed(2)} ms, sha-to-row pass ${m.toFixed(2)} ms, ratio ${(l / m).toFixed(1)} (${sink > 0 ? RUNS : 0} runs)`,
  );
  return commits.length;
}

/** Scrolls the table from top to bottom, 20 rows a frame; the frame times in ms. */
function scrollFrames(page: Page): Promise<number[]> {
  return page.evaluate(async () => {
    const viewport = document.querySelector('app-git-graph cdk-virtual-scroll-viewport') as HTMLElement;
    viewport.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const frames: number[] = [];
    let last = performance.now();
    while (viewport.scrollTop + viewport.clientHeight < viewport.scrollHeight - 1) {
      viewport.scrollTop += 20 * 28;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    return frames;
  });
}

async function scrollComparison(repo: string, app: ZeltoApp, count: number): Promise<void> {
  const page = await app.testPage({ width: 1400, height: 900 });
  const id = await firstPane(page);
  await page.click(`app-terminal[data-terminal-id="${id}"]`);
  await typeInto(page, id, `cd ${repo}\n`);
  await page.waitForFunction(() => (window as any).zeltoTest?.panels?.binding().status === 'active', undefined, {
    timeout: 30000,
  });
  await page.click('.rail-button[aria-label="Git"]');
  await page.click('aside[data-panel-label="Git"] button[aria-label="Expand panel"]');
  await page.waitForSelector('app-git-graph .item.commit', { timeout: 60000 });
  // Scrolling to the end asks for the next page until the whole log is loaded.
  await page.waitForFunction(
    (want) => {
      const s = (window as any).zeltoTest.panels.git.snapshot();
      const viewport = document.querySelector('app-git-graph cdk-virtual-scroll-viewport') as HTMLElement | null;
      if (viewport) viewport.scrollTop = viewport.scrollHeight;
      return s.commits >= want && !s.hasMoreCommits && !s.loading;
    },
    count,
    { timeout: 300000, polling: 250 },
  );
  const rows = await page.$$eval('app-git-graph cdk-virtual-scroll-viewport', (v) =>
    Math.round((v[0] as HTMLElement).scrollHeight / 28),
  );

  const shown = await scrollFrames(page);
  await page.click('app-git-graph .header', { button: 'right' });
  await page.locator('app-context-menu').getByText('Graph', { exact: true }).click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('app-git-graph app-git-graph-cell') === null, undefined, {
    timeout: 10000,
  });
  const hidden = await scrollFrames(page);
  const s = median(shown);
  const h = median(hidden);
  console.log(
    `scrolling ${rows} rows, 20 a frame: graph shown ${s.toFixed(1)} ms median frame (${shown.length} frames), hidden ${h.toFixed(1)} ms (${hidden.length} frames), ratio ${(s / h).toFixed(2)}`,
  );
}

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-git-graph-bench-');
  const repo = join(app.home, 'merges');
  writeFileSync(join(app.home, '.gitconfig'), '[user]\n\tname = Ada\n\temail = ada@example.test\n');
  buildRepository(repo, app.home);
  const count = layoutRatio(repo, app.home);
  app.start({ settings: 'shell.default = bash\nfeature.git.avatars = off\n' });
  try {
    await scrollComparison(repo, app, count);
  } finally {
    await app.stop();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
