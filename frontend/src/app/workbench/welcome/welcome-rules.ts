// The welcome's choices and what they become: the steps, the rules of the shell list, the
// shortcut comparison, and the answers written into the configuration being created.
import { TERMINAL_STYLE_KEYBIND_LINES } from '../../actions/catalog.js';
import type { Platform } from '../../config/config-parser.js';
import { ConfigTree, deepCopy, getAt, setAt } from '../../config/config-tree.js';
import { themeColorLines } from '../../config/config.service.js';
import type { Theme } from '../../config/themes.js';
import { DetectedShell, apply } from '../../shell-integration/default-profiles.js';

export interface WelcomeAnswers {
  theme: Theme;
  /** The chosen default first, then the other shells that are on, in detection order. */
  shells: DetectedShell[];
  terminalShortcuts: boolean;
  updateCheck: boolean;
}

export interface WelcomeRequest {
  shells: readonly DetectedShell[];
  asksShortcuts: boolean;
  tryTheme(theme: Theme): void;
  finish(answers: WelcomeAnswers): void;
}

export type WelcomeStep = 'Theme' | 'Shells' | 'Shortcuts' | 'Updates';

export function welcomeSteps(asksShortcuts: boolean): WelcomeStep[] {
  return asksShortcuts ? ['Theme', 'Shells', 'Shortcuts', 'Updates'] : ['Theme', 'Shells', 'Updates'];
}

/** A shell's key in the welcome's sets: its path, which tells two shells of one kind apart. */
export const shellKey = (s: DetectedShell): string => s.shell.path;

/** The shells switched off after a click on one's check box: the last one still on stays on. */
export function toggleShell(shells: readonly DetectedShell[], off: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(off);
  if (next.has(key)) {
    next.delete(key);
    return next;
  }
  const on = shells.filter((s) => !next.has(shellKey(s)));
  if (on.length <= 1 && on.some((s) => shellKey(s) === key)) return next;
  next.add(key);
  return next;
}

/** The default: the chosen one while it is on, else the first shell that is on. */
export function defaultShell(
  shells: readonly DetectedShell[],
  off: ReadonlySet<string>,
  chosen: string | null,
): DetectedShell | undefined {
  const on = shells.filter((s) => !off.has(shellKey(s)));
  return on.find((s) => shellKey(s) === chosen) ?? on[0];
}

export function answerShells(
  shells: readonly DetectedShell[],
  off: ReadonlySet<string>,
  chosen: string | null,
): DetectedShell[] {
  const first = defaultShell(shells, off, chosen);
  if (!first) return [];
  return [first, ...shells.filter((s) => s !== first && !off.has(shellKey(s)))];
}

export interface ShortcutRow {
  what: string;
  app: string;
  terminal: string;
  action: string;
}

export const SHORTCUT_COMPARISON: readonly ShortcutRow[] = [
  { what: 'New tab', app: 'Ctrl+T', terminal: 'Ctrl+Shift+T', action: 'new_tab' },
  { what: 'Close terminal', app: 'Ctrl+W', terminal: 'Ctrl+Shift+W', action: 'close_terminal' },
  { what: 'Close tab', app: 'Ctrl+Shift+W', terminal: 'Ctrl+Alt+Shift+W', action: 'close_tab' },
  { what: 'Search', app: 'Ctrl+F', terminal: 'Ctrl+Shift+F', action: 'open_terminal_search' },
  { what: 'Command palette', app: 'Ctrl+P', terminal: 'Ctrl+Shift+P', action: 'open_command_palette' },
  { what: 'Paste', app: 'Ctrl+V', terminal: 'Ctrl+Shift+V', action: 'paste' },
  { what: 'New window', app: 'Ctrl+N', terminal: 'Ctrl+Shift+N', action: 'new_window' },
  { what: 'Quit', app: 'Ctrl+Q', terminal: 'Ctrl+Shift+Q', action: 'quit' },
];

/** The configuration with the theme's colours in place of the `color` values, for a preview. */
export function previewConfig(config: ConfigTree, theme: Theme): ConfigTree {
  const copy = deepCopy(config);
  for (const line of themeColorLines(theme).split('\n')) {
    const [key, value] = line.split(' = ');
    setAt(copy, key!.split('.'), value);
  }
  setAt(copy, ['color', 'theme'], theme.id);
  return copy;
}

/** Keys the first start writes even when the answer equals the built-in default. */
export const WELCOME_KEPT_KEYS = ['general.update_check'] as const;

/** Writes the answers into the configuration being created, in place. */
export function applyWelcomeAnswers(config: ConfigTree, answers: WelcomeAnswers, platform: Platform): void {
  setAt(config, ['color', 'theme'], answers.theme.id);
  const filled = apply(config, answers.shells, platform);
  if (filled !== config) setAt(config, ['shell'], filled['shell']);
  if (answers.terminalShortcuts) {
    const lines = getAt(config, ['keybind']);
    setAt(config, ['keybind'], [...(Array.isArray(lines) ? lines : []), ...TERMINAL_STYLE_KEYBIND_LINES]);
  }
  setAt(config, ['general', 'update_check'], answers.updateCheck);
}
