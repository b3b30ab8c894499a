// The output handlers of every terminal, in their session host's slots.

import { InjectionToken, Injector, Provider, inject } from '@angular/core';
import { ConfigService } from '../../config/config.service.js';
import { getAt } from '../../config/config-tree.js';
import { ClipboardPort, OpenerPort } from '../../ports/files.port.js';
import { OsPort } from '../../ports/app.port.js';
import { LinkWidget, registerLinks } from './terminal-links.js';
import { resolveLinkPath } from './link-rules.js';
import { SearchHandler, searchDecorationOptions } from './scrollback-search.js';
import type { SessionHost } from '../session-host.js';
import { SESSION_HANDLERS } from '../session-scopes.js';
import {
  OutputSink,
  SequenceParserWidget,
  registerFullScreenDetector,
  registerNotificationAndProgressHandler,
  registerTitleHandler,
} from './program-sequences.js';
import { CLIPBOARD_DIALOG_TITLE, ClipboardSequences, clipboardQuestion } from './clipboard-sequences.js';
import { PasteWidget, PrimarySelection, registerPrimaryPaste } from './primary-paste.js';
import { ConfirmDialog, DialogRef, DialogService } from '../../ground/dialog.js';
import { PlacementResolver } from '../panel-terminals.js';
import { PromptMarkerHandler } from '../../shell-integration/marker-registry.js';
import { providePromptDecorations } from '../prompt-decorations.providers.js';

/** The session as the program-sequence handlers change it. */
export function outputSinkOf(host: SessionHost): OutputSink {
  return {
    get isCommandRunning() {
      return host.isCommandRunning;
    },
    get isReplaying() {
      return host.isReplaying;
    },
    get isInFullScreenMode() {
      return host.machine.state.isInFullScreenMode;
    },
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
      const dialogs = inject(DialogService);
      // read when a question is asked: the resolver follows the layout, which holds the terminals
      const injector = inject(Injector);
      const placementOf = (id: string) => injector.get(PlacementResolver, null)?.getPlacement(id) ?? null;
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
              // `selection.copy_on_select`: a selection made with the pointer is copied at once
              const selected = host.selectedByPointer$.subscribe(() => {
                let on = false;
                try {
                  on = getAt(config.config, ['selection', 'copy_on_select']) === true;
                } catch {
                  on = false;
                }
                const text = on ? host.copy({ keepSelection: true }) : '';
                if (text) clipboard.writeText(text).catch(() => undefined);
              });
              // the "Clipboard Access" question; closed without an answer, or expired, it is a denial
              let question: DialogRef<boolean> | null = null;
              const asked = host.model.facts$.subscribe((fact) => {
                if (fact.type === 'clipboardReadExpired') {
                  question?.close(false);
                  return;
                }
                if (fact.type !== 'clipboardReadRequested') return;
                question?.close(false);
                const id = host.terminalId;
                const placement = id ? placementOf(id) : null;
                const ref = dialogs.open<boolean>(ConfirmDialog, {
                  title: CLIPBOARD_DIALOG_TITLE,
                  width: '32rem',
                  maxWidth: 'calc(100vw - 2rem)',
                  closeOnBackdropClick: false,
                  data: { message: clipboardQuestion(placement), confirmLabel: 'Allow', cancelLabel: 'Deny' },
                });
                question = ref;
                void ref.result.then((allow) => {
                  if (question === ref) question = null;
                  sequences.answerClipboardRead(allow === true);
                });
              });
              return {
                dispose: () => {
                  osc?.dispose();
                  selected.unsubscribe();
                  asked.unsubscribe();
                  sequences.dispose();
                  question?.close(false);
                },
              };
            },
          };
        },
      };
    },
  };
}

/** The prompt markers of every terminal (the shell-integration messages expect them). */
function markerHandler(): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useValue: { slot: 'markers', create: () => new PromptMarkerHandler() },
  };
}

/** Links to web addresses, paths, agent sessions and OSC 8 hyperlinks in every terminal. */
function linkHandler(): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useFactory: () => {
      const clipboard = inject(ClipboardPort);
      const opener = inject(OpenerPort);
      let hostname: string | null = null;
      void inject(OsPort)
        .hostname()
        .then(
          (h) => {
            hostname = h;
          },
          () => undefined,
        );
      const mac = typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform ?? '');
      return {
        slot: 'link',
        create: (host: SessionHost) => ({
          registerTerminal: (terminal: unknown) =>
            registerLinks(terminal as LinkWidget, {
              mac,
              remote: () => !host.runsOnThisMachine,
              copy: (text) => {
                clipboard.writeText(text).then(
                  () => host.model.report({ type: 'linkCopied', text }),
                  () => undefined,
                );
              },
              openUrl: (url) => opener.openUrl(url),
              openPath: (path) => opener.openPath(path),
              resolvePath: (text) => resolveLinkPath(text, host.model.state.directory, host.model.pathAdapter),
              hostname: () => hostname,
              run: (text) => host.writeRaw(text),
            }),
        }),
      };
    },
  };
}

/** Scrollback search in every terminal, with the match colours of the settings. */
function searchHandler(): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useFactory: () => {
      const config = inject(ConfigService);
      const colour = (path: string[]) => {
        try {
          return getAt(config.config, path);
        } catch {
          return undefined;
        }
      };
      return {
        slot: 'search',
        create: (host: SessionHost) =>
          new SearchHandler({
            terminalId: () => host.terminalId,
            report: (result) => host.model.report({ type: 'searchResult', ...result }),
            decorationOptions: () => searchDecorationOptions(colour),
          }),
      };
    },
  };
}

/**
 * The padding around a full-screen program: with `padding.remove_on_full_screen_app` on, the
 * widget's and the pane's padding go to 0 on the terminal background while it runs, and come back after.
 */
function paddingHandler(): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useFactory: () => {
      const config = inject(ConfigService);
      const removeOnFullScreen = () => {
        try {
          return getAt(config.config, ['padding', 'remove_on_full_screen_app']) === true;
        } catch {
          return false;
        }
      };
      return {
        slot: 'padding',
        create: (host: SessionHost) => ({
          registerTerminal: (terminal: unknown) => {
            const widget = terminal as { element?: HTMLElement; options: { theme?: { background?: string } } };
            let removed = false;
            const apply = (remove: boolean) => {
              const container = widget.element?.parentElement;
              if (!container || remove === removed) return;
              removed = remove;
              if (remove) {
                container.style.setProperty('--terminal-padding', '0');
                container.style.setProperty('--padding', '0');
                container.style.background = widget.options.theme?.background ?? '';
              } else {
                container.style.removeProperty('--terminal-padding');
                container.style.removeProperty('--padding');
                container.style.removeProperty('background');
              }
              host.model.report({ type: 'paddingChanged', removed });
            };
            const sub = host.model.facts$.subscribe((fact) => {
              if (fact.type === 'fullScreenChanged') apply(fact['active'] === true && removeOnFullScreen());
            });
            return { dispose: () => sub.unsubscribe() };
          },
        }),
      };
    },
  };
}

/** The window's primary selection, one for all its terminals. */
export const PRIMARY_SELECTION = new InjectionToken<PrimarySelection>('PrimarySelection', {
  providedIn: 'root',
  factory: () => {
    const clipboard = inject(ClipboardPort);
    return new PrimarySelection(() => clipboard.readPrimaryText());
  },
});

/** The middle button of every shown terminal pastes the primary selection. */
function mouseHandler(): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useFactory: () => {
      const primary = inject(PRIMARY_SELECTION);
      return {
        slot: 'mouse',
        create: (host: SessionHost) => ({
          registerTerminal: (terminal: unknown) => registerPrimaryPaste(terminal as PasteWidget, host, primary),
        }),
      };
    },
  };
}

export function provideOutputHandlers(): Provider[] {
  return [
    mouseHandler(),
    paddingHandler(),
    searchHandler(),
    linkHandler(),
    markerHandler(),
    providePromptDecorations(),
    clipboardHandler(),
    slotHandler('title', registerTitleHandler),
    slotHandler('notificationAndProgress', registerNotificationAndProgressHandler),
    slotHandler('fullScreen', registerFullScreenDetector),
  ];
}
