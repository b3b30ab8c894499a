// What the shell integration and the output features cost: a 64 MiB `cat` in a terminal whose bash
// runs with the integration (prompt messages, markers, decorations, links, search, clipboard and
// the program-sequence handlers all registered) against the same `cat` in a terminal of the same
// page whose bash runs without it. Each runs in its own tab while that tab shows; the runs take
// turns. Prints the seconds of each (the median of a few runs) and their ratio.
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node output_features.bench.js
//   (OUTPUT_FEATURES_MB and OUTPUT_FEATURES_RUNS tune it)
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Page } from 'playwright-core';
import { ZeltoApp } from './zelto_app';

const MB = Number(process.env['OUTPUT_FEATURES_MB'] ?? 64);
const RUNS = Number(process.env['OUTPUT_FEATURES_RUNS'] ?? 3);

const SETTINGS = [
  'shell.default = b',
  'shell.order = [b,p]',
  'shell.profiles.b.shell_type = Bash',
  'shell.profiles.b.path = /bin/bash',
  'shell.profiles.p.shell_type = Bash',
  'shell.profiles.p.path = /bin/bash',
  'shell.profiles.p.enable_shell_integration = false',
  'terminal.scrollback_lines = 10000',
  // Headless Chromium's WebGL is a software rasterizer, which would set the pace instead of the handlers.
  'terminal.webgl = false',
  '',
].join('\n');

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// Lines like a build's output: paths, addresses, positions and colours, all of which the handlers look at.
function payload(bytes: number): string {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line =
      i % 7 === 0
        ? `\x1b[31merror\x1b[0m src/module_${i % 97}/file_${i}.ts:${i % 400}:${i % 80} see https://example.com/docs/${i}`
        : `[${String(i).padStart(8, '0')}] compiling /home/user/project/lib/part_${i % 311}.c -> ./out/part_${i % 311}.o (${i * 7} bytes)`;
    lines.push(line);
    size += line.length + 1;
  }
  return `${lines.join('\n')}\n`;
}

// Seconds from Enter until the visible terminal shows the end mark.
async function timedCat(page: Page, file: string): Promise<number> {
  await page.keyboard.type(`cat '${file}'; echo CAT""DONE`);
  const started = Date.now();
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    () => {
      const onScreen = (e: Element) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.left >= 0 && r.left < innerWidth && r.top >= 0 && r.top < innerHeight;
      };
      const pane = Array.from(document.querySelectorAll('app-terminal')).find(onScreen) as unknown as
        | {
            zeltoTerminal: {
              buffer: {
                active: { length: number; getLine(i: number): { translateToString(t: boolean): string } | undefined };
              };
            };
          }
        | undefined;
      const b = pane?.zeltoTerminal.buffer.active;
      if (!b) return false;
      for (let i = Math.max(0, b.length - 5); i < b.length; i++)
        if (b.getLine(i)?.translateToString(true) === 'CATDONE') return true;
      return false;
    },
    undefined,
    { timeout: 10 * 60 * 1000, polling: 50 },
  );
  const seconds = (Date.now() - started) / 1000;
  await page.keyboard.type('clear\n');
  await new Promise((r) => setTimeout(r, 500));
  return seconds;
}

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-output-bench-');
  const file = join(app.home, 'payload.txt');
  writeFileSync(file, payload(MB * 1024 * 1024));
  app.start({ settings: SETTINGS, env: { ZELTO_LOG_LEVEL: 'warn' } });
  try {
    const page = await app.testPage();
    await page.click('app-terminal');
    // the second tab: the profile without integration
    await page.keyboard.press('Control+Shift+Digit2');
    await page.waitForFunction(
      () => document.querySelectorAll('app-terminal[data-state="live"]').length >= 2,
      undefined,
      { timeout: 30000 },
    );
    // Ctrl+Shift+1 would open another tab of the first profile, so the tabs are picked by clicking them
    const pick = async (index: number) => {
      const tabs = await page.$$('app-tab-list .tab[data-tab-id]:not(.ghost)');
      if (!tabs[index]) throw new Error(`no tab ${index + 1}`);
      await tabs[index]!.click();
      await new Promise((r) => setTimeout(r, 300));
      const at = await page.evaluate(() => {
        for (const e of Array.from(document.querySelectorAll('app-terminal'))) {
          const r = e.getBoundingClientRect();
          if (r.width > 0 && r.left >= 0 && r.left < innerWidth && r.top >= 0 && r.top < innerHeight) {
            return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
          }
        }
        return null;
      });
      if (!at) throw new Error('no terminal on screen');
      await page.mouse.click(at.x, at.y);
    };
    // the first tab's bash reports its prompts, the second's does not
    await new Promise((r) => setTimeout(r, 2000));
    const prompts = await page.evaluate(() =>
      Array.from(document.querySelectorAll('app-terminal')).map((e) => {
        const id = e.getAttribute('data-terminal-id') ?? '';
        const hook = (window as unknown as { zeltoTest?: { terminals?: Record<string, { commands: unknown[] }> } })
          .zeltoTest;
        return hook?.terminals?.[id]?.commands.length ?? 0;
      }),
    );
    if (prompts.length !== 2 || !(prompts[0]! > 0) || prompts[1] !== 0)
      throw new Error(`unexpected terminals: prompts ${JSON.stringify(prompts)}`);
    const withIntegration: number[] = [];
    const without: number[] = [];
    for (let run = 0; run <= RUNS; run++) {
      await pick(0);
      const a = await timedCat(page, file);
      await pick(1);
      const b = await timedCat(page, file);
      // the first round warms up the page and the file cache
      if (run === 0) continue;
      withIntegration.push(a);
      without.push(b);
    }
    const a = median(withIntegration);
    const b = median(without);
    console.log(
      `output features: ${MB} MiB cat, with integration ${a.toFixed(2)} s, without ${b.toFixed(2)} s, ratio ${(a / b).toFixed(2)}`,
    );
  } finally {
    await app.stop();
  }
}

main().catch((e: unknown) => {
  console.error(e);
  process.exit(1);
});
