// The hunk view in chromium, on the test page's "?git-diff" view: a patch that the real git made
// of a file changed in two places is shown, hunks and lines are picked with the mouse, and the
// patches the page builds are applied with the real git.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Browser, Page, chromium } from 'playwright-core';
import { CHROMIUM_FLAGS } from './zelto_app';
import { serve } from './static_server';

interface Applied {
  patch: string;
  cached: boolean;
  reverse: boolean;
}
interface Hook {
  show(text: string, actions: string, emptyText?: string): void;
  compare(diff: { original: string; modified: string; language: string | null }, mode: string): void;
  applied: Applied[];
  questions: string[];
  answer: boolean;
}

const env = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  LC_ALL: 'C',
  GIT_AUTHOR_NAME: 'T',
  GIT_AUTHOR_EMAIL: 't@example.test',
  GIT_COMMITTER_NAME: 'T',
  GIT_COMMITTER_EMAIL: 't@example.test',
};
const LINES = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`);

describe('the hunk view in chromium', () => {
  let server: Server;
  let browser: Browser;
  let base: string;
  let dir: string;
  const git = (args: string[], input?: string) =>
    execFileSync('git', args, { cwd: dir, env, encoding: 'utf8', ...(input !== undefined ? { input } : {}) });
  const changed = (...extra: string[]) =>
    git(['diff', '--no-color', ...extra])
      .split('\n')
      .filter((l) => /^[+-](?![+-]{2} )/.test(l));

  before(async () => {
    const gallery = process.env['ZELTO_GALLERY_DIR'];
    if (!gallery) throw new Error('ZELTO_GALLERY_DIR is not set');
    server = await serve(gallery);
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/?git-diff`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
    dir = mkdtempSync(join(tmpdir(), 'zelto-hunk-view-'));
    git(['init', '-q', '-b', 'main']);
    writeFileSync(join(dir, 'f.txt'), LINES.join('\n') + '\n');
    git(['add', '.']);
    git(['commit', '-qm', 'base']);
    // two places far apart: two hunks
    const next = [...LINES];
    next.splice(3, 0, 'first A', 'first B');
    next.splice(25, 1, 'second A', 'second B', 'second C');
    writeFileSync(join(dir, 'f.txt'), next.join('\n') + '\n');
  });

  after(async () => {
    await browser?.close();
    await new Promise((r) => server?.close(r));
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function open(patch: string, actions: string, emptyText?: string): Promise<Page> {
    const p = await browser.newPage({ viewport: { width: 700, height: 420 } });
    await p.goto(base);
    await p.waitForSelector('#ready');
    await p.evaluate(
      ([t, a, e]) => (window as unknown as { gitDiff: Hook }).gitDiff.show(t!, a!, e),
      [patch, actions, emptyText],
    );
    return p;
  }
  const hook = (p: Page) =>
    p.evaluate(() => {
      const h = (window as unknown as { gitDiff: Hook }).gitDiff;
      return { applied: h.applied, questions: h.questions };
    });
  const apply = (a: Applied) =>
    git(
      [
        'apply',
        ...(a.cached ? ['--cached'] : []),
        ...(a.reverse ? ['--reverse'] : []),
        '--whitespace=nowarn',
        '--recount',
        '-',
      ],
      a.patch,
    );

  test('stages the first hunk, then discards two lines of the second', async () => {
    const p = await open(git(['diff', '--no-color', '--', 'f.txt']), 'unstaged');
    const hunks = p.locator('app-git-hunk-view section.hunk');
    assert.equal(await hunks.count(), 2);
    await hunks.nth(0).getByRole('button', { name: 'Stage Hunk' }).click();
    await p.waitForFunction(() => (window as unknown as { gitDiff: Hook }).gitDiff.applied.length === 1);
    apply((await hook(p)).applied[0]!);
    assert.deepEqual(changed('--cached'), ['+first A', '+first B']);
    assert.deepEqual(changed(), ['-line 24', '+second A', '+second B', '+second C']);
    await p.close();

    // the view of what is left: two lines of the second hunk picked one by one
    const q = await open(git(['diff', '--no-color', '--', 'f.txt']), 'unstaged');
    const second = q.locator('app-git-hunk-view section.hunk').nth(0);
    await second.locator('.line', { hasText: 'second A' }).click();
    await second.locator('.line', { hasText: 'second C' }).click();
    await second.getByText('2 selected').waitFor();
    await second.getByRole('button', { name: 'Discard Lines' }).click();
    await q.waitForFunction(() => (window as unknown as { gitDiff: Hook }).gitDiff.applied.length === 1);
    const { applied, questions } = await hook(q);
    assert.deepEqual(questions, ['Discard the changes in these 2 lines? They are not recoverable.']);
    apply(applied[0]!);
    const file = readFileSync(join(dir, 'f.txt'), 'utf8').split('\n');
    assert.ok(file.includes('second B') && !file.includes('second A') && !file.includes('second C'));
    assert.ok(file.includes('first A') && !file.includes('line 24'));
    await q.close();
  });

  test('unstages the lines picked with Shift; commits and binaries offer no actions', async () => {
    const p = await open(git(['diff', '--no-color', '--cached', '--', 'f.txt']), 'staged');
    const hunk = p.locator('app-git-hunk-view section.hunk').nth(0);
    assert.equal(await hunk.getByRole('button', { name: 'Unstage Hunk' }).count(), 1);
    await hunk.locator('.line', { hasText: 'first B' }).click();
    await hunk.locator('.line', { hasText: 'first A' }).click({ modifiers: ['Shift'] });
    await hunk.getByText('2 selected').waitFor();
    await hunk.getByRole('button', { name: 'Clear' }).click();
    await hunk.locator('.line', { hasText: 'first B' }).click();
    await hunk.getByRole('button', { name: 'Unstage Lines' }).click();
    await p.waitForFunction(() => (window as unknown as { gitDiff: Hook }).gitDiff.applied.length === 1);
    apply((await hook(p)).applied[0]!);
    assert.deepEqual(changed('--cached'), ['+first A']);
    await p.close();

    const commit = await open(git(['diff', '--no-color', '--cached', '--', 'f.txt']), 'none');
    await commit.locator('app-git-hunk-view .line', { hasText: 'first A' }).click();
    assert.equal(await commit.locator('app-git-hunk-view button').count(), 0);
    assert.equal(await commit.locator('app-git-hunk-view .line.selected').count(), 0);
    await commit.evaluate(() =>
      (window as unknown as { gitDiff: Hook }).gitDiff.show(
        'diff --git a/p b/p\nBinary files a/p and b/p differ\n',
        'unstaged',
      ),
    );
    await commit.getByText('Binary file').waitFor();
    await commit.evaluate(() =>
      (window as unknown as { gitDiff: Hook }).gitDiff.show('', 'unstaged', 'Untracked file - stage it as a whole'),
    );
    await commit.getByText('Untracked file - stage it as a whole').waitFor();
    await commit.close();
  });

  test('compares side by side with two editors and ruler marks, and inline in one', async () => {
    const p = await open('', 'none');
    const original = ['const a = 1;', ...LINES.map((l) => `// ${l}`), 'const z = 2;', ''].join('\n');
    const modified = ['const a = 10;', ...LINES.map((l) => `// ${l}`), ''].join('\n');
    await p.evaluate(
      ([o, m]) =>
        (window as unknown as { gitDiff: Hook }).gitDiff.compare(
          { original: o!, modified: m!, language: 'typescript' },
          'split',
        ),
      [original, modified],
    );
    const view = p.locator('#comparison app-git-diff-view');
    await view.locator('.cm-mergeView').waitFor();
    assert.equal(await view.locator('.cm-editor').count(), 2);
    assert.ok((await view.locator('.cm-changedLine').count()) >= 2);
    assert.equal(await view.locator('.ruler .ruler-mark-change').count(), 1);
    assert.equal(await view.locator('.ruler .ruler-mark-delete').count(), 1);
    // the grammar loaded: "const" is coloured apart from the rest of its line
    const keyword = view.locator('.cm-line span', { hasText: /^const$/ }).first();
    await keyword.waitFor();
    const colours = await keyword.evaluate((k) => [
      getComputedStyle(k).color,
      getComputedStyle(k.closest('.cm-line')!).color,
    ]);
    assert.notEqual(colours[0], colours[1]);
    assert.equal(await view.locator('.cm-content[contenteditable="true"]').count(), 0);

    await p.evaluate(
      ([o, m]) =>
        (window as unknown as { gitDiff: Hook }).gitDiff.compare(
          { original: o!, modified: m!, language: null },
          'unified',
        ),
      [original, modified],
    );
    await view.locator('.cm-deletedChunk').first().waitFor();
    assert.equal(await view.locator('.cm-mergeView').count(), 0);
    assert.equal(await view.locator('.cm-editor').count(), 1);
    assert.equal(await view.locator('.ruler > div').count(), 2);
    await p.close();
  });
});
