// The completion specifications in the real application with Debian's chromium and a real bash: the
// page fetches the manifest and git's file from the executable's embedded assets, and the window's
// own "spec-command" suggestor, asked through the test hook, answers for the bash terminal standing
// in a repository made here, its branch list run by the application's command runner. Then typing
// at the prompt: the autocomplete list offers the subcommands and options of linked specifications
// (fetched only once the line enters the linking subcommand) and the live values of the programs
// that bindings made from the collection's generators run.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep } from './app_fixture';
import { Page } from 'playwright-core';
import { clearPrompt, terminalIdOf, typedAtPrompt, untilOnScreen } from './terminal_screen';
import { ZeltoApp } from './zelto_app';

interface Suggestion {
  label: string;
  source: string;
  score: number;
  description: string;
}
interface Hook {
  terminals?: Record<string, { directory: string; commands: unknown[] }>;
  specs?: {
    suggest(terminalId: string, input: string): Promise<Suggestion[]>;
    issues: unknown[];
  };
}

const BASH = 'shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n';

describe('completion specifications', () => {
  let app: ZeltoApp | null = null;
  afterEach(async () => {
    await app?.stop();
    app = null;
  });

  test('"git checkout " gives the repository\'s branches with source "git-branch", "git sw" gives "switch"', async () => {
    app = new ZeltoApp('zelto-specs-');
    const repo = join(app.home, 'work repo');
    mkdirSync(repo);
    const git = (...a: string[]) =>
      execFileSync('git', a, { cwd: repo, env: { PATH: '/usr/bin:/bin', HOME: app!.home } });
    git('init', '-q', '-b', 'trunk');
    git('-c', 'user.name=t', '-c', 'user.email=t@e', 'commit', '-q', '--allow-empty', '-m', 'one');
    git('branch', 'feature/specs');
    git('branch', 'release-1');
    app.start({ settings: BASH });

    const url = new URL(await app.windowUrl());
    url.search = 'zelto-test-hooks';
    const page = await (await app.browser()).newPage();
    const fetched: string[] = [];
    page.on('response', (r) => {
      const path = new URL(r.url()).pathname;
      if (path.startsWith('/command-specs/')) fetched.push(`${r.status()} ${path}`);
    });
    await page.goto(url.toString());
    await page.waitForSelector('app-terminal[data-state="live"]', { timeout: 30000 });
    const id = await terminalIdOf(page);
    await page.waitForFunction(
      (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
      id,
      { timeout: 30000 },
    );
    // the integration's start loads the command names ahead of any request
    const end = Date.now() + 10000;
    while (!fetched.includes('200 /command-specs/manifest.json') && Date.now() < end) await sleep(50);
    assert.deepEqual(fetched, ['200 /command-specs/manifest.json']);
    await page.click('app-terminal');
    await page.keyboard.type(`cd '${repo}'`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      ([t, dir]) => (window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t as string]?.directory === dir,
      [id, repo] as const,
      { timeout: 30000 },
    );

    const suggest = (input: string) =>
      page.evaluate(
        ([t, i]) => (window as unknown as { zeltoTest: Hook }).zeltoTest.specs!.suggest(t as string, i as string),
        [id, input] as const,
      );

    const checkout = await suggest('git checkout ');
    const branches = checkout.filter((s) => s.source === 'git-branch');
    assert.deepEqual(
      branches.map((s) => [s.label, s.description]),
      [
        ['feature/specs', 'git branch'],
        ['release-1', 'git branch'],
        ['trunk', 'git branch'],
      ],
    );
    // the tag list ran too and found none; nothing failed
    assert.equal(checkout.filter((s) => s.source === 'git-tag').length, 0);
    assert.deepEqual(await page.evaluate(() => (window as unknown as { zeltoTest: Hook }).zeltoTest.specs!.issues), []);

    const sw = await suggest('git sw');
    assert.deepEqual(
      sw.map((s) => [s.label, s.source, s.score]),
      [['switch', 'spec-sub', 135]],
    );

    // each fetched once for the window
    assert.deepEqual(fetched, ['200 /command-specs/manifest.json', '200 /command-specs/commands/git.json']);
  });

  test('typed lines offer linked subcommands and options and the live values of bound programs', async () => {
    app = new ZeltoApp('zelto-specs-typed-');
    const repo = join(app.home, 'repo');
    mkdirSync(join(repo, 'node_modules', '.bin'), { recursive: true });
    for (const tool of ['eslint', 'prettier']) {
      writeFileSync(join(repo, 'node_modules', '.bin', tool), '#!/bin/sh\n');
      chmodSync(join(repo, 'node_modules', '.bin', tool), 0o755);
    }
    mkdirSync(join(repo, '.meteor'));
    writeFileSync(join(repo, '.meteor', 'packages'), 'accounts-base\nmongo\n');
    const git = (...a: string[]) =>
      execFileSync('git', a, { cwd: repo, env: { PATH: '/usr/bin:/bin', HOME: app!.home } });
    git('init', '-q', '-b', 'trunk');
    git('-c', 'user.name=t', '-c', 'user.email=t@e', 'commit', '-q', '--allow-empty', '-m', 'one');
    git('branch', 'feature/typed');
    app.start({ settings: BASH });
    const page = await app.testPage();
    const fetched: string[] = [];
    page.on('response', (r) => {
      const path = new URL(r.url()).pathname;
      if (path.startsWith('/command-specs/commands/')) fetched.push(path.slice('/command-specs/commands/'.length));
    });
    const id = await terminalIdOf(page);
    await page.waitForFunction(
      (t) => ((window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t]?.commands.length ?? 0) > 0,
      id,
      { timeout: 30000 },
    );
    await page.click('app-terminal');
    await page.keyboard.type(`cd '${repo}'`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      ([t, dir]) => (window as unknown as { zeltoTest: Hook }).zeltoTest.terminals?.[t as string]?.directory === dir,
      [id, repo] as const,
      { timeout: 30000 },
    );

    const offered = (page: Page) =>
      page.$$eval('.autocomplete-list .autocomplete-item .label', (els) => els.map((e) => e.textContent ?? ''));
    const expectOffered = async (line: string, wanted: string[]) => {
      await typedAtPrompt(page, line);
      let labels: string[] = [];
      await untilOnScreen(page, `${wanted.join(', ')} offered for "${line}"`, async () => {
        labels = await offered(page);
        return wanted.every((w) => labels.includes(w));
      }).catch(async (e) => {
        const issues = await page.evaluate(() => (window as unknown as { zeltoTest: Hook }).zeltoTest.specs!.issues);
        throw new Error(
          `${e instanceof Error ? e.message : String(e)}; offered ${JSON.stringify(labels.slice(0, 20))}; ${JSON.stringify(issues)}`,
        );
      });
      await clearPrompt(page);
    };
    await expectOffered('aws ec2 describe-', [
      'describe-addresses',
      'describe-availability-zones',
      'describe-instances',
    ]);
    await expectOffered('dotnet build --', ['--configuration', '--framework', '--no-restore']);
    await expectOffered('git checkout ', ['feature/typed', 'trunk']);
    // bindings made from the collection's generators: iconv's encodings, the commands that npx
    // finds in the project's node_modules, and the packages listed in a Meteor project
    await expectOffered('iconv -f UTF-1', ['UTF-16//']);
    await expectOffered('npx e', ['eslint']);
    await expectOffered('meteor remove ', ['accounts-base', 'mongo']);
    // the linked files came when the line entered their subcommands, never before
    assert.ok(fetched.includes('dotnet/dotnet-build.json'), fetched.join(' '));
    assert.ok(!fetched.some((f) => f.startsWith('aws/') && f !== 'aws/ec2.json'), fetched.join(' '));
    assert.deepEqual(await page.evaluate(() => (window as unknown as { zeltoTest: Hook }).zeltoTest.specs!.issues), []);
  });
});
