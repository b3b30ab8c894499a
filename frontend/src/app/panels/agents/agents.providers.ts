// The agents' questions in the window: answered from window start to window end from the workspace
// host, the pane trees, the terminals' titles and the settings rows.
import { DestroyRef, inject } from '@angular/core';
import { AppBus } from '../../ground/app-bus.js';
import { ConfigService } from '../../config/config.service.js';
import { getAt } from '../../config/config-tree.js';
import { themeById } from '../../config/themes.js';
import { AgentQuestionsPort } from '../../ports/questions.port.js';
import type { UnlistenFn } from '../../ports/native.js';
import { SESSION_REGISTRY } from '../../terminals/session-scopes.js';
import { reportException } from '../../ground/error-report.js';
import { paneLeaves } from '../../workspaces/model/pane-json.js';
import { WINDOW_LAYOUT } from '../../workspaces/window-layout.token.js';
import type { WorkspaceHost } from '../../workspaces/workspace-host.js';
import { WINDOW_WORKSPACES } from '../../workspaces/workspace-tokens.js';
import { settingDescriptors, settingRows } from '../settings/settings-model.js';
import { AgentQuestionAnswerer, WorkspaceFacts } from './agent-question-answerer.js';

export function startAgentQuestionAnswerer(): void {
  const port = inject(AgentQuestionsPort);
  const config = inject(ConfigService);
  // the token keeps the workspace views out of the start-up list's imports
  const workspaces = inject(WINDOW_WORKSPACES) as { host: WorkspaceHost };
  const layout = inject(WINDOW_LAYOUT);
  const titles = new Map<string, string>();
  const folders = new Map<string, string>();
  let userKeys: ReadonlySet<string> = new Set();
  const keys = config.userKeys$.subscribe((k) => (userKeys = k));
  const facts = inject(SESSION_REGISTRY).facts$.subscribe(({ terminalId, fact }) => {
    const f = fact as { type: string; title?: unknown; cwd?: unknown };
    if (f.type === 'titleChanged' && typeof f.title === 'string') titles.set(terminalId, f.title);
    else if (f.type === 'cwdReported' && typeof f.cwd === 'string') folders.set(terminalId, f.cwd);
  });
  const removed = inject(AppBus)
    .on('TerminalRemoved')
    .subscribe(({ payload }) => {
      titles.delete(payload);
      folders.delete(payload);
    });
  const answerer = new AgentQuestionAnswerer({
    workspaces: () =>
      workspaces.host.records.map((w): WorkspaceFacts => ({
        name: w.name,
        active: w.isActive,
        open: w.isOpen,
        ...(w.isOpen
          ? {
              tabs: layout.tabs.getTabs(w.id).map((tab) => {
                const grid = layout.getGridConfigs(w.id).find((g) => g.tabId === tab.id);
                return {
                  title: tab.userTitle || tab.systemTitle,
                  active: tab.isActive,
                  panes: (grid ? paneLeaves(grid.pane) : []).map((leaf) => ({
                    terminalId: leaf.terminalId,
                    // the folder the shell reported last, else the one the pane started in
                    folder:
                      (leaf.terminalId === undefined ? undefined : folders.get(leaf.terminalId)) ?? leaf.workingDir,
                    title: leaf.terminalId === undefined ? undefined : titles.get(leaf.terminalId),
                    shell: leaf.shellName,
                  })),
                };
              }),
            }
          : {}),
      })),
    rows: () =>
      settingRows({
        descriptors: settingDescriptors(config.schema, config.defaultSettings),
        config: config.config,
        userKeys,
        theme: themeById(getAt(config.config, ['color', 'theme'])),
        platform: 'linux',
      }),
    update: (key, value) => config.update({ [key]: value }),
    answer: (id, answer) => port.answer(id, answer),
  });
  let unlisten: UnlistenFn | null = null;
  let destroyed = false;
  port
    .register((q) => void answerer.handle(q))
    .then(
      (u) => {
        if (destroyed) u();
        else unlisten = u;
      },
      (e: unknown) => reportException(e, { source: 'AgentQuestionAnswerer', context: { operation: 'listen' } }),
    );
  inject(DestroyRef).onDestroy(() => {
    destroyed = true;
    unlisten?.();
    keys.unsubscribe();
    facts.unsubscribe();
    removed.unsubscribe();
  });
}
