// The built-in defaults text read out of the native source that embeds it: raw string pieces with
// build settings between them, each setting standing for its default in CMakeLists.txt, as a
// default build has it. No imports: the test runner and the documentation script both use it.

function buildSetting(cmakeLists: string, name: string): string {
  const m = new RegExp(`set\\(${name} "([^"]*)"`).exec(cmakeLists);
  if (!m) throw new Error(`no default of ${name} in CMakeLists.txt`);
  return m[1]!;
}

/** The text of src/config/defaults.cpp's defaults, given that file and the top CMakeLists.txt. */
export function defaultsTextFromSource(nativeSource: string, cmakeLists: string): string {
  const start = nativeSource.indexOf('R"zcfg(');
  const end = nativeSource.lastIndexOf(')zcfg"');
  if (start < 0 || end < start) throw new Error('no defaults text in src/config/defaults.cpp');
  const body = nativeSource.slice(start + 'R"zcfg('.length, end);
  // ')zcfg" NAME R"zcfg(' between two pieces
  return body.replace(/\)zcfg"\s*([A-Z_]+)\s*R"zcfg\(/g, (_, name: string) => buildSetting(cmakeLists, name));
}
