// The window's one "spec-command" suggestor, on the window's command runner, session file system
// and configuration, and its member of the page's test hook.
import { DestroyRef, InjectionToken, inject } from '@angular/core';
import { ConfigService } from '../../config/config.service.js';
import { createPathAdapter } from '../../shell-integration/path-adapters.js';
import { CommandRunner } from '../../terminals/command-runner.js';
import { SessionFileSystem } from '../../terminals/session-files.js';
import { SESSION_REGISTRY } from '../../terminals/session-scopes.js';
import type { ZeltoTestHook } from '../../workbench/test-hook.js';
import type { Suggestion } from '../suggest/history-suggestions.js';
import type { ProviderIssue } from './spec-engine.js';
import { SpecCommandService, createSpecCommandSuggestor, fetchAssetJson, lineContext } from './spec-command.js';

export const SPEC_COMMANDS = new InjectionToken<SpecCommandService>('SpecCommands', {
  providedIn: 'root',
  factory: () => {
    const runner = inject(CommandRunner);
    const config = inject(ConfigService);
    const service = new SpecCommandService({
      fetchJson: (path) => fetchAssetJson(path),
      // runs offering no answers: a program that asks something fails instead of waiting
      runner: { run: (request) => runner.run({ ...request, answers: {} }) },
      files: inject(SessionFileSystem),
      adapterFor: createPathAdapter,
      config: () => {
        try {
          return config.config;
        } catch {
          return null;
        }
      },
    });
    inject(DestroyRef).onDestroy(() => service.dispose());
    return service;
  },
});

export interface SpecsTestApi {
  /**
   * The window's "spec-command" answer for a line typed in a terminal (the cursor at its end), in
   * the terminal's directory and shell context. `fresh` asks a new suggestor that fetches past the
   * page's cache, as the first request of a window does.
   */
  suggest(terminalId: string, input: string, options?: { fresh?: boolean }): Promise<Suggestion[]>;
  /** The provider failures reported so far. */
  issues: ProviderIssue[];
}

declare module '../../workbench/test-hook.js' {
  interface ZeltoTestHook {
    specs?: SpecsTestApi;
  }
}

/** Starts the window's suggestor service and, on a test page, its member of the test hook. */
export function startSpecCommands(target: { zeltoTest?: ZeltoTestHook } = window as never): void {
  const service = inject(SPEC_COMMANDS);
  const registry = inject(SESSION_REGISTRY);
  service.follow(registry);
  const hook = target.zeltoTest;
  if (!hook) return;
  const issues: ProviderIssue[] = [];
  service.issues$.subscribe((i) => issues.push(i));
  hook.specs = {
    issues,
    suggest: async (terminalId, input, options) => {
      const model = registry.get(terminalId)?.model;
      const context = model?.shellContext;
      if (!model || !context) return [];
      const ctx = lineContext(input, terminalId, model.state.directory, context);
      if (!ctx) return [];
      const suggestor = options?.fresh
        ? createSpecCommandSuggestor({
            ...service.deps,
            fetchJson: (path) => fetchAssetJson(path, { cache: 'no-store' }),
            reportIssue: (i) => issues.push(i),
          })
        : service.suggestor;
      return suggestor.matches(ctx) ? suggestor.suggest(ctx) : [];
    },
  };
}
