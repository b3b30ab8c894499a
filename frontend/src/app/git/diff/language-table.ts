// Which grammar colours which file: the whole lower-cased name first, then the part after the
// last ".".
export type LanguageId =
  | 'typescript'
  | 'javascript'
  | 'python'
  | 'rust'
  | 'cpp'
  | 'java'
  | 'json'
  | 'html'
  | 'css'
  | 'go'
  | 'sass'
  | 'yaml'
  | 'markdown'
  | 'sql'
  | 'php'
  | 'vue'
  | 'xml'
  | 'csharp'
  | 'kotlin'
  | 'scala'
  | 'objectiveC'
  | 'objectiveCpp'
  | 'dart'
  | 'ruby'
  | 'lua'
  | 'perl'
  | 'coffeescript'
  | 'shell'
  | 'powershell'
  | 'dockerfile'
  | 'nginx'
  | 'toml'
  | 'swift'
  | 'haskell'
  | 'r'
  | 'julia'
  | 'elm'
  | 'clojure'
  | 'erlang'
  | 'ocaml'
  | 'groovy'
  | 'crystal'
  | 'protobuf';

const BY_EXTENSION: Record<string, LanguageId> = {};
const BY_NAME: Record<string, LanguageId> = {};

function add(id: LanguageId, extensions: string[], names: string[] = []): void {
  for (const e of extensions) BY_EXTENSION[e] = id;
  for (const n of names) BY_NAME[n] = id;
}

add('typescript', ['ts', 'tsx', 'mts', 'cts']);
add('javascript', ['js', 'jsx', 'mjs', 'cjs']);
add('python', ['py']);
add('rust', ['rs']);
add('cpp', ['cpp', 'cc', 'cxx', 'c', 'h', 'hpp', 'hxx']);
add('java', ['java']);
add('json', ['json']);
add('html', ['html', 'htm']);
add('css', ['css', 'less']);
add('go', ['go']);
add('sass', ['scss']);
add('yaml', ['yaml', 'yml']);
add('markdown', ['md', 'mdx']);
add('sql', ['sql']);
add('php', ['php', 'phtml']);
add('vue', ['vue']);
add('xml', ['xml', 'svg', 'xhtml', 'xsd']);
add('csharp', ['cs']);
add('kotlin', ['kt', 'kts']);
add('scala', ['scala', 'sc']);
add('objectiveC', ['m']);
add('objectiveCpp', ['mm']);
add('dart', ['dart']);
add('ruby', ['rb', 'rake', 'gemspec'], ['gemfile', 'rakefile', 'vagrantfile']);
add('lua', ['lua']);
add('perl', ['pl', 'pm']);
add('coffeescript', ['coffee']);
add('shell', ['sh', 'bash', 'zsh', 'fish'], ['.bashrc', '.zshrc', '.bash_profile', '.zprofile', '.profile']);
add('powershell', ['ps1', 'psm1', 'psd1']);
add('dockerfile', [], ['dockerfile']);
add('nginx', [], ['nginx.conf']);
add('toml', ['toml']);
add('swift', ['swift']);
add('haskell', ['hs', 'lhs']);
add('r', ['r']);
add('julia', ['jl']);
add('elm', ['elm']);
add('clojure', ['clj', 'cljs', 'cljc']);
add('erlang', ['erl', 'hrl']);
add('ocaml', ['ml', 'mli']);
add('groovy', ['groovy', 'gradle']);
add('crystal', ['cr']);
add('protobuf', ['proto']);

/** The grammar for a repository path, or null for plain text. */
export function languageOf(path: string): LanguageId | null {
  const name = path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  const whole = BY_NAME[name];
  if (whole) return whole;
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  return BY_EXTENSION[name.slice(dot + 1)] ?? null;
}
