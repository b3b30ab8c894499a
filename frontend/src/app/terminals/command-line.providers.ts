// The command-line editor of every terminal with shell integration, in its session host's slot.
import { Provider, inject } from '@angular/core';
import { ConfigService } from '../config/config.service.js';
import { getAt } from '../config/config-tree.js';
import type { SessionHost } from './session-host.js';
import { HAS_HISTORY_PANEL, SESSION_HANDLERS } from './session-scopes.js';
import { EditorSession, EditorWidget, createCommandLineEditor } from '../shell-integration/command-line-editor.js';
import { shellIntegrationEntry } from '../shell-integration/shell-support.js';

/** The session host as the editor drives it. */
export function editorSessionOf(
  host: SessionHost,
  scrollOnUserInput: () => boolean,
  hasHistoryPanel: () => boolean,
): EditorSession {
  return {
    get hasIntegration() {
      return host.hasShellIntegration;
    },
    get isCommandRunning() {
      return host.isCommandRunning;
    },
    get isRestoring() {
      return host.model.isRestoring;
    },
    get isReplaying() {
      return host.isReplaying;
    },
    capabilities: () => host.model.capabilities,
    lastMarkerLine: () => host.promptMarkers?.lastMarkerLine() ?? -1,
    facts$: host.model.facts$,
    setInput: (text) => host.model.setInput(text),
    startCommand: (text) => host.startCommand(text),
    report: (fact) => host.model.report(fact),
    writeRaw: (data) => host.writeRaw(data),
    executeLineEditorAction: (action, payload) => host.executeLineEditorAction(action, payload),
    userInput: () => {
      if (scrollOnUserInput()) host.scrollToBottom();
    },
    hasHistoryPanel,
  };
}

export function provideCommandLineEditor(): Provider[] {
  return [
    {
      provide: SESSION_HANDLERS,
      multi: true,
      useFactory: () => {
        const config = inject(ConfigService);
        // Until the window has a history panel, ArrowUp at the prompt stays the shell's history key.
        const windowHasHistoryPanel = inject(HAS_HISTORY_PANEL, { optional: true }) ?? false;
        const hasHistoryPanel = () => windowHasHistoryPanel;
        const scrollOnUserInput = () => {
          try {
            return getAt(config.config, ['scrollbar', 'scroll_on_user_input']) !== false;
          } catch {
            return true;
          }
        };
        return {
          slot: 'commandLineEditor',
          create: (host: SessionHost) => {
            const shellType = host.model.shellType;
            if (!shellType) return null;
            let lineEditor;
            try {
              lineEditor = shellIntegrationEntry(shellType).lineEditor;
            } catch {
              return null;
            }
            const editor = createCommandLineEditor(editorSessionOf(host, scrollOnUserInput, hasHistoryPanel), {
              nativeActions: lineEditor.nativeActionsViaShellIntegration,
              joinsContinuedLines: lineEditor.insertSanitizer === true,
              cursorInCodePoints: lineEditor.cursorInCodePoints === true,
            });
            return {
              registerTerminal: (terminal: unknown) => editor.registerTerminal(terminal as EditorWidget),
              runEditorAction: editor.runEditorAction,
              replaceInput: editor.replaceInput,
              pasteText: editor.pasteText,
              cut: editor.cut,
              promptInput: editor.promptInput,
            };
          },
        };
      },
    },
  ];
}
