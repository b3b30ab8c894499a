// The built-in defaults text, taken from the native source that embeds it, so that the front end's
// tests read the same lines as the application (the executable's own output is checked in e2e).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const SOURCE = fileURLToPath(new URL('../../../../../src/config/defaults.cpp', import.meta.url));

export function builtInDefaultsText(): string {
  const cpp = readFileSync(SOURCE, 'utf8');
  const start = cpp.indexOf('R"zcfg(');
  const end = cpp.indexOf(')zcfg"');
  if (start < 0 || end < start) throw new Error(`no defaults text in ${SOURCE}`);
  return cpp.slice(start + 'R"zcfg('.length, end);
}
