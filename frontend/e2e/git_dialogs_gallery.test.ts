// The git view's own dialogs in chromium, on the test page's "?git-dialogs" view: the branch choice
// with its "All" box, kept branches, counts and the remote option's two texts; the prompt with its
// first field selected, required fields, a derived field and a submit that keeps the dialog open.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import type { Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { Browser, Page, chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './zelto_app';
import { serve } from './static_server';

interface Hook {
  result: unknown;
  closed: boolean;
  submitAnswer: boolean;
  submitted: unknown[];
  release(): void;
  openChoice(kind: string): void;
  openPrompt(): void;
}

describe("the git view's dialogs in chromium", () => {
  let server: Server;
  let browser: Browser;
  let base: string;

  before(async () => {
    const dir = process.env['ZELTO_GALLERY_DIR'];
    if (!dir) throw new Error('ZELTO_GALLERY_DIR is not set');
    server = await serve(dir);
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/?git-dialogs`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  });

  after(async () => {
    await browser?.close();
    await new Promise((r) => server?.close(r));
  });

  async function page(): Promise<Page> {
    const p = await browser.newPage({ viewport: { width: 900, height: 700 } });
    await p.goto(base);
    await p.waitForSelector('#ready');
    return p;
  }
  const hook = <K extends keyof Hook>(p: Page, key: K) =>
    p.evaluate((k) => (window as unknown as { gitDialogs: Hook }).gitDialogs[k], key) as Promise<Hook[K]>;

  test('the branch choice: all selectable chosen, kept ones disabled, "All" half when some, the remote texts', async () => {
    const p = await page();
    await p.evaluate(() => (window as unknown as { gitDialogs: Hook }).gitDialogs.openChoice('mixed'));
    const d = p.locator('app-git-delete-branches-dialog');
    const all = d.locator('input[aria-label="All"]');
    const box = (name: string) => d.locator(`input[aria-label="${name}"]`);
    const state = async () => ({
      // the box's own state: Playwright counts a half-ticked box as checked
      all: await all.evaluate((e: HTMLInputElement) => e.checked),
      half: await all.evaluate((e: HTMLInputElement) => e.indeterminate),
      count: (await d.locator('.all .count').textContent())?.trim(),
      button: (await d.locator('button.primary').textContent())?.trim(),
      enabled: await d.locator('button.primary').isEnabled(),
    });
    // the dialog draws a click's result on its next frame: wait for the state rather than read it at once
    const stateIs = async (want: Awaited<ReturnType<typeof state>>) => {
      let now = await state();
      for (let i = 0; i < 100 && JSON.stringify(now) !== JSON.stringify(want); i++) {
        await new Promise((r) => setTimeout(r, 50));
        now = await state();
      }
      assert.deepEqual(now, want);
    };
    await stateIs({ all: true, half: false, count: '2 / 2', button: 'Delete 2 branches', enabled: true });
    assert.equal(await box('main').isDisabled(), true);
    assert.equal(await box('main').isChecked(), false);
    assert.equal((await d.locator('.item.kept .detail').textContent())?.trim(), 'default branch');

    await box('b').click();
    await stateIs({ all: false, half: true, count: '1 / 2', button: 'Delete 1 branch', enabled: true });
    assert.equal((await d.locator('label.remote').textContent())?.trim(), 'Also delete the remote branches they track');
    await d.locator('label.remote input').click();
    await d.locator('.remote-note', { hasText: /^The remote branches are deleted for everyone\./ }).waitFor();
    await box('a').click();
    await stateIs({ all: false, half: false, count: '0 / 2', button: 'Delete 0 branches', enabled: false });
    assert.equal(
      (await d.locator('.remote-note').textContent())?.trim(),
      'None to delete: no upstream, still tracked by another branch, or a default branch',
    );
    await all.click();
    await stateIs({ all: true, half: false, count: '2 / 2', button: 'Delete 2 branches', enabled: true });
    await box('b').click();
    await d.locator('button.primary').click();
    assert.deepEqual(await hook(p, 'result'), { names: ['a'], alsoRemote: true });
  });

  test('with nothing selectable "All" is disabled and nothing can be deleted', async () => {
    const p = await page();
    await p.evaluate(() => (window as unknown as { gitDialogs: Hook }).gitDialogs.openChoice('kept'));
    const d = p.locator('app-git-delete-branches-dialog');
    assert.equal(await d.locator('input[aria-label="All"]').isDisabled(), true);
    assert.equal(await d.locator('button.primary').isDisabled(), true);
    assert.equal(await d.locator('.remote').count(), 0);
  });

  test('the prompt: first field focused, OK needs the required field, derive fills the folder, a failed submit keeps it open', async () => {
    const p = await page();
    await p.evaluate(() => (window as unknown as { gitDialogs: Hook }).gitDialogs.openPrompt());
    const d = p.locator('app-git-prompt-dialog');
    const url = d.locator('input[name="url"]');
    await url.waitFor();
    assert.equal(await url.evaluate((e) => document.activeElement === e), true);
    const clone = d.getByRole('button', { name: 'Clone' });
    assert.equal(await clone.isDisabled(), true);
    await url.fill('   ');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await clone.isDisabled(), true, 'a blank value does not fill a required field');
    await url.fill(' https://forge.test/me/tool ');
    const folder = d.locator('input[name="folder"]');
    for (let i = 0; i < 100 && (await folder.inputValue()) !== 'tool '; i++)
      await new Promise((r) => setTimeout(r, 50));
    assert.equal(await folder.inputValue(), 'tool ');
    await clone.click();
    await d.getByText('Cloning https://forge.test/me/tool…').waitFor();
    assert.equal(await url.isDisabled(), true);
    assert.deepEqual(await hook(p, 'submitted'), [{ url: 'https://forge.test/me/tool', folder: 'tool' }]);
    await p.evaluate(() => (window as unknown as { gitDialogs: Hook }).gitDialogs.release());
    await d.locator('app-spinner').waitFor({ state: 'detached' });
    assert.equal(await d.isVisible(), true);
    assert.equal(await url.inputValue(), ' https://forge.test/me/tool ');
    assert.equal(await hook(p, 'closed'), false);

    await p.evaluate(() => {
      (window as unknown as { gitDialogs: Hook }).gitDialogs.submitAnswer = true;
    });
    await clone.click();
    await p.evaluate(() => (window as unknown as { gitDialogs: Hook }).gitDialogs.release());
    await d.waitFor({ state: 'detached' });
    assert.deepEqual(await hook(p, 'result'), { values: { url: 'https://forge.test/me/tool', folder: 'tool' } });
  });
});
