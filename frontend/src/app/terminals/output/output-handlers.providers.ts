// The output handlers of every terminal, in their session host's slots.

import { Provider, inject } from '@angular/core';
import { ConfigService } from '../../config/config.service.js';
import { getAt } from '../../config/config-tree.js';
import { ClipboardPort } from '../../ports/files.port.js';
import type { SessionHost } from '../session-host.js';
import { SESSION_HANDLERS } from '../session-scopes.js';
import {
  OutputSink, SequenceParserWidget, registerFullScreenDetector, registerNotificationAndProgressHandler,
  registerTitleHandler,
} from './program-sequences.js';
import { ClipboardSequences } from './clipboard-sequences.js';
import { PromptMarkerHandler } from '../../shell-integration/marker-registry.js';

/** The session as the program-sequence handlers change it. */
export function outputSinkOf(host: SessionHost): OutputSink {
  return {
    get isCommandRunning() { return host.isCommandRunning; },
    get isReplaying() { return host.isReplaying; },
    get isInFullScreenMode() { return host.machine.state.isInFullScreenMode; },
    setTitle: (title) => host.model.setTitle(title),
    setProgress: (state, value) => host.machine.setProgress(state, value),
    setFullScreen: (active) => {
      host.machine.setFullScreenMode(active);
      host.model.report({ type: 'fullScreenChanged', active });
    },
    requestNotification: (request) => host.model.report({ type: 'notificationRequested', ...request }),
  };
}

type Register = (widget: SequenceParserWidget, sink: OutputSink) => { dispose(): void };

function slotHandler(slot: 'title' | 'notificationAndProgress' | 'fullScreen', register: Register): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useValue: {
      slot,
      create: (host: SessionHost) => ({
        registerTerminal: (terminal: unknown) => register(terminal as SequenceParserWidget, outputSinkOf(host)),
      }),
    },
  };
}

/** OSC 52 on every terminal; the handler also takes the answer to a read question. */
function clipboardHandler(): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useFactory: () => {
      const clipboard = inject(ClipboardPort);
      const config = inject(ConfigService);
      const setting = (name: 'write' | 'read'): unknown => {
        try {
          return getAt(config.config, ['clipboard', name]);
        } catch {
          return undefined;
        }
      };
      return {
        slot: 'clipboard',
        create: (host: SessionHost) => {
          const sequences = new ClipboardSequences({
            clipboard,
            setting,
            isCommandRunning: () => host.isCommandRunning,
            isReplaying: () => host.isReplaying,
            reply: (data) => host.writeRaw(data),
            report: (fact) => host.model.report(fact),
            setTimer: (fn, ms) => setTimeout(fn, ms),
            clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
          });
          return {
            answerClipboardRead: (allow: boolean) => sequences.answerClipboardRead(allow),
            registerTerminal: (terminal: unknown) => {
              const parser = (terminal as SequenceParserWidget).parser;
              const osc = parser?.registerOscHandler(52, (data) => sequences.handle(data));
              return { dispose: () => { osc?.dispose(); sequences.dispose(); } };
            },
          };
        },
      };
    },
  };
}

/** The prompt markers of every terminal (the shell-integration messages expect them). */
function markerHandler(): Provider {
  return { provide: SESSION_HANDLERS, multi: true, useValue: { slot: 'markers', create: () => new PromptMarkerHandler() } };
}

export function provideOutputHandlers(): Provider[] {
  return [
    markerHandler(),
    clipboardHandler(),
    slotHandler('title', registerTitleHandler),
    slotHandler('notificationAndProgress', registerNotificationAndProgressHandler),
    slotHandler('fullScreen', registerFullScreenDetector),
  ];
}
