// The "spec-command" answer to "git checkout " in the real window, in a repository with a few
// branches: cold (a new suggestor: the manifest, git's file, the parse, the walk and the providers'
// first runs, fetched past the page's cache) and warm (the window's own suggestor, everything
// loaded and the provider lists cached), against fetching a 1 KiB asset over the same route. Then
// the same for "aws ec2 describe-", whose cold answer also fetches and prepares the linked
// specification of ec2 (the largest of the set). Prints medians in milliseconds and the ratios.
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node command_specs.bench.js
//   (COMMAND_SPECS_RUNS tunes the number of runs)
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ZeltoApp } from './zelto_app';

const RUNS = Number(process.env['COMMAND_SPECS_RUNS'] ?? 20);
const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';
// the program's own specification, about 1 KiB
const SMALL_ASSET = '/command-specs/commands/zelto.json';

interface Hook {
  terminals?: Record<string, { directory: string; commands: unknown[] }>;
  specs?: { suggest(id: string, input: string, options?: { fresh?: boolean }): Promise<{ source: string }[]> };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-specs-bench-');
  const repo = join(app.home, 'repo');
  mkdirSync(repo);
  const git = (...a: string[]) => execFileSync('git', a, { cwd: repo, env: { PATH: '/usr/bin:/bin', HOME: app.home } });
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=t', '-c', 'user.email=t@e', 'commit', '-q', '--allow-empty', '-m', 'one');
  for (let i = 0; i < 20; i++) git('branch', `topic-${i}`);
  app.start({ settings: BASH });
  try {
    const page = await app.testPage();
    const id = await page.evaluate(
      () => (document.querySelector('app-terminal') as HTMLElement).dataset['terminalId']!,
    );
    await page.waitForFunction(
      (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
      id,
      { timeout: 30000 },
    );
    await page.click('app-terminal');
    await page.keyboard.type(`cd ${repo}`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      ([t, dir]) => (window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t as string]?.directory === dir,
      [id, repo] as const,
      { timeout: 30000 },
    );
    const size = await page.evaluate(async (p) => (await (await fetch(p)).arrayBuffer()).byteLength, SMALL_ASSET);

    const time = (kind: 'asset' | 'cold' | 'warm', line = 'git checkout ') =>
      page.evaluate(
        async ([t, k, runs, asset, input]) => {
          const h = (window as unknown as { zeltoTest: Hook }).zeltoTest.specs!;
          const run = async () => {
            if (k === 'asset') {
              await (await fetch(asset as string, { cache: 'no-store' })).text();
              return [];
            }
            return h.suggest(t as string, input as string, { fresh: k === 'cold' });
          };
          const out: number[] = [];
          let branches = 0;
          await run();
          for (let i = 0; i < (runs as number); i++) {
            const t0 = performance.now();
            const got = await run();
            branches = input === 'git checkout ' ? got.filter((s) => s.source === 'git-branch').length : got.length;
            out.push(performance.now() - t0);
          }
          return { times: out, branches };
        },
        [id, kind, RUNS, SMALL_ASSET, line] as const,
      );

    const asset = await time('asset');
    const cold = await time('cold');
    const warm = await time('warm');
    const again = await time('asset');
    const a = Math.min(median(asset.times), median(again.times));
    const c = median(cold.times);
    const w = median(warm.times);
    console.log(`fetch ${SMALL_ASSET} (${size} bytes): ${a.toFixed(2)} ms`);
    console.log(
      `"git checkout " cold: ${c.toFixed(2)} ms (${cold.branches} branches), ${(c / a).toFixed(2)}x the fetch`,
    );
    console.log(
      `"git checkout " warm: ${w.toFixed(2)} ms (${warm.branches} branches), ${(w / a).toFixed(2)}x the fetch`,
    );
    const nestedCold = await time('cold', 'aws ec2 describe-');
    const nestedWarm = await time('warm', 'aws ec2 describe-');
    const nc = median(nestedCold.times);
    const nw = median(nestedWarm.times);
    console.log(
      `"aws ec2 describe-" cold: ${nc.toFixed(2)} ms (${nestedCold.branches} suggestions), ${(nc / a).toFixed(2)}x the fetch`,
    );
    console.log(
      `"aws ec2 describe-" warm: ${nw.toFixed(2)} ms (${nestedWarm.branches} suggestions), ${(nw / a).toFixed(2)}x the fetch`,
    );
  } finally {
    await app.stop();
  }
}

main().then(
  () => process.exit(0),
  (e: unknown) => {
    console.error(e);
    process.exit(1);
  },
);
