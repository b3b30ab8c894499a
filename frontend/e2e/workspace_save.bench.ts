// The main-thread time of one automatic save of a workspace with ten panes, in the real window: ten
// bash panes made with the split keys, then the active workspace saved the way the automatic save
// does it, many times; Chromium's own count of the page's busy main-thread time (the DevTools
// Performance domain's TaskDuration) taken around each save, less what the same time costs while
// idle. Prints the median and the spread in milliseconds.
//
//   ZELTO_EXE=build/release/zelto NODE_PATH=frontend/node_modules node workspace_save.bench.js
//   (WORKSPACE_SAVE_RUNS tunes the number of saves)
import { sleep } from './app_fixture';
import { ZeltoApp } from './zelto_app';

const PANES = 10;
const RUNS = Number(process.env['WORKSPACE_SAVE_RUNS'] ?? 40);

interface Hook {
  workspaces?: { saves: number; started: boolean; saveActive(): Promise<void> };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function main(): Promise<void> {
  const app = new ZeltoApp('zelto-ws-save-bench-');
  app.start({ settings: 'shell.default = bash\n' });
  try {
    const url = new URL(await app.windowUrl());
    url.search = 'zelto-test-hooks';
    const page = await (await app.browser()).newPage();
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.goto(url.toString());
    await page.waitForFunction(
      () => (window as unknown as { zeltoTest?: Hook }).zeltoTest?.workspaces?.started === true,
      undefined,
      { timeout: 30000 },
    );
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
    await page.click('app-terminal');
    // right and down in turn, so that the ten panes keep a usable size
    for (let n = 1; n < PANES; n++) {
      await page.keyboard.press(n % 2 === 1 ? 'Alt+Shift+ArrowRight' : 'Alt+Shift+ArrowDown');
      await page.waitForFunction(
        (count) => document.querySelectorAll('app-terminal[data-state="live"]').length === count,
        n + 1,
        { timeout: 30000 },
      );
    }
    // the shells' first prompts and the automatic save after them
    await sleep(4000);

    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const busy = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'TaskDuration')!.value * 1000;
    };
    const saves: number[] = [];
    const empty: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      // the cost of the call into the page alone, for comparison
      const e0 = await busy();
      await page.evaluate(() => Promise.resolve());
      empty.push((await busy()) - e0);
      const idleFrom = await busy();
      const idleStart = Date.now();
      await sleep(50);
      const idlePerMs = ((await busy()) - idleFrom) / (Date.now() - idleStart);
      const from = await busy();
      const start = Date.now();
      await page.evaluate(() => (window as unknown as { zeltoTest: Required<Hook> }).zeltoTest.workspaces.saveActive());
      const took = (await busy()) - from;
      saves.push(Math.max(0, took - idlePerMs * (Date.now() - start)));
    }
    const panes = await page.evaluate(() => document.querySelectorAll('app-pane[data-terminal-id]').length);
    const sorted = [...saves].sort((a, b) => a - b);
    console.log(
      `panes ${panes}, saves ${RUNS}: main-thread time per save median ${median(saves).toFixed(2)} ms` +
        ` (min ${sorted[0]!.toFixed(2)}, p90 ${sorted[Math.floor(RUNS * 0.9)]!.toFixed(2)});` +
        ` an empty call into the page ${median(empty).toFixed(2)} ms`,
    );
  } finally {
    await app.stop();
  }
}

void main().catch((e: unknown) => {
  console.error(e);
  process.exitCode = 1;
});
