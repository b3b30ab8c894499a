// The licence list shipped with the front end's assets has to say what is installed: a package bumped
// in the lock without its entry updated, or an entry whose text is not the package's own, fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const SEPARATOR = `\n${'='.repeat(78)}\n\n`;

function frontendDir(): string {
  const dir = process.env['ZELTO_FRONTEND_DIR'];
  if (!dir) throw new Error('ZELTO_FRONTEND_DIR is not set');
  return dir;
}

const withoutTrailingLines = (text: string) => text.replace(/\r\n/g, '\n').replace(/\n+$/, '');

test('the overlay, font and icon packages are listed as installed, each with its own licence text', () => {
  const dir = frontendDir();
  const entries = new Map<string, { version: string; licence: string; text: string }>();
  for (const block of readFileSync(join(dir, 'src/assets/third-party-licenses.txt'), 'utf8').split(SEPARATOR)) {
    const match = /^(\S+) (\S+) \(([^)]+)\)\n\n([\s\S]*)$/.exec(block);
    assert.ok(match, `an entry starts "name version (licence)": ${block.slice(0, 80)}`);
    entries.set(match[1], { version: match[2], licence: match[3], text: withoutTrailingLines(match[4]) });
  }
  const lock = JSON.parse(readFileSync(join(dir, 'package-lock.json'), 'utf8'));
  for (const name of ['@angular/cdk', '@fontsource/roboto', '@mdi/js']) {
    const entry = entries.get(name);
    assert.ok(entry, `${name} is listed`);
    const meta = JSON.parse(readFileSync(join(dir, 'node_modules', name, 'package.json'), 'utf8'));
    assert.equal(entry.version, meta.version, name);
    assert.equal(entry.version, lock.packages[`node_modules/${name}`].version, name);
    assert.equal(entry.licence, meta.license, name);
    assert.equal(entry.text, withoutTrailingLines(readFileSync(join(dir, 'node_modules', name, 'LICENSE'), 'utf8')), name);
  }
});

test('the completion specifications\' collection is listed with the licence of its package and of its files', () => {
  // package.json says ISC, the LICENSE file (which the converted specifications derive from) is MIT
  const dir = frontendDir();
  const name = '@withfig/autocomplete';
  const block = readFileSync(join(dir, 'src/assets/third-party-licenses.txt'), 'utf8').split(SEPARATOR)
    .find((b) => b.startsWith(`${name} `));
  assert.ok(block, `${name} is listed`);
  const match = /^(\S+) (\S+) \(([^)]+)\)\n\n([\s\S]*)$/.exec(block);
  assert.ok(match);
  const meta = JSON.parse(readFileSync(join(dir, 'node_modules', name, 'package.json'), 'utf8'));
  const lock = JSON.parse(readFileSync(join(dir, 'package-lock.json'), 'utf8'));
  assert.equal(match[2], meta.version);
  assert.equal(match[2], lock.packages[`node_modules/${name}`].version);
  const licenceText = withoutTrailingLines(readFileSync(join(dir, 'node_modules', name, 'LICENSE'), 'utf8'));
  assert.deepEqual(match[3].split(' AND ').sort(), [meta.license, licenceText.split('\n')[0].replace(/ License$/, '')].sort());
  assert.equal(withoutTrailingLines(match[4]), licenceText);
});
