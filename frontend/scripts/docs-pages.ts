// The pages of the user's guide that the code holds: every settings key from the settings schema
// with its default from the built-in defaults, the default key bindings and the two shortcut modes,
// the command line's help and its actions, and the table of first keys in README.md. Run it with
// `make docs` (tools/generate-docs); the CTest test `docs_pages_current` fails when a page is not
// what this script makes of the code.
//
//   node docs-pages.js check|write <source folder>     (ZELTO_EXE names the built executable)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PANEL_KEYBIND_LINES, TERMINAL_STYLE_KEYBIND_LINES, catalogRow } from '../src/app/actions/catalog';
import {
  CODING_AGENTS_NOTIFICATION_SOURCE,
  CORE_NOTIFICATION_SOURCES,
  buildDefaultSettings,
  buildFullSettingsSchema,
} from '../src/app/config/settings-schema';
import { defaultsTextFromSource } from '../src/app/config/testing/defaults-source';
import { SettingDescriptor, buildDescriptors, controlText } from '../src/app/panels/settings/settings-model';
import { SHORTCUT_COMPARISON } from '../src/app/workbench/welcome/welcome-rules';

/** What the pages are made of: the sources' texts and the executable's answers. */
export interface DocsSources {
  /** The built-in defaults text of a default build. */
  defaultsText: string;
  /** `zelto action list`: one "name<TAB>description" line per action. */
  actionList: string;
  /** The help texts, by the words after `zelto` ("" for the top level). */
  help: ReadonlyMap<string, string>;
}

const HELP_COMMANDS = [
  '',
  'run',
  'action',
  'action list',
  'action run',
  'config',
  'config show',
  'config get',
  'config path',
  'mcp',
];

function zelto(exe: string, args: string[]): string {
  const home = mkdtempSync(join(tmpdir(), 'zelto-docs-'));
  try {
    return execFileSync(exe, args, {
      encoding: 'utf8',
      env: { PATH: '/usr/bin:/bin', HOME: home, ZELTO_CONFIG_PATH: join(home, 'zelto.config') },
    });
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

export function readSources(root: string, exe: string): DocsSources {
  const defaultsText = defaultsTextFromSource(
    readFileSync(join(root, 'src/config/defaults.cpp'), 'utf8'),
    readFileSync(join(root, 'CMakeLists.txt'), 'utf8'),
  );
  const help = new Map<string, string>();
  for (const words of HELP_COMMANDS) help.set(words, zelto(exe, [...words.split(' ').filter(Boolean), '--help']));
  return { defaultsText, actionList: zelto(exe, ['action', 'list']), help };
}

const GENERATED = (what: string) =>
  `<!-- Made by tools/generate-docs from ${what}; run \`make docs\` after changing them. Do not edit. -->\n`;

/** A table cell: pipes escaped, line breaks joined. */
function cell(text: string): string {
  return text.replace(/\|/g, '\\|').replace(/\s*\n\s*/g, ' ');
}

function code(text: string): string {
  return text.includes('`') ? `\`\` ${text} \`\`` : `\`${text}\``;
}

function table(head: readonly string[], rows: readonly (readonly string[])[]): string {
  const line = (cells: readonly string[]) => `| ${cells.map(cell).join(' | ')} |`;
  return [line(head), line(head.map(() => '---')), ...rows.map(line)].join('\n') + '\n';
}

function actionDescriptions(sources: DocsSources): Map<string, string> {
  const out = new Map<string, string>();
  for (const line of sources.actionList.split('\n')) {
    const tab = line.indexOf('\t');
    if (tab > 0) out.set(line.slice(0, tab), line.slice(tab + 1));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Settings

function settingDescriptorsOf(sources: DocsSources): SettingDescriptor[] {
  const sourcesOfNotifications = [...CORE_NOTIFICATION_SOURCES, CODING_AGENTS_NOTIFICATION_SOURCE];
  return buildDescriptors(
    buildFullSettingsSchema(),
    buildDefaultSettings(sources.defaultsText, sourcesOfNotifications),
  );
}

function defaultCell(d: SettingDescriptor, emptyInDefaults: ReadonlySet<string>): string {
  if (d.key === 'keybind') return 'the lines of [the key bindings](keys.md)';
  if (d.default.base === undefined) return emptyInDefaults.has(d.key) ? 'empty' : '—';
  if (d.default.base === '') return 'empty';
  return code(d.default.base);
}

export function settingsPage(sources: DocsSources): string {
  const descriptors = settingDescriptorsOf(sources);
  // "key =" lines: set, to nothing
  const emptyInDefaults = new Set([...sources.defaultsText.matchAll(/^([A-Za-z0-9_.-]+)\s*=\s*$/gm)].map((m) => m[1]!));
  const sections: string[] = [];
  for (const d of descriptors) if (!sections.includes(d.section)) sections.push(d.section);
  let out = GENERATED(
    'the settings schema (frontend/src/app/config/settings-schema.ts) and the built-in defaults (src/config/defaults.cpp)',
  );
  out += '# Settings reference\n\n';
  out +=
    'Every key of the settings file `zelto.config`, by section, with its type and the value a key has when the ' +
    'file does not set it. `<name>` stands for a name you choose. [The settings file](guide.md#the-settings-file) ' +
    'says how the file is written and read.\n\n';
  out += sections.map((s) => `- [${s}](#${anchor(s)})`).join('\n') + '\n';
  for (const section of sections) {
    const rows = descriptors.filter((d) => d.section === section);
    out += `\n## ${section}\n\n`;
    const group = rows[0]!.groups[0];
    if (group?.description && rows.every((r) => r.groups[0]?.key === group.key)) out += `${group.description}\n\n`;
    out += table(
      ['Key', 'Type', 'Default', 'Description'],
      rows.map((d) => [code(d.key), controlText(d.control), defaultCell(d, emptyInDefaults), d.description]),
    );
  }
  return out;
}

function anchor(heading: string): string {
  return heading
    .toLowerCase()
    .replace(/[^a-z0-9 -]/g, '')
    .replace(/ /g, '-');
}

// ---------------------------------------------------------------------------------------------------
// Key bindings

interface Binding {
  line: string;
  keys: string;
  action: string;
  always: boolean;
  performable: boolean;
}

function binding(line: string): Binding {
  // A key name holds no "=": the first one ends the keys.
  const eq = line.indexOf('=');
  let left = line.slice(0, eq);
  let always = false;
  let performable = false;
  for (let again = true; again;) {
    again = false;
    for (const [prefix, set] of [
      ['always:', () => (always = true)],
      ['performable:', () => (performable = true)],
    ] as const) {
      if (left.startsWith(prefix)) {
        left = left.slice(prefix.length);
        set();
        again = true;
      }
    }
  }
  return { line, keys: left, action: line.slice(eq + 1), always, performable };
}

function defaultBindings(sources: DocsSources): Binding[] {
  return [...sources.defaultsText.matchAll(/^keybind\s*=\s*(.*)$/gm)].map((m) => binding(m[1]!.trim()));
}

function whereText(b: Binding): string {
  const where = b.always ? 'everywhere, also in full-screen programs' : 'not in full-screen programs';
  return b.performable ? `${where}; only with a selection, else the key goes to the program` : where;
}

const TERMINAL_MODE = TERMINAL_STYLE_KEYBIND_LINES.map(binding);

export function keysPage(sources: DocsSources): string {
  const described = actionDescriptions(sources);
  const bindings = defaultBindings(sources);
  const describe = (action: string) => described.get(action) ?? catalogRow(action)?.description ?? '';
  let out = GENERATED(
    "the key binding defaults (frontend/src/app/actions/catalog.ts), the welcome's shortcut modes and the action table",
  );
  out += '# Key bindings\n\n';
  out +=
    'The keys a new settings file starts with. [Key bindings](guide.md#key-bindings) in the guide says how to ' +
    'change them with `keybind` lines.\n\n';
  out += '## The two shortcut modes\n\n';
  out +=
    'The welcome asks how shortcuts should work. "Like an app" is the default: these keys act as in a browser ' +
    'and do not reach the shell. "Like a terminal" adds the lines below to your settings file: these actions move ' +
    'to Ctrl+Shift, and their Ctrl keys go to the shell.\n\n';
  out += table(
    ['What', 'Like an app', 'Like a terminal', 'Action'],
    SHORTCUT_COMPARISON.map((r) => [r.what, r.app, r.terminal, code(r.action)]),
  );
  out +=
    '\n"Like a terminal" writes these lines:\n\n```\n' +
    TERMINAL_MODE.map((b) => `keybind = ${b.line}`).join('\n') +
    '\n```\n';
  out +=
    '\nIn both modes the keys of the line editor (Ctrl+A, Ctrl+L, Ctrl+Y, Ctrl+K and the others without ' +
    '"everywhere" below) act on the typed line at a prompt of a shell with shell integration, in place of the ' +
    "shell's own meaning of the key. To give a key back to the shell, bind its action to another key: only the last " +
    'line of an action binds, so `keybind = Ctrl+Shift+A=select_all` frees Ctrl+A.\n';
  out += '\n## Default key bindings\n\n';
  out += "In order of the built-in defaults. The side-menu panels' keys come last.\n\n";
  out += table(
    ['Keys', 'Action', 'What it does', 'Where'],
    bindings.map((b) => [b.keys, code(b.action), describe(b.action), whereText(b)]),
  );
  out += `\n${bindings.length} lines, of which ${PANEL_KEYBIND_LINES.length} open the side-menu panels.\n`;
  return out;
}

/** The first keys in README.md: action, what the README calls it. */
const FIRST_KEYS: readonly [string, string][] = [
  ['new_tab', 'New tab'],
  ['split_right', 'Split the pane to the right'],
  ['split_down', 'Split the pane downwards'],
  ['select_next_pane', 'Next pane'],
  ['select_next_tab', 'Next tab'],
  ['close_terminal', 'Close the terminal'],
  ['open_command_palette', 'Command palette: every action by name'],
  ['open_terminal_search', 'Search the terminal'],
  ['paste', 'Paste (Ctrl+C copies when text is selected)'],
  ['open_settings', 'Settings'],
];

/** The README's table of first keys, between its markers. */
export function readmeKeysBlock(sources: DocsSources): string {
  const bindings = defaultBindings(sources);
  const keysOf = (action: string, lines: readonly Binding[]) => lines.filter((b) => b.action === action).at(-1)?.keys;
  const rows = FIRST_KEYS.map(([action, what]) => {
    const app = keysOf(action, bindings);
    if (!app) throw new Error(`no default key for ${action}`);
    return [what, app, keysOf(action, TERMINAL_MODE) ?? app];
  });
  return table(['', 'Like an app (default)', 'Like a terminal'], rows);
}

// ---------------------------------------------------------------------------------------------------
// The command line

export function commandLinePage(sources: DocsSources): string {
  let out = GENERATED("the command line's help and the action table of the executable");
  out += '# Command line reference\n\n';
  out +=
    'The help of each command, as `zelto <command> --help` prints it, and the actions `zelto action run` can run. ' +
    '[The command line](guide.md#the-command-line) in the guide shows them at work.\n';
  for (const [words, text] of sources.help) {
    out += `\n## \`zelto${words ? ' ' + words : ''}\`\n\n\`\`\`\n${text.trimEnd()}\n\`\`\`\n`;
  }
  out += '\n## Actions\n\n';
  out +=
    "What `zelto action list` prints. An action's arguments follow its name, separated by blanks or colons " +
    '(`zelto action run open_settings feature.git`).\n\n';
  out += table(
    ['Action', 'What it does'],
    [...actionDescriptions(sources)].map(([name, d]) => [code(name), d]),
  );
  return out;
}

// ---------------------------------------------------------------------------------------------------
// The files

export const README_BEGIN = '<!-- first keys: made by tools/generate-docs from the key binding defaults -->';
export const README_END = '<!-- end of first keys -->';

/** The README with its block of first keys made anew. */
export function readmeWithKeys(readme: string, sources: DocsSources): string {
  const begin = readme.indexOf(README_BEGIN);
  const end = readme.indexOf(README_END);
  if (begin < 0 || end < begin) throw new Error('README.md has no block of first keys');
  return readme.slice(0, begin + README_BEGIN.length) + '\n' + readmeKeysBlock(sources) + readme.slice(end);
}

/** Each generated file (relative to the source folder) with the text it should have. */
export function generatedFiles(root: string, sources: DocsSources): { path: string; text: string }[] {
  return [
    { path: 'docs/settings.md', text: settingsPage(sources) },
    { path: 'docs/keys.md', text: keysPage(sources) },
    { path: 'docs/command-line.md', text: commandLinePage(sources) },
    { path: 'README.md', text: readmeWithKeys(readFileSync(join(root, 'README.md'), 'utf8'), sources) },
  ];
}

function main(argv: string[]): number {
  const [mode, root] = argv;
  const exe = process.env['ZELTO_EXE'];
  if ((mode !== 'check' && mode !== 'write') || !root || !exe) {
    process.stderr.write('usage: ZELTO_EXE=<zelto> node docs-pages.js check|write <source folder>\n');
    return 2;
  }
  let stale = 0;
  for (const file of generatedFiles(root, readSources(root, exe))) {
    const path = join(root, file.path);
    let now = '';
    try {
      now = readFileSync(path, 'utf8');
    } catch {
      // a missing page is a stale one
    }
    if (now === file.text) continue;
    if (mode === 'write') {
      writeFileSync(path, file.text);
      process.stdout.write(`wrote ${file.path}\n`);
    } else {
      process.stderr.write(`${file.path} is not what the code says: run \`make docs\`\n`);
      stale++;
    }
  }
  return stale ? 1 : 0;
}

if (require.main === module) process.exitCode = main(process.argv.slice(2));
