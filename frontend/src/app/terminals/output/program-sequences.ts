// The output handlers for what programs print besides the shell's messages: the title (OSC 0/2),
// messages and progress (OSC 9, OSC 777) and the full-screen detector. They feed the rules of
// osc-rules.ts and tell the session through an `OutputSink`.

import type { ProgressState } from '../terminal-state.js';
import {
  NotificationRequest,
  fullScreenFromPrivateMode,
  fullScreenFromWindowOp,
  readOsc777,
  readOsc9,
  titleFromOsc,
} from './osc-rules.js';

type Params = readonly (number | number[])[];

/** The parser hooks of the widget (xterm's `terminal.parser`). */
export interface SequenceParserWidget {
  readonly parser?: {
    registerOscHandler(ident: number, callback: (data: string) => boolean | Promise<boolean>): { dispose(): void };
    registerCsiHandler(
      id: { prefix?: string; final: string },
      callback: (params: Params) => boolean | Promise<boolean>,
    ): { dispose(): void };
  };
}

/** What the handlers change and report in the session. */
export interface OutputSink {
  readonly isCommandRunning: boolean;
  /** Output replayed on attach re-applies state but raises no notification. */
  readonly isReplaying: boolean;
  setTitle(title: string): void;
  setProgress(state: ProgressState, value: number): void;
  /** Only called on a change. */
  setFullScreen(active: boolean): void;
  requestNotification(request: NotificationRequest): void;
  readonly isInFullScreenMode: boolean;
}

interface Disposable {
  dispose(): void;
}

function all(list: Disposable[]): Disposable {
  return { dispose: () => list.splice(0).forEach((d) => d.dispose()) };
}

function numbers(params: Params): number[] {
  return params.map((p) => (Array.isArray(p) ? (p[0] ?? 0) : p));
}

/** OSC 0 and OSC 2, consumed. */
export function registerTitleHandler(widget: SequenceParserWidget, sink: OutputSink): Disposable {
  const parser = widget.parser;
  if (!parser) return all([]);
  const onTitle = (data: string): boolean => {
    const title = titleFromOsc(data, sink.isCommandRunning);
    if (title !== null) sink.setTitle(title);
    return true;
  };
  return all([parser.registerOscHandler(0, onTitle), parser.registerOscHandler(2, onTitle)]);
}

/** OSC 9 and OSC 777, consumed. */
export function registerNotificationAndProgressHandler(widget: SequenceParserWidget, sink: OutputSink): Disposable {
  const parser = widget.parser;
  if (!parser) return all([]);
  const notify = (request: NotificationRequest): void => {
    if (!sink.isReplaying) sink.requestNotification(request);
  };
  return all([
    parser.registerOscHandler(9, (data) => {
      const reading = readOsc9(data);
      if (reading.kind === 'progress') sink.setProgress(reading.state, reading.value);
      if (reading.kind === 'message') notify({ message: reading.message });
      return true;
    }),
    parser.registerOscHandler(777, (data) => {
      const request = readOsc777(data);
      if (request) notify(request);
      return true;
    }),
  ]);
}

/** The full-screen detector: consumes nothing, so the widget still acts on every sequence. */
export function registerFullScreenDetector(widget: SequenceParserWidget, sink: OutputSink): Disposable {
  const parser = widget.parser;
  if (!parser) return all([]);
  const apply = (active: boolean | null): false => {
    if (active !== null && active !== sink.isInFullScreenMode) sink.setFullScreen(active);
    return false;
  };
  return all([
    parser.registerCsiHandler({ final: 't' }, (params) => apply(fullScreenFromWindowOp(numbers(params)))),
    parser.registerCsiHandler({ prefix: '?', final: 'h' }, (params) =>
      apply(fullScreenFromPrivateMode(numbers(params), true)),
    ),
    parser.registerCsiHandler({ prefix: '?', final: 'l' }, (params) =>
      apply(fullScreenFromPrivateMode(numbers(params), false)),
    ),
  ]);
}
