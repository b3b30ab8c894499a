// The built-in defaults text, taken from the native source that embeds it, so that the front end's
// tests read the same lines as the application (the executable's own output is checked in e2e).
import nativeSource from '../../../../../src/config/defaults.cpp?raw';

export function builtInDefaultsText(): string {
  const start = nativeSource.indexOf('R"zcfg(');
  const end = nativeSource.indexOf(')zcfg"');
  if (start < 0 || end < start) throw new Error('no defaults text in src/config/defaults.cpp');
  return nativeSource.slice(start + 'R"zcfg('.length, end);
}
