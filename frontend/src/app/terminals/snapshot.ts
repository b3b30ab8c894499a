// A terminal's restore snapshot: its form and the reader that checks it, the split of a scrollback
// into what is kept and the idle prompt at its end, the serialisation of the widget's buffer with
// its colours and attributes, the capture for the next start and the steps that draw a snapshot
// into a new terminal above its boundary line. Nothing here touches the page or Angular.
import type { CommandRecord } from './session-model.js';
import { isIntegrationBootstrap } from './session-model.js';

export const SNAPSHOT_VERSION = 3;
export const RESTORE_BOUNDARY = 'ZELTO:RESTORE-BOUNDARY';
/** Restored prompt markers and command ids are raised by this, so they never meet the new shell's. */
export const COMMAND_ID_OFFSET = 10n ** 15n;
export const RESTORE_TIMEOUT_MS = 100;

const CSI = '\x1b[';
const CRLF = '\r\n';
const RESET = `${CSI}0m`;

export interface SnapshotCommand {
  id: string;
  directory: string;
  machine: string;
  user: string;
  data: Record<string, string>;
}

export interface TerminalSnapshot {
  version: 3;
  scrollback: string | null;
  commands: SnapshotCommand[];
}

export const EMPTY_SNAPSHOT: TerminalSnapshot = Object.freeze({
  version: 3,
  scrollback: null,
  commands: [],
}) as TerminalSnapshot;

const isText = (v: unknown): v is string => typeof v === 'string';

function isCommand(v: unknown): v is SnapshotCommand {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  const c = v as Record<string, unknown>;
  if (!isText(c['id']) || !isText(c['directory']) || !isText(c['machine']) || !isText(c['user'])) return false;
  const data = c['data'];
  if (!data || typeof data !== 'object' || Array.isArray(data)) return false;
  return Object.values(data).every(isText);
}

/** Exactly the stored form: version 3, a text or null scrollback, commands of four texts and text data. */
export function isValidSnapshot(v: unknown): v is TerminalSnapshot {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  const s = v as Record<string, unknown>;
  return (
    s['version'] === SNAPSHOT_VERSION &&
    (s['scrollback'] === null || isText(s['scrollback'])) &&
    Array.isArray(s['commands']) &&
    s['commands'].every(isCommand)
  );
}

/** A stored snapshot's text read back; null for text that does not parse or has another shape. */
export function readSnapshot(text: string): TerminalSnapshot | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  return isValidSnapshot(parsed) ? parsed : null;
}

/** A line without its colour sequences and surrounding blanks. */
export function cleanLine(line: string): string {
  // eslint-disable-next-line no-control-regex
  return line.replace(/\x1b\[[0-9;]*m/g, '').trim();
}

const MARKER = /^\^\^#(\d+)/;

export interface SplitScrollback {
  text: string;
  /** The number of the idle prompt's marker when the scrollback ended with one. */
  idlePromptId: string | null;
}

function dropTrailingEmpty(lines: string[]): void {
  while (lines.length > 0 && cleanLine(lines[lines.length - 1]!) === '') lines.pop();
}

/** Cuts the idle prompt (a last line that is a prompt marker) off a scrollback. */
export function splitScrollback(text: string): SplitScrollback {
  const lines = text.split(CRLF);
  dropTrailingEmpty(lines);
  const last = lines.length > 0 ? cleanLine(lines[lines.length - 1]!) : '';
  const marker = MARKER.exec(last);
  if (!marker) return { text, idlePromptId: null };
  lines.pop();
  dropTrailingEmpty(lines);
  return { text: lines.length > 0 ? lines.join(CRLF) + RESET : '', idlePromptId: marker[1]! };
}

/** A numeric id raised by the offset, as decimal digits; any other id stays as it is. */
export function raiseId(id: string): string {
  return /^\d+$/.test(id) ? (BigInt(id) + COMMAND_ID_OFFSET).toString() : id;
}

export function raiseMarkers(text: string): string {
  return text.replace(/\^\^#(\d+)/g, (_m, n: string) => `^^#${raiseId(n)}`);
}

// --- serialising the buffer

/** What serialising reads of a buffer cell (xterm's IBufferCell). */
export interface SnapshotCell {
  getWidth(): number;
  getChars(): string;
  isBold(): number;
  isDim(): number;
  isItalic(): number;
  isUnderline(): number;
  isBlink(): number;
  isInverse(): number;
  isInvisible(): number;
  isStrikethrough(): number;
  isOverline(): number;
  isFgDefault(): boolean;
  isFgRGB(): boolean;
  getFgColor(): number;
  isBgDefault(): boolean;
  isBgRGB(): boolean;
  getBgColor(): number;
}

export interface SnapshotLine {
  readonly length: number;
  getCell(x: number): SnapshotCell | undefined;
}

export interface SnapshotBuffer {
  readonly length: number;
  getLine(y: number): SnapshotLine | undefined;
}

function colour(rgb: boolean, value: number, base: number): string {
  if (rgb) return `${base + 8};2;${(value >> 16) & 255};${(value >> 8) & 255};${value & 255}`;
  if (value < 8) return String(base + value);
  if (value < 16) return String(base + 60 + value - 8);
  return `${base + 8};5;${value}`;
}

function signature(c: SnapshotCell): string {
  const codes: string[] = [];
  if (c.isBold()) codes.push('1');
  if (c.isDim()) codes.push('2');
  if (c.isItalic()) codes.push('3');
  if (c.isUnderline()) codes.push('4');
  if (c.isBlink()) codes.push('5');
  if (c.isInverse()) codes.push('7');
  if (c.isInvisible()) codes.push('8');
  if (c.isStrikethrough()) codes.push('9');
  if (c.isOverline()) codes.push('53');
  if (!c.isFgDefault()) codes.push(colour(c.isFgRGB(), c.getFgColor(), 30));
  if (!c.isBgDefault()) codes.push(colour(c.isBgRGB(), c.getBgColor(), 40));
  return codes.join(';');
}

function lastMeaningful(line: SnapshotLine): number {
  for (let x = line.length - 1; x >= 0; x--) {
    const c = line.getCell(x);
    if (!c || c.getWidth() === 0) continue;
    const chars = c.getChars();
    if ((chars !== '' && chars !== ' ') || !c.isBgDefault()) return x;
  }
  return -1;
}

/** The buffer's lines from `first` to its end with their attributes as SGR sequences. */
export function serializeBufferLines(buffer: SnapshotBuffer, first: number): string {
  const lines: string[] = [];
  let previous = '';
  for (let y = Math.max(0, first); y < buffer.length; y++) {
    const line = buffer.getLine(y);
    const end = line ? lastMeaningful(line) : -1;
    let out = '';
    for (let x = 0; x <= end; x++) {
      const c = line!.getCell(x);
      if (!c || c.getWidth() === 0) continue;
      const sig = signature(c);
      if (sig !== previous) {
        out += sig === '' ? RESET : `${CSI}0;${sig}m`;
        previous = sig;
      }
      out += c.getChars() || ' ';
    }
    lines.push(out);
  }
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines.length > 0 ? lines.join(CRLF) + RESET : '';
}

// --- capture

export interface CaptureInput {
  limit: number;
  /** The snapshot still waiting to be drawn, if any. */
  pending: TerminalSnapshot | null;
  buffer: SnapshotBuffer;
  commands: readonly CommandRecord[];
}

export function captureSnapshot(input: CaptureInput): TerminalSnapshot {
  if (!(input.limit > 0)) return { version: 3, scrollback: null, commands: [] };
  if (input.pending) return input.pending;
  const serialised = serializeBufferLines(input.buffer, input.buffer.length - Math.floor(input.limit));
  if (serialised === '') return { version: 3, scrollback: null, commands: [] };
  const kept = serialised
    .split(CRLF)
    .filter((l) => cleanLine(l) !== RESTORE_BOUNDARY)
    .join(CRLF);
  const { text, idlePromptId } = splitScrollback(kept);
  if (text.split(CRLF).every((l) => cleanLine(l) === '')) {
    return { version: 3, scrollback: null, commands: [] };
  }
  const commands = input.commands
    .filter((c) => !isIntegrationBootstrap(c) && c.id !== idlePromptId)
    .map((c) => ({
      id: raiseId(c.id),
      directory: c.directory ?? '',
      machine: c.machine ?? '',
      user: c.user ?? '',
      data: { ...c.data },
    }));
  return { version: 3, scrollback: raiseMarkers(text), commands };
}

// --- restore

export interface RestoreSchedule {
  requestFrame(fn: () => void): unknown;
  cancelFrame(handle: unknown): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** Runs `fn` at the earlier of the next frame and 100 ms; the other is cancelled. Returns a cancel. */
export function scheduleRestore(fn: () => void, schedule: RestoreSchedule): () => void {
  let done = false;
  let frame: unknown = null;
  let timer: unknown = null;
  const cancel = () => {
    done = true;
    if (frame !== null) schedule.cancelFrame(frame);
    if (timer !== null) schedule.clearTimer(timer);
    frame = timer = null;
  };
  const run = (which: 'frame' | 'timer') => {
    if (done) return;
    if (which === 'frame') frame = null;
    else timer = null;
    cancel();
    fn();
  };
  frame = schedule.requestFrame(() => run('frame'));
  if (!done) timer = schedule.setTimer(() => run('timer'), RESTORE_TIMEOUT_MS);
  return cancel;
}

/** What drawing a snapshot needs of the terminal and its session. */
export interface RestoreTarget {
  readonly rows: number;
  /** The terminal's shell runs on Windows, whose pseudo console repaints the whole screen. */
  readonly windows: boolean;
  isEnding(): boolean;
  fitWithoutPty(): void;
  beginRestore(): void;
  write(data: string, parsed: () => void): void;
  drawBoundary(): void;
  /** The restored commands go to the session; then the new shell is connected. */
  finish(commands: CommandRecord[]): void;
  /** Nothing to draw: connect the new shell at once. */
  connect(): void;
}

/** The boundary line as written: concealed, between its SGR sequences. */
export const BOUNDARY_LINE = `${CRLF}${CSI}8m${RESTORE_BOUNDARY}${RESET}`;

export function drawSnapshot(snapshot: TerminalSnapshot, target: RestoreTarget): void {
  const { text, idlePromptId } = splitScrollback(snapshot.scrollback ?? '');
  if (text === '' || text.split(CRLF).every((l) => cleanLine(l) === '')) {
    target.connect();
    return;
  }
  target.fitWithoutPty();
  target.beginRestore();
  target.write(text + BOUNDARY_LINE, () => {
    if (!target.isEnding()) target.drawBoundary();
  });
  const tail = target.windows ? `${CRLF.repeat(Math.max(1, target.rows))}${CSI}H` : CRLF;
  target.write(tail, () => {
    if (target.isEnding()) return;
    target.finish(snapshot.commands.filter((c) => c.id !== idlePromptId).map((c) => ({ ...c, data: { ...c.data } })));
  });
}
