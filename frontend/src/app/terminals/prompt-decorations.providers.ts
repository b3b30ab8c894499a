// The prompt decorations of every terminal with integration, in their session host's slot, with
// the command menu they share with the header's command row.
import { Provider, inject } from '@angular/core';
import { ConfigService } from '../config/config.service.js';
import { ClipboardPort } from '../ports/files.port.js';
import type { SessionHost } from './session-host.js';
import { SESSION_HANDLERS } from './session-scopes.js';
import type { CommandRecord } from './session-model.js';
import { CommandMenuEntry, ScrollingWidget, blockMenuActions, buildCommandMenu } from './output/command-blocks.js';
import { commandMenuItems } from './terminal-menus.js';
import { ContextMenuService } from '../ground/context-menu.js';
import { DecoratedWidget, PromptDecorations } from '../shell-integration/prompt-decorations.js';
import { promptSegmentsOf } from '../shell-integration/prompt-segments.js';

export function providePromptDecorations(): Provider {
  return {
    provide: SESSION_HANDLERS,
    multi: true,
    useFactory: () => {
      const config = inject(ConfigService);
      const clipboard = inject(ClipboardPort);
      const menus = inject(ContextMenuService, { optional: true });
      return {
        slot: 'promptDecorations',
        create: (host: SessionHost) => {
          let widget: (DecoratedWidget & ScrollingWidget) | null = null;
          let decorations: PromptDecorations | null = null;
          const commandMenuFor = (record: CommandRecord, markerLine: number): CommandMenuEntry[] =>
            buildCommandMenu(
              record.data['command'] ?? '',
              clipboard,
              widget && markerLine >= 0 ? blockMenuActions(widget, markerLine) : null,
              (range) => host.model.report({ type: 'filterBlockRequested', range }),
            );
          return {
            commandMenuFor,
            registerTerminal: (terminal: unknown) => {
              widget = terminal as DecoratedWidget & ScrollingWidget;
              decorations = new PromptDecorations(widget, {
                registry: () => host.promptMarkers,
                records: () => host.model.commands,
                updateCommands: () => host.model.updateCommands(),
                segments: () => {
                  try {
                    return promptSegmentsOf(config.config);
                  } catch {
                    return { segments: [], separator: undefined };
                  }
                },
                ...(menus
                  ? {
                      openCommandMenu: (button: HTMLElement, record: CommandRecord, line: number) =>
                        menus.openAtElement(button, { items: commandMenuItems(commandMenuFor(record, line)) }),
                    }
                  : {}),
                setTimer: (fn, ms) => setTimeout(fn, ms),
                clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
              });
              return { dispose: () => decorations?.dispose() };
            },
            dispose: () => decorations?.dispose(),
          };
        },
      };
    },
  };
}
