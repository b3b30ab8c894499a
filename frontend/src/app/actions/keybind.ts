// Key-binding lines and the matcher that turns key presses into actions: parsing `keybind` lines,
// normalizing combinations, the chord matcher, field shortcuts and the display form of a shortcut.
import type { TriggerFlags } from './action-handlers.js';

export interface ActionDefinition {
  actionName: string;
  args: string[];
  trigger?: TriggerFlags;
}

export interface KeySequence {
  /** The combination part as written, without prefixes. */
  shortcut: string;
  steps: string[];
  action: ActionDefinition;
}

const TRIGGERS = ['broadcast', 'workspace', 'unconsumed', 'performable', 'always'] as const;

const MODIFIER_ALIASES: Readonly<Record<string, string>> = {
  alt: 'Alt',
  opt: 'Alt',
  option: 'Alt',
  meta: 'Meta',
  super: 'Meta',
  win: 'Meta',
  windows: 'Meta',
  cmd: 'Meta',
  command: 'Meta',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  shift: 'Shift',
};

function modifier(name: string): string {
  return MODIFIER_ALIASES[name.toLowerCase()] ?? name;
}

// One ASCII letter as key is compared as the capital the layout maps letter keys to, so that
// `ctrl+t` binds the same key as `Ctrl+T`.
function keyName(name: string): string {
  return /^[a-z]$/.test(name) ? name.toUpperCase() : name;
}

function byCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** A combination as the matcher compares it: modifiers normalized and sorted, then the key. */
export function normalizeCombo(combo: string): string {
  const names = combo.split('+').filter((n) => n.length > 0);
  if (names.length === 0) return '';
  const key = keyName(names[names.length - 1]!);
  const mods = names.slice(0, -1).map(modifier).sort(byCodeUnits);
  return [...mods, key].join('+');
}

export interface ParsedLine {
  shortcut: string;
  steps: string[];
  action: ActionDefinition;
}

/** Reads the text after "keybind ="; nothing for a line that cannot bind. */
export function parseKeybindLine(line: string): ParsedLine | undefined {
  const eq = line.indexOf('=');
  if (eq < 0) return undefined;
  let left = line.slice(0, eq).trim();
  const right = line.slice(eq + 1);
  if (!left || !right) return undefined;
  const named = new Set<string>();
  for (let stripped = true; stripped;) {
    stripped = false;
    for (const t of TRIGGERS) {
      if (left.startsWith(`${t}:`)) {
        named.add(t);
        left = left.slice(t.length + 1);
        stripped = true;
      }
    }
  }
  if (!left) return undefined;
  const [actionName, ...args] = right.split(':');
  if (!actionName) return undefined;
  const steps = left.split('>').map(normalizeCombo);
  if (steps.some((s) => !s)) return undefined;
  const action: ActionDefinition = { actionName, args };
  if (named.size > 0) {
    action.trigger = {
      broadcast: named.has('broadcast'),
      workspace: named.has('workspace'),
      unconsumed: named.has('unconsumed'),
      performable: named.has('performable'),
      always: named.has('always'),
    };
  }
  return { shortcut: left, steps, action };
}

export interface KeyBindings {
  /** Later lines first. */
  sequences: KeySequence[];
  /** The binding that defines each action: the last line naming it. */
  defining: Map<string, KeySequence>;
}

/** Builds the sequences of a configuration's `keybind` list, the last line first. */
export function buildKeyBindings(lines: readonly string[] | undefined): KeyBindings {
  const sequences: KeySequence[] = [];
  const defining = new Map<string, KeySequence>();
  const seen = new Set<string>();
  for (let i = (lines?.length ?? 0) - 1; i >= 0; i--) {
    const parsed = parseKeybindLine(lines![i]!);
    if (!parsed) continue;
    const pair = [parsed.action.actionName, ...parsed.action.args].join(':');
    if (seen.has(pair)) continue;
    seen.add(pair);
    if (!defining.has(parsed.action.actionName)) defining.set(parsed.action.actionName, parsed);
    sequences.push(parsed);
  }
  return { sequences, defining };
}

/** What the matcher needs of a key-down event. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  /** AltGr as the event reports it (`getModifierState('AltGraph')`). */
  altGraph: boolean;
}

/** The press's combination text, the key named by the layout mapping when it knows the code. */
export function pressCombo(press: KeyPress, mapping: Readonly<Record<string, string>> | undefined): string {
  const altGr = press.altGraph && press.ctrlKey && press.altKey;
  const mods: string[] = [];
  if (press.altKey && !altGr) mods.push('Alt');
  if (press.ctrlKey && !altGr) mods.push('Ctrl');
  if (press.metaKey) mods.push('Meta');
  if (press.shiftKey) mods.push('Shift');
  const key = mapping?.[press.code] ?? press.key;
  return [...mods, keyName(key)].join('+');
}

interface Pending {
  sequence: KeySequence;
  next: number;
}

/** Matches presses against the sequences; pending chords survive until a press continues none. */
export class KeyMatcher {
  private pending: Pending[] = [];

  constructor(private sequences: readonly KeySequence[] = []) {}

  reset(sequences: readonly KeySequence[]): void {
    this.sequences = sequences;
    this.pending = [];
  }

  /** The sequence a press completes, or nothing. */
  press(combo: string): KeySequence | undefined {
    const candidates: Pending[] = [];
    for (const p of this.pending) {
      if (p.sequence.steps[p.next] === combo) candidates.push({ sequence: p.sequence, next: p.next + 1 });
    }
    for (const sequence of this.sequences) {
      if (sequence.steps[0] === combo) candidates.push({ sequence, next: 1 });
    }
    const done = candidates.find((c) => c.next >= c.sequence.steps.length);
    if (done) {
      this.pending = [];
      return done.sequence;
    }
    this.pending = candidates;
    return undefined;
  }
}

export type Platform = 'windows' | 'macos' | 'linux';

const FIELD_ALWAYS = new Set([
  'ArrowLeft',
  'ArrowRight',
  'ArrowUp',
  'ArrowDown',
  'Home',
  'End',
  'Backspace',
  'Delete',
  'Enter',
  'Escape',
]);
const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

/** Whether a text field keeps the press for itself rather than letting a binding have it. */
export function isFieldShortcut(press: KeyPress, platform: Platform): boolean {
  const { ctrlKey: ctrl, altKey: alt, metaKey: meta, shiftKey: shift } = press;
  if (alt && ctrl && !meta) return false;
  if (!ctrl && !meta && !alt) return true;
  if (FIELD_ALWAYS.has(press.key)) return true;
  const mac = platform === 'macos';
  const main = mac ? meta : ctrl;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  if (main) {
    if (['a', 'c', 'v', 'x', 'z'].includes(key)) return true;
    if (key === 'y' && !mac) return true;
    if (mac && shift && key === 'z') return true;
    if (ARROWS.has(key) || key === 'Home' || key === 'End' || key === 'Backspace') return true;
  }
  if (alt && (ARROWS.has(key) || key === 'Backspace' || key === 'Delete')) return true;
  return false;
}

const DISPLAY_ORDER = ['Ctrl', 'Alt', 'Shift', 'Meta'];
const MAC_SYMBOLS: Readonly<Record<string, string>> = { Meta: '⌘', Ctrl: '⌃', Shift: '⇧', Alt: '⌥' };

/** The shortcut as menus and tooltips show it on a platform. */
export function formatKeybinding(shortcut: string | undefined, platform: Platform): string {
  if (!shortcut) return '';
  const names = shortcut
    .split('+')
    .map((n) => n.trim())
    .filter((n) => n.length > 0)
    .map(modifier);
  const mods = DISPLAY_ORDER.filter((m) => names.includes(m));
  const rest = names.filter((n) => !DISPLAY_ORDER.includes(n));
  const ordered = [...mods, ...rest];
  if (platform === 'macos') return ordered.map((n) => MAC_SYMBOLS[n] ?? n).join(' ');
  const meta = platform === 'windows' ? 'Win' : 'Super';
  return ordered.map((n) => (n === 'Meta' ? meta : n)).join('+');
}
