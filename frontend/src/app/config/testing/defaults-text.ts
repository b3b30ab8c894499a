// The built-in defaults text, taken from the native source that embeds it, so that the front end's
// tests read the same lines as the application (the executable's own output is checked in e2e).
// The text is raw string pieces with build settings between them; a setting stands for its
// default in CMakeLists.txt, as a default build has it.
import nativeSource from '../../../../../src/config/defaults.cpp?raw';
import buildSettings from '../../../../../CMakeLists.txt?raw';

function buildSetting(name: string): string {
  const m = new RegExp(`set\\(${name} "([^"]*)"`).exec(buildSettings);
  if (!m) throw new Error(`no default of ${name} in CMakeLists.txt`);
  return m[1]!;
}

export function builtInDefaultsText(): string {
  const start = nativeSource.indexOf('R"zcfg(');
  const end = nativeSource.lastIndexOf(')zcfg"');
  if (start < 0 || end < start) throw new Error('no defaults text in src/config/defaults.cpp');
  const body = nativeSource.slice(start + 'R"zcfg('.length, end);
  // ')zcfg" NAME R"zcfg(' between two pieces
  return body.replace(/\)zcfg"\s*([A-Z_]+)\s*R"zcfg\(/g, (_, name: string) => buildSetting(name));
}
