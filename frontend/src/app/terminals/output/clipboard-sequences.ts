// OSC 52: programs writing the clipboard and asking to read it. Writes follow `clipboard.write`
// ("allow" by default); reads follow `clipboard.read` ("ask" by default: one open question that
// expires after 10 s and is answered only while the command-running state is what it was when asked).

export const CLIPBOARD_QUESTION_MS = 10_000;

export type Osc52 = { kind: 'read' } | { kind: 'write'; text: string } | null;

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** Base64 of UTF-8 text, or null when the data is not both. */
export function decodeBase64Utf8(data: string): string | null {
  if (!BASE64.test(data) || data.length % 4 === 1) return null;
  try {
    const binary = atob(data);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

export function encodeBase64Utf8(text: string): string {
  let binary = '';
  for (const b of new TextEncoder().encode(text)) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** The text of an OSC 52: the part after the first ";" is "?" for a read, else base64 to write. */
export function readOsc52(data: string): Osc52 {
  const cut = data.indexOf(';');
  if (cut < 0) return null;
  const payload = data.slice(cut + 1);
  if (payload === '?') return { kind: 'read' };
  const text = decodeBase64Utf8(payload);
  return text === null ? null : { kind: 'write', text };
}

/** The reply to a read: the text as UTF-8 and base64, or the empty reply. */
export function clipboardReply(text: string | null): string {
  return `\x1b]52;c;${text ? encodeBase64Utf8(text) : ''}\x07`;
}

export interface ClipboardSequenceDeps {
  clipboard: { readText(): Promise<string>; writeText(text: string): Promise<void> };
  /** `clipboard.write` and `clipboard.read` as set. */
  setting(name: 'write' | 'read'): unknown;
  isCommandRunning(): boolean;
  /** Output replayed on attach writes no clipboard and asks nothing. */
  isReplaying(): boolean;
  /** Writes the reply to the shell. */
  reply(data: string): void;
  report(fact: { type: 'clipboardReadRequested' } | { type: 'clipboardReadExpired' }): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export class ClipboardSequences {
  private question: { commandRunning: boolean; timer: unknown } | null = null;
  private disposed = false;

  constructor(private readonly deps: ClipboardSequenceDeps) {}

  get hasOpenQuestion(): boolean {
    return this.question !== null;
  }

  /** The OSC 52 handler: always consumed. */
  handle(data: string): true {
    if (this.deps.isReplaying()) return true;
    const request = readOsc52(data);
    if (request?.kind === 'write') {
      if ((this.deps.setting('write') ?? 'allow') === 'allow')
        this.deps.clipboard.writeText(request.text).catch(() => undefined);
    } else if (request?.kind === 'read') {
      this.read();
    }
    return true;
  }

  /** The user's answer: only while the question is open and the command-running state is unchanged. */
  answerClipboardRead(allow: boolean): void {
    const q = this.question;
    if (!q || q.commandRunning !== this.deps.isCommandRunning()) return;
    this.close();
    if (allow) this.sendClipboard();
    else this.deps.reply(clipboardReply(null));
  }

  /** A question whose program is gone is dropped without a reply. */
  dispose(): void {
    this.disposed = true;
    this.close();
  }

  private read(): void {
    const mode = this.deps.setting('read') ?? 'ask';
    if (mode === 'allow') return this.sendClipboard();
    if (mode !== 'ask' || this.question) return this.deps.reply(clipboardReply(null));
    const timer = this.deps.setTimer(() => {
      if (!this.question) return;
      this.question = null;
      this.deps.report({ type: 'clipboardReadExpired' });
    }, CLIPBOARD_QUESTION_MS);
    this.question = { commandRunning: this.deps.isCommandRunning(), timer };
    this.deps.report({ type: 'clipboardReadRequested' });
  }

  private sendClipboard(): void {
    this.deps.clipboard
      .readText()
      .then(
        (t) => t,
        () => null,
      )
      .then((text) => {
        if (!this.disposed) this.deps.reply(clipboardReply(text));
      });
  }

  private close(): void {
    if (this.question) this.deps.clearTimer(this.question.timer);
    this.question = null;
  }
}

export const CLIPBOARD_DIALOG_TITLE = 'Clipboard Access';

/** Where a terminal is shown, as the clipboard question names it. */
export interface NamedPlacement {
  workspaceName: string;
  tabTitle: string;
  tabIndex: number;
}

/** "the terminal in tab "…" of workspace "…"" (the tab's number without a title), or "a terminal". */
export function terminalNamed(placement: NamedPlacement | null): string {
  if (!placement) return 'a terminal';
  const tab = placement.tabTitle ? `"${placement.tabTitle}"` : String(placement.tabIndex + 1);
  return `the terminal in tab ${tab} of workspace "${placement.workspaceName}"`;
}

export function clipboardQuestion(placement: NamedPlacement | null): string {
  return (
    `A program in ${terminalNamed(placement)} wants to read the clipboard. Allow it only if you expect that - ` +
    'output from a file or a remote host can ask for it, too.'
  );
}
