import { describe, expect, it } from 'vitest';
import {
  CLIPBOARD_QUESTION_MS,
  ClipboardSequences,
  clipboardQuestion,
  clipboardReply,
  encodeBase64Utf8,
  readOsc52,
} from './clipboard-sequences.js';

describe('OSC 52 texts', () => {
  it.each([
    ['c;?', { kind: 'read' }],
    [`c;${encodeBase64Utf8('from-shell')}`, { kind: 'write', text: 'from-shell' }],
    [`;${encodeBase64Utf8('grüße ✓')}`, { kind: 'write', text: 'grüße ✓' }],
    ['c;', { kind: 'write', text: '' }],
    ['c;not base64!', null],
    ['c;/w==', null], // decodes, but not to UTF-8
    ['no-semicolon', null],
  ])('%j reads as %j', (data, reading) => {
    expect(readOsc52(data)).toEqual(reading);
  });

  it('replies with the text in base64, or empty', () => {
    expect(clipboardReply('from-shell')).toBe(`\x1b]52;c;${btoa('from-shell')}\x07`);
    expect(clipboardReply(null)).toBe('\x1b]52;c;\x07');
  });
});

function setUp(settings: { write?: string; read?: string } = {}, clipboardText: string | Error = 'clip') {
  const written: string[] = [];
  const replies: string[] = [];
  const facts: string[] = [];
  const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
  const state = { running: false, replaying: false };
  const handler = new ClipboardSequences({
    clipboard: {
      readText: () => (clipboardText instanceof Error ? Promise.reject(clipboardText) : Promise.resolve(clipboardText)),
      writeText: async (t) => {
        written.push(t);
      },
    },
    setting: (name) => settings[name],
    isCommandRunning: () => state.running,
    isReplaying: () => state.replaying,
    reply: (d) => replies.push(d),
    report: (f) => facts.push(f.type),
    setTimer: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      (t as { cleared: boolean }).cleared = true;
    },
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { handler, written, replies, facts, timers, state, flush };
}

const READ = 'c;?';
const EMPTY = '\x1b]52;c;\x07';

describe('the clipboard sequences', () => {
  it('writes decoded text when allowed, and nothing when not allowed or replayed', () => {
    const allowed = setUp();
    allowed.handler.handle(`c;${btoa('one')}`);
    allowed.state.replaying = true;
    allowed.handler.handle(`c;${btoa('two')}`);
    expect(allowed.written).toEqual(['one']);
    const denied = setUp({ write: 'deny' });
    denied.handler.handle(`c;${btoa('one')}`);
    expect(denied.written).toEqual([]);
  });

  it.each([
    ['allow', 'clip', [`\x1b]52;c;${btoa('clip')}\x07`]],
    ['allow', new Error('no clipboard'), [EMPTY]],
    ['deny', 'clip', [EMPTY]],
  ] as const)('a read with clipboard.read=%s and a clipboard of %s replies %j', async (read, text, replies) => {
    const t = setUp({ read }, text);
    t.handler.handle(READ);
    await t.flush();
    expect(t.replies).toEqual(replies);
  });

  it('asks once: a second read answers empty, the answer sends the clipboard, expiry drops the question', async () => {
    const t = setUp();
    t.handler.handle(READ);
    t.handler.handle(READ);
    expect([t.facts, t.replies, t.timers[0]?.ms]).toEqual([['clipboardReadRequested'], [EMPTY], CLIPBOARD_QUESTION_MS]);
    t.handler.answerClipboardRead(true);
    await t.flush();
    expect(t.replies).toEqual([EMPTY, `\x1b]52;c;${btoa('clip')}\x07`]);
    expect(t.timers[0]?.cleared).toBe(true);

    t.handler.handle(READ);
    t.timers[1]!.fn();
    t.handler.answerClipboardRead(true);
    await t.flush();
    expect(t.facts).toEqual(['clipboardReadRequested', 'clipboardReadRequested', 'clipboardReadExpired']);
    expect(t.replies).toHaveLength(2);
  });

  it('sends nothing for a question asked during a command and answered after it', async () => {
    const t = setUp();
    t.state.running = true;
    t.handler.handle(READ);
    t.state.running = false;
    t.handler.answerClipboardRead(true);
    t.handler.answerClipboardRead(false);
    await t.flush();
    expect(t.replies).toEqual([]);
    expect(t.handler.hasOpenQuestion).toBe(true);
  });

  it('asks nothing for replayed output and drops an open question on dispose', async () => {
    const t = setUp({ read: 'allow' });
    t.state.replaying = true;
    t.handler.handle(READ);
    t.state.replaying = false;
    t.handler.handle(READ);
    t.handler.dispose();
    await t.flush();
    expect(t.replies).toEqual([]);
  });
});

describe('the clipboard question', () => {
  it.each([
    [{ workspaceName: 'Work', tabTitle: 'build', tabIndex: 0 }, 'the terminal in tab "build" of workspace "Work"'],
    [{ workspaceName: 'Work', tabTitle: '', tabIndex: 2 }, 'the terminal in tab 3 of workspace "Work"'],
    [null, 'a terminal'],
  ])('names %j as %j', (placement, named) => {
    expect(clipboardQuestion(placement)).toBe(
      `A program in ${named} wants to read the clipboard. Allow it only if you ` +
        'expect that - output from a file or a remote host can ask for it, too.',
    );
  });
});
