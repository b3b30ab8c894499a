// The licence list the build writes into the front end's assets has to say what is installed and
// bundled: a package of the bundle missing, an entry whose version is not the installed one, or one
// whose text is not the package's own, fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const SEPARATOR = `\n${'='.repeat(78)}\n\n`;

function folder(variable: string): string {
  const dir = process.env[variable];
  if (!dir) throw new Error(`${variable} is not set`);
  return dir;
}

const withoutTrailingLines = (text: string) => text.replace(/\r\n/g, '\n').replace(/\n+$/, '');

test('every bundled package and the embedded data are listed as installed, each with its own licence text', () => {
  const dir = folder('ZELTO_FRONTEND_DIR');
  const out = folder('ZELTO_FRONTEND_OUT');
  const entries = new Map<string, { version: string; licence: string; text: string }>();
  for (const block of readFileSync(join(out, 'browser/assets/third-party-licenses.txt'), 'utf8').split(SEPARATOR)) {
    const match = /^(\S+) (\S+) \(([^)]+)\)\n\n([\s\S]*)$/.exec(block);
    assert.ok(match, `an entry starts "name version (licence)": ${block.slice(0, 80)}`);
    entries.set(match[1], { version: match[2], licence: match[3], text: withoutTrailingLines(match[4]) });
  }
  const lock = JSON.parse(readFileSync(join(dir, 'package-lock.json'), 'utf8'));
  // what the application build found in the bundle, each package once
  const bundled = [...readFileSync(join(out, '3rdpartylicenses.txt'), 'utf8').matchAll(/^Package: (\S+)$/gm)].map(
    (m) => m[1]!,
  );
  assert.ok(bundled.includes('@xterm/xterm'), 'the build lists the terminal widget');
  for (const name of bundled) assert.ok(entries.has(name), `${name} is listed`);
  for (const name of ['@angular/cdk', '@fontsource/roboto', '@mdi/js', '@xterm/xterm', '@withfig/autocomplete']) {
    const entry = entries.get(name);
    assert.ok(entry, `${name} is listed`);
    const meta = JSON.parse(readFileSync(join(dir, 'node_modules', name, 'package.json'), 'utf8'));
    assert.equal(entry.version, meta.version, name);
    assert.equal(entry.version, lock.packages[`node_modules/${name}`].version, name);
    if (name !== '@withfig/autocomplete') assert.equal(entry.licence, meta.license, name);
    assert.equal(
      entry.text,
      withoutTrailingLines(readFileSync(join(dir, 'node_modules', name, 'LICENSE'), 'utf8')),
      name,
    );
  }
});

test("the completion specifications' collection is listed with the licence of its package and of its files", () => {
  // package.json says ISC, the LICENSE file (which the converted specifications derive from) is MIT
  const dir = folder('ZELTO_FRONTEND_DIR');
  const name = '@withfig/autocomplete';
  const block = readFileSync(join(folder('ZELTO_FRONTEND_OUT'), 'browser/assets/third-party-licenses.txt'), 'utf8')
    .split(SEPARATOR)
    .find((b) => b.startsWith(`${name} `));
  assert.ok(block, `${name} is listed`);
  const match = /^(\S+) (\S+) \(([^)]+)\)\n\n([\s\S]*)$/.exec(block);
  assert.ok(match);
  const meta = JSON.parse(readFileSync(join(dir, 'node_modules', name, 'package.json'), 'utf8'));
  const lock = JSON.parse(readFileSync(join(dir, 'package-lock.json'), 'utf8'));
  assert.equal(match[2], meta.version);
  assert.equal(match[2], lock.packages[`node_modules/${name}`].version);
  const licenceText = withoutTrailingLines(readFileSync(join(dir, 'node_modules', name, 'LICENSE'), 'utf8'));
  assert.deepEqual(
    match[3].split(' AND ').sort(),
    [meta.license, licenceText.split('\n')[0].replace(/ License$/, '')].sort(),
  );
  assert.equal(withoutTrailingLines(match[4]), licenceText);
});
