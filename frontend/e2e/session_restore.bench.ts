// Capture and restore of a terminal snapshot in the real window: a bash with 100,000 lines of
// scrollback, a snapshot of its last 1,000 lines taken in the page, and that snapshot drawn into a
// new session host whose new shell is then started, up to the new shell's first prompt. Prints the
// milliseconds measured in the page (the median of a few runs).
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node session_restore.bench.js
//   (SESSION_RESTORE_RUNS tunes the number of runs)
import { Page } from 'playwright-core';
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

const SCROLLBACK = 100_000;
const KEPT = 1000;
const RUNS = Number(process.env['SESSION_RESTORE_RUNS'] ?? 5);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function lastLines(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const t = (
      document.querySelector('app-terminal') as unknown as {
        zeltoTerminal: {
          buffer: { active: { length: number; getLine(i: number): { translateToString(t: boolean): string } } };
        };
      }
    ).zeltoTerminal;
    const b = t.buffer.active;
    const out: string[] = [];
    for (let i = Math.max(0, b.length - 40); i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
    return out;
  });
}

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-restore-bench-');
  try {
    app.start({ settings: `shell.default = bash\nterminal.scrollback_lines = ${SCROLLBACK}\n` });
    const page = await (await app.browser()).newPage();
    await page.goto(await app.windowUrl());
    await page.waitForSelector('app-terminal[data-runtime="running"]', { timeout: 30000 });
    await page.click('app-terminal');
    await page.keyboard.type(`seq 1 ${SCROLLBACK + 1000}; echo fill""ed\n`);
    for (let i = 0; !(await lastLines(page)).includes('filled'); i++) {
      if (i > 1200) throw new Error('the output did not arrive');
      await sleep(100);
    }

    const captures: number[] = [];
    const restores: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      const r = await page.evaluate(
        async ({ kept, run }) => {
          type Host = {
            constructor: new (deps: unknown, backend: unknown) => Host;
            deps: unknown;
            backend: unknown;
            profile: unknown;
            snapshot(n: number): { scrollback: string | null };
            initialize(id: string, profile: unknown): void;
            restore(s: unknown): void;
            start(): void;
            attach(el: HTMLElement): void;
            close(ends: boolean): void;
            terminal: {
              buffer: { active: { length: number; getLine(i: number): { translateToString(t: boolean): string } } };
            };
          };
          const s = (document.querySelector('app-terminal') as unknown as { zeltoSession: Host }).zeltoSession;
          const t0 = performance.now();
          const snap = s.snapshot(kept);
          const capture = performance.now() - t0;
          if (!snap.scrollback) throw new Error('empty snapshot');

          const host = new s.constructor(s.deps, s.backend);
          host.initialize(`TE-bench-${Date.now()}-${run}`, s.profile);
          host.restore(snap);
          const el = document.createElement('div');
          el.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:600px;';
          document.body.appendChild(el);
          const t1 = performance.now();
          host.start();
          host.attach(el);
          // the new shell's first prompt: its marker line, below the restored ones
          const prompt = await new Promise<number>((resolve, reject) => {
            const until = t1 + 30000;
            const look = () => {
              const b = host.terminal.buffer.active;
              for (let i = b.length - 1; i >= Math.max(0, b.length - 60); i--) {
                if (b.getLine(i)!.translateToString(true) === '^^#1') return resolve(performance.now() - t1);
              }
              if (performance.now() > until) return reject(new Error('no prompt of the new shell'));
              requestAnimationFrame(look);
            };
            look();
          });
          host.close(true);
          el.remove();
          return { capture, restore: prompt, length: snap.scrollback.length, lines: s.terminal.buffer.active.length };
        },
        { kept: KEPT, run },
      );
      captures.push(r.capture);
      restores.push(r.restore);
      console.log(
        `run ${run + 1}: capture ${r.capture.toFixed(1)} ms (${r.length} characters of a ${r.lines}-line buffer), restore to the new prompt ${r.restore.toFixed(1)} ms`,
      );
    }
    console.log(
      `median: capture of ${KEPT} lines from ${SCROLLBACK} ${median(captures).toFixed(1)} ms, restore up to the new shell's prompt ${median(restores).toFixed(1)} ms`,
    );
  } finally {
    await app.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
