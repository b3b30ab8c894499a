// What the terminal reads from the escape sequences programs print besides the shell's own
// messages: titles (OSC 0/2), messages and progress (OSC 9, OSC 777) and the sequences that tell a
// full-screen program started or ended. No Angular here: the handlers feed these rules.

import type { ProgressState } from '../terminal-state.js';

export type Osc9Reading =
  | { kind: 'message'; message: string }
  | { kind: 'progress'; state: ProgressState; value: number }
  | { kind: 'ignored' };

export interface NotificationRequest {
  message: string;
  title?: string;
}

/** Carriage returns removed, each run of line feeds one blank, trimmed. */
export function cleanMessage(text: string): string {
  return text.replace(/\r/g, '').replace(/\n+/g, ' ').trim();
}

const SUB_COMMAND = /^[ \t]*(\d{1,2});/;
const BARE_SUB_COMMAND = /^[ \t]*(5|12)[ \t]*$/;

/** Progress states by their number; other numbers are not handled. */
const PROGRESS_STATES: Record<string, ProgressState> = {
  '0': 'hidden',
  '1': 'default',
  '2': 'error',
  '3': 'indeterminate',
  '4': 'warning',
};

function readProgress(rest: string): Osc9Reading {
  const [stateText = '', valueText = ''] = rest.split(';');
  const state = PROGRESS_STATES[stateText.trim()];
  if (!state) return { kind: 'ignored' };
  if (state === 'hidden' || state === 'indeterminate') return { kind: 'progress', state, value: 0 };
  const value = valueText.trim() === '' ? 0 : Number(valueText.trim());
  return { kind: 'progress', state, value: Number.isFinite(value) ? value : 0 };
}

/** The text of an OSC 9: a sub-command 1..12 (4 is progress), or a message. */
export function readOsc9(text: string): Osc9Reading {
  const sub = SUB_COMMAND.exec(text);
  const n = sub ? Number(sub[1]) : NaN;
  if (sub && n >= 1 && n <= 12) {
    return n === 4 ? readProgress(text.slice(sub[0].length)) : { kind: 'ignored' };
  }
  if (BARE_SUB_COMMAND.test(text)) return { kind: 'ignored' };
  const message = cleanMessage(text);
  return message ? { kind: 'message', message } : { kind: 'ignored' };
}

/** The text of an OSC 777: only "notify;title;body" asks for a notification. */
export function readOsc777(text: string): NotificationRequest | null {
  if (!text.startsWith('notify;')) return null;
  const rest = text.slice('notify;'.length);
  const cut = rest.indexOf(';');
  const title = cleanMessage(cut < 0 ? rest : rest.slice(0, cut));
  const body = cut < 0 ? '' : cleanMessage(rest.slice(cut + 1));
  if (body) return title ? { message: body, title } : { message: body };
  return title ? { message: title } : null;
}

const WINDOWS_EXE = /^[a-z]:\\[^<>:"|?*]*\.exe$/i;

/**
 * The title an OSC 0/2 gives while a command runs: the trimmed text, or '' (cleared) for an empty
 * text or a Windows program path. Null when titles are not taken (no command runs).
 */
export function titleFromOsc(text: string, isCommandRunning: boolean): string | null {
  if (!isCommandRunning) return null;
  const title = text.trim();
  return WINDOWS_EXE.test(title) ? '' : title;
}

/** Whether a sequence means a full-screen program started (true), ended (false), or neither (null). */
export type FullScreenChange = boolean | null;

const ALTERNATE_SCREEN = [47, 1047, 1049];

function isMousePair(params: readonly number[]): boolean {
  return params.length === 2 && params[0] === 1003 && params[1] === 1006;
}

/** CSI … t: push title 22;0;0 starts, pop title 23;0;0 ends. */
export function fullScreenFromWindowOp(params: readonly number[]): FullScreenChange {
  if (params.length !== 3 || params[1] !== 0 || params[2] !== 0) return null;
  return params[0] === 22 ? true : params[0] === 23 ? false : null;
}

/**
 * DECSET (set true) or DECRST (set false): the alternate screen starts on set and ends on reset;
 * the exact pair 1003;1006 works the other way round (editors that reset it on entering).
 */
export function fullScreenFromPrivateMode(params: readonly number[], set: boolean): FullScreenChange {
  if (isMousePair(params)) return !set;
  return params.some((p) => ALTERNATE_SCREEN.includes(p)) ? set : null;
}
