// The front end's action catalog against the executable: the built-in defaults hold exactly the
// catalog's and the panels' keybind lines, and `zelto action list` knows every catalog action and
// every panel action.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CATALOG_NAMES, PANEL_ACTIONS, defaultKeybindLines } from '../src/app/actions/catalog';

function zelto(args: string[]): string {
  const exe = process.env['ZELTO_EXE'];
  if (!exe) throw new Error('ZELTO_EXE is not set');
  const home = mkdtempSync(join(tmpdir(), 'zelto-actions-catalog-'));
  try {
    return execFileSync(exe, args, {
      encoding: 'utf8',
      env: { ...process.env, HOME: home, ZELTO_CONFIG_PATH: join(home, 'zelto.config') },
    });
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

test('the built-in defaults hold the catalog keybind lines, in order', () => {
  const text = zelto(['config', 'show', '--defaults']);
  const lines = [...text.matchAll(/^keybind\s*=\s*(.*)$/gm)].map((m) => m[1]!.trim());
  assert.deepEqual(lines, defaultKeybindLines());
});

test('the action table knows every catalog action and panel action', () => {
  const rows = zelto(['action', 'list'])
    .split('\n')
    .filter((l) => l.length > 0)
    .map((l) => l.split('\t')[0]!);
  const known = new Set(rows);
  const ours = [...CATALOG_NAMES, ...PANEL_ACTIONS];
  assert.deepEqual(
    ours.filter((n) => !known.has(n)),
    [],
  );
  const theirsOnly = rows.filter((n) => !ours.includes(n));
  assert.deepEqual(theirsOnly, []);
});
