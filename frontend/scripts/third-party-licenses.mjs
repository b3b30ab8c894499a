// Writes the licence list the About panel shows: every npm package whose code the bundle holds (as
// the application build lists them) and the packages whose data the build embeds, each as
// "name version (licence)", a blank line and the package's own licence file, in name order.
//
//   node third-party-licenses.mjs <the build's 3rdpartylicenses.txt> <output file>
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const FRONTEND = join(dirname(fileURLToPath(import.meta.url)), '..');
// Data taken into the build rather than imported as code: the fonts, the icon paths and the
// completion specifications.
const EMBEDDED_DATA = ['@fontsource/roboto', '@mdi/js', '@withfig/autocomplete'];
// Where the package's own field does not say it all: the specifications converted from the
// collection come under its LICENSE file's MIT terms, the package itself under ISC.
const LICENCE_NAMES = { '@withfig/autocomplete': 'ISC AND MIT' };
const SEPARATOR = `\n${'='.repeat(78)}\n\n`;
const LICENCE_FILE = /^(licen[cs]e|copying)(\.(md|txt))?$/i;

function bundled(listing) {
  return [...readFileSync(listing, 'utf8').matchAll(/^Package: (\S+)$/gm)].map((m) => m[1]);
}

function entry(name) {
  const folder = join(FRONTEND, 'node_modules', name);
  const meta = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  const licence = LICENCE_NAMES[name] ?? (typeof meta.license === 'string' ? meta.license : meta.license?.type);
  if (!licence) throw new Error(`${name} names no licence in its package.json`);
  const file = readdirSync(folder)
    .sort()
    .find((f) => LICENCE_FILE.test(f));
  if (!file) throw new Error(`${name} has no licence file`);
  const text = readFileSync(join(folder, file), 'utf8').replace(/\r\n/g, '\n').replace(/\n+$/, '');
  return `${name} ${meta.version} (${licence})\n\n${text}\n`;
}

const [listing, out] = process.argv.slice(2);
if (!listing || !out) {
  console.error('usage: third-party-licenses.mjs <3rdpartylicenses.txt> <output file>');
  process.exit(2);
}
const names = [...new Set([...bundled(listing), ...EMBEDDED_DATA])].sort();
writeFileSync(out, names.map(entry).join(SEPARATOR));
