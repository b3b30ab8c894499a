// The fixed list of actions every window knows: names, titles, descriptions and default keys.
// The built-in `keybind` lines are made from these rows, then the side-menu panels' lines.

export interface KeyEntry {
  /** The combination as a `keybind` line writes it. */
  combo: string;
  always: boolean;
  performable: boolean;
}

export interface CatalogRow {
  name: string;
  label: string;
  description: string;
  defaultKeys: { default?: readonly KeyEntry[]; macos?: readonly KeyEntry[] };
}

/** The operations of the command-line editor that the line-editor actions run. */
export type LineEditorOperation =
  | 'clearLine'
  | 'clearLineToEnd'
  | 'clearLineToStart'
  | 'deletePreviousWord'
  | 'deleteNextWord'
  | 'goToNextWord'
  | 'goToPreviousWord'
  | 'goToStartOfLine'
  | 'goToEndOfLine'
  | 'selectAll'
  | 'selectTextRight'
  | 'selectTextLeft'
  | 'selectWordRight'
  | 'selectWordLeft'
  | 'selectTextToEndOfLine'
  | 'selectTextToStartOfLine';

const LABEL_EXCEPTIONS: Readonly<Record<string, string>> = {
  open_settings: 'Settings',
  open_config: 'Open Settings File',
  load_config: 'Reload Settings',
  clear_restore_data: 'Delete Restore Data',
  open_about: 'About Zelto',
};

function titleCase(name: string): string {
  return name
    .split('_')
    .map((w) => (w ? w[0]!.toUpperCase() + w.slice(1) : w))
    .join(' ');
}

// "always:performable:Ctrl+C" -> the entry; "" -> none.
function keys(written: string): KeyEntry[] | undefined {
  if (!written) return undefined;
  let rest = written;
  let always = false;
  let performable = false;
  for (;;) {
    if (rest.startsWith('always:')) {
      always = true;
      rest = rest.slice(7);
      continue;
    }
    if (rest.startsWith('performable:')) {
      performable = true;
      rest = rest.slice(12);
      continue;
    }
    break;
  }
  return [{ combo: rest, always, performable }];
}

const COMMAND = (combo: string) => combo.replace(/\bCtrl\b/g, 'Command');
const NO_ENTRY = null;

// A blank macOS cell: the Windows keys with Ctrl written as Command.
function row(name: string, description: string, windows: string, macos?: string | null): CatalogRow {
  const def = keys(windows);
  let mac: KeyEntry[] | undefined;
  if (macos === NO_ENTRY) mac = undefined;
  else if (macos === undefined) mac = def?.map((k) => ({ ...k, combo: COMMAND(k.combo) }));
  else {
    // A written macOS cell keeps the flags of the Windows keys.
    const flags = def?.[0] ?? { always: false, performable: false };
    mac = [{ combo: macos, always: flags.always, performable: flags.performable }];
  }
  const defaultKeys: CatalogRow['defaultKeys'] = {};
  if (def) defaultKeys.default = def;
  if (def && mac) defaultKeys.macos = mac;
  return { name, label: LABEL_EXCEPTIONS[name] ?? titleCase(name), description, defaultKeys };
}

const GENERAL: CatalogRow[] = [
  row('copy', 'Copy the selected text to the clipboard', 'always:performable:Ctrl+C'),
  row('paste', 'Paste from the clipboard', 'always:Ctrl+V'),
  row('cut', 'Cut the selected text to the clipboard', 'always:performable:Ctrl+X'),
  row('new_tab', 'Open a new terminal tab', 'always:Ctrl+T'),
  row('close_tab', 'Close the current tab', 'always:Ctrl+Shift+W', 'Control+Shift+W'),
  row('select_next_tab', 'Switch to the next tab', 'always:Ctrl+PageDown'),
  row('select_previous_tab', 'Switch to the previous tab', 'always:Ctrl+PageUp'),
  row('select_next_pane', 'Move the focus to the next pane', 'always:Ctrl+Shift+PageDown'),
  row('select_previous_pane', 'Move the focus to the previous pane', 'always:Ctrl+Shift+PageUp'),
  row('split_right', 'Split the current pane to the right', 'always:Alt+Shift+Right', 'Command+R'),
  row('split_left', 'Split the current pane to the left', 'always:Alt+Shift+Left', 'Command+Shift+R'),
  row('split_down', 'Split the current pane downward', 'always:Alt+Shift+Down', 'Command+D'),
  row('split_up', 'Split the current pane upward', 'always:Alt+Shift+Up', 'Command+Shift+D'),
  row('maximize_pane', 'Maximize the active pane', 'always:Ctrl+Shift+Enter'),
  row('minimize_pane', 'Restore a maximized pane', 'always:Ctrl+Shift+Enter'),
  row('close_terminal', 'Close the active terminal pane', 'always:Ctrl+W'),
  row('clear_buffer', 'Clear the terminal output, including the scrollback', 'Ctrl+Alt+C', 'Command+Option+C'),
  row(
    'send_text',
    'Write the text after `send_text:` to the terminal as if typed. Escapes: `\\xHH` (an ASCII character, `\\x03` is Ctrl+C), `\\e` (escape), `\\r` (enter), `\\n`, `\\t`, `\\\\`',
    '',
  ),
  row(
    'terminate_processes',
    'End the program running in the terminal. The shell and its background jobs keep running',
    '',
  ),
  row('close_other_tabs', 'Close all tabs except the current one', 'always:Alt+W', 'Option+Shift+W'),
  row('close_all_tabs', 'Close all tabs', 'always:Ctrl+Shift+Q'),
  row('quit', 'Quit Zelto', 'always:Ctrl+Q'),
  row('new_window', 'Open a new Zelto window', 'always:Ctrl+N'),
  row('close_window', 'Close the current window', 'always:Ctrl+Shift+Alt+W', 'Command+Shift+Option+W'),
  row('minimize_window', 'Minimize the current window', ''),
  row('open_settings', 'Open the settings panel', 'always:Ctrl+,'),
  row('open_config', 'Open the settings file in the default editor', ''),
  row('load_config', 'Reload the settings file without restarting', ''),
  row('clear_restore_data', 'Delete the saved session so that the next launch starts fresh', ''),
  row('trigger_autocomplete', 'Show autocomplete suggestions', 'Ctrl+Space', 'Control+Space'),
  row('trigger_command_history', 'Open the command history dropdown', ''),
  row(
    'cycle_tab',
    'In the autocomplete list, switch between all, history and context suggestions. In the command history, switch between all commands, this directory and this terminal',
    'Shift+Tab',
    NO_ENTRY,
  ),
  row('open_documentation', 'Open the Zelto documentation', ''),
  row('open_about', 'Open the About Zelto panel with version and updates', ''),
];

/** The line-editor actions and the editor operation each runs. */
export const LINE_EDITOR_ACTIONS: readonly { name: string; operation: LineEditorOperation }[] = [
  { name: 'clear_line', operation: 'clearLine' },
  { name: 'clear_line_to_end', operation: 'clearLineToEnd' },
  { name: 'clear_line_to_start', operation: 'clearLineToStart' },
  { name: 'delete_previous_word', operation: 'deletePreviousWord' },
  { name: 'delete_next_word', operation: 'deleteNextWord' },
  { name: 'go_to_next_word', operation: 'goToNextWord' },
  { name: 'go_to_previous_word', operation: 'goToPreviousWord' },
  { name: 'go_to_start_of_line', operation: 'goToStartOfLine' },
  { name: 'go_to_end_of_line', operation: 'goToEndOfLine' },
  { name: 'select_all', operation: 'selectAll' },
  { name: 'select_text_right', operation: 'selectTextRight' },
  { name: 'select_text_left', operation: 'selectTextLeft' },
  { name: 'select_word_right', operation: 'selectWordRight' },
  { name: 'select_word_left', operation: 'selectWordLeft' },
  { name: 'select_text_to_end_of_line', operation: 'selectTextToEndOfLine' },
  { name: 'select_text_to_start_of_line', operation: 'selectTextToStartOfLine' },
];

const LINE_EDITOR: CatalogRow[] = [
  row('clear_line', 'Clear the current input line', 'Ctrl+Y'),
  row('clear_line_to_end', 'Delete from the cursor to the end of the line', 'Ctrl+K'),
  row('clear_line_to_start', 'Delete from the cursor to the start of the line', 'Ctrl+L'),
  row('delete_previous_word', 'Delete the word before the cursor', 'Ctrl+Alt+Left', 'Command+Option+Left'),
  row('delete_next_word', 'Delete the word after the cursor', 'Ctrl+Alt+Right', 'Command+Option+Right'),
  row('go_to_next_word', 'Move the cursor forward by one word', 'Ctrl+Right', 'Option+Right'),
  row('go_to_previous_word', 'Move the cursor backward by one word', 'Ctrl+Left', 'Option+Left'),
  row('go_to_start_of_line', 'Move the cursor to the start of the line', 'Home', 'Command+Left'),
  row('go_to_end_of_line', 'Move the cursor to the end of the line', 'End', 'Command+Right'),
  row('select_all', 'Select all text in the terminal', 'Ctrl+A'),
  row('select_text_right', 'Extend the selection one character to the right', 'Shift+Right', NO_ENTRY),
  row('select_text_left', 'Extend the selection one character to the left', 'Shift+Left', NO_ENTRY),
  row('select_word_right', 'Extend the selection one word to the right', 'Ctrl+Shift+Right'),
  row('select_word_left', 'Extend the selection one word to the left', 'Ctrl+Shift+Left'),
  row('select_text_to_end_of_line', 'Extend the selection to the end of the line', 'Ctrl+Shift+M'),
  row('select_text_to_start_of_line', 'Extend the selection to the start of the line', 'Ctrl+Shift+N'),
];

const DIGITS = ['1', '2', '3', '4', '5', '6', '7', '8', '9'];
const NUMBERED: CatalogRow[] = [
  ...DIGITS.map((n) => row(`open_shell_${n}`, `Open a new tab with shell profile ${n}`, `always:Ctrl+Shift+${n}`)),
  ...DIGITS.map((n) => row(`select_tab_${n}`, `Jump to tab ${n}`, `always:Ctrl+${n}`)),
  ...DIGITS.map((n) =>
    row(`select_workspace_${n}`, `Switch to workspace ${n}`, `always:Ctrl+Alt+${n}`, `Command+Option+${n}`),
  ),
  row('select_workspace_default', 'Switch to the default workspace', 'always:Ctrl+Alt+0', 'Command+Option+0'),
];

export const ACTION_CATALOG: readonly CatalogRow[] = [...GENERAL, ...LINE_EDITOR, ...NUMBERED];

export const CATALOG_NAMES: readonly string[] = ACTION_CATALOG.map((r) => r.name);
const BY_NAME = new Map(ACTION_CATALOG.map((r) => [r.name, r]));

export function catalogRow(name: string): CatalogRow | undefined {
  return BY_NAME.get(name);
}

export function isCatalogAction(name: string): boolean {
  return BY_NAME.has(name);
}

/** The title of an action for menus and the palette. */
export function actionLabel(name: string): string {
  return BY_NAME.get(name)?.label ?? name.replace(/_/g, ' ');
}

/** The side-menu panels' default lines, after the catalog's. */
export const PANEL_KEYBIND_LINES: readonly string[] = [
  'always:Ctrl+Alt+W=open_workspace',
  'always:Ctrl+Alt+N=open_notification',
  'always:Ctrl+P=open_command_palette',
  'always:Ctrl+F=open_terminal_search',
  'always:Ctrl+Alt+G=open_git',
  'always:Ctrl+Alt+R=open_coding_agents',
  'always:Ctrl+Alt+P=open_process_info',
  'always:Ctrl+Alt+M=open_remote',
];

/** The action each panel line names. */
export const PANEL_ACTIONS: readonly string[] = PANEL_KEYBIND_LINES.map((l) => l.slice(l.indexOf('=') + 1));

/** The terminal-style shortcuts the welcome can add to the user's file. */
export const TERMINAL_STYLE_KEYBIND_LINES: readonly string[] = [
  'always:Ctrl+Shift+T=new_tab',
  'always:Ctrl+Shift+W=close_terminal',
  'always:Ctrl+Alt+Shift+W=close_tab',
  'always:Ctrl+Shift+F=open_terminal_search',
  'always:Ctrl+Shift+P=open_command_palette',
  'always:Ctrl+Shift+V=paste',
  'always:Ctrl+Shift+N=new_window',
  'always:Ctrl+Shift+Q=quit',
  'always:Alt+F4=close_window',
  'always:Ctrl+Alt+Shift+Q=close_all_tabs',
  'Shift+Home=select_text_to_start_of_line',
  'Shift+End=select_text_to_end_of_line',
];

export type KeysPlatform = 'default' | 'macos';

/** The built-in `keybind` lines for a platform: the catalog's keys in order, then the panels'. */
export function defaultKeybindLines(platform: KeysPlatform = 'default'): string[] {
  const lines: string[] = [];
  for (const r of ACTION_CATALOG) {
    for (const k of r.defaultKeys[platform] ?? []) {
      lines.push(`${k.always ? 'always:' : ''}${k.performable ? 'performable:' : ''}${k.combo}=${r.name}`);
    }
  }
  return [...lines, ...PANEL_KEYBIND_LINES];
}

/**
 * The names features declare. The feature registry fills it; until then it holds the side-menu
 * panels' actions, declared but not active.
 */
export class ActionNameRegistry {
  private names: string[] = [...PANEL_ACTIONS];
  private active: (name: string) => boolean = () => false;

  /** Replaces the declared names and the test of whether a name's feature is active now. */
  fill(names: readonly string[], isActive: (name: string) => boolean): void {
    this.names = [...new Set(names)];
    this.active = isActive;
  }

  getAll(): readonly string[] {
    return this.names;
  }

  has(name: string): boolean {
    return this.names.includes(name);
  }

  isActive(name: string): boolean {
    return this.has(name) && this.active(name);
  }
}
