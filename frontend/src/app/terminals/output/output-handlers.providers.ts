// The output handlers of every terminal, in their session host's slots.

import { Provider } from '@angular/core';
import type { SessionHost } from '../session-host.js';
import { SESSION_HANDLERS } from '../session-scopes.js';
import {
  OutputSink, SequenceParserWidget, registerFullScreenDetector, registerNotificationAndProgressHandler,
  registerTitleHandler,
} from './program-sequences.js';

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

export function provideOutputHandlers(): Provider[] {
  return [
    slotHandler('title', registerTitleHandler),
    slotHandler('notificationAndProgress', registerNotificationAndProgressHandler),
    slotHandler('fullScreen', registerFullScreenDetector),
  ];
}
