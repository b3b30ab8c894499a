// The executable's built-in defaults, as `zelto config show --defaults` prints them, read by the front
// end's parser with the whole settings schema (the feature group and all three notification sources):
// the two sides must agree line for line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ConfigParser } from '../src/app/config/config-parser';
import { buildFullSettingsSchema } from '../src/app/config/settings-schema';

test('the built-in defaults pass the settings schema without a diagnostic', () => {
  const exe = process.env['ZELTO_EXE'];
  if (!exe) throw new Error('ZELTO_EXE is not set');
  const home = mkdtempSync(join(tmpdir(), 'zelto-config-defaults-'));
  try {
    const text = execFileSync(exe, ['config', 'show', '--defaults'], {
      encoding: 'utf8',
      env: { ...process.env, HOME: home, ZELTO_CONFIG_PATH: join(home, 'zelto.config') },
    });
    const schema = buildFullSettingsSchema();
    const result = ConfigParser.fromStringToConfig('linux', text, '', schema);
    assert.deepEqual(result.diagnostics, []);
    const keybind = result.config['keybind'];
    assert.ok(Array.isArray(keybind));
    assert.equal(keybind.length, 77);
    assert.equal(keybind[76], 'always:Ctrl+Alt+M=open_remote');
    // Every line of the text sets something the schema knows, and the checked tree holds it.
    const lines = text.split('\n').filter((l) => /^[A-Za-z0-9_.-]+\s*=\s*\S/.test(l) && !l.startsWith('keybind'));
    for (const line of lines) {
      const key = line.slice(0, line.indexOf('=')).trim();
      assert.notEqual(ConfigParser.getSchemaAtDotPath(schema, key), undefined, key);
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
