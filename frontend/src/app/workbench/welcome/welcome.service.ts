// The welcome's request while it is on screen, and the first-start hook of the configuration load
// that detects the shells, asks the user and writes the answers into the configuration being made.
import { Injectable, inject, signal } from '@angular/core';
import type { Platform } from '../../config/config-parser.js';
import type { ConfigTree } from '../../config/config-tree.js';
import type { Theme } from '../../config/themes.js';
import type { DetectedShell } from '../../shell-integration/default-profiles.js';
import { RootViewState } from '../root-view-state.js';
import {
  WELCOME_KEPT_KEYS,
  WelcomeAnswers,
  WelcomeRequest,
  applyWelcomeAnswers,
  previewConfig,
} from './welcome-rules.js';

@Injectable({ providedIn: 'root' })
export class WelcomeService {
  readonly request = signal<WelcomeRequest | null>(null);
  private readonly view = inject(RootViewState);

  /** Shows the welcome until the user starts; the answers settle the promise. */
  ask(question: Omit<WelcomeRequest, 'finish'>): Promise<WelcomeAnswers> {
    return new Promise((resolve) => {
      this.request.set({
        ...question,
        finish: (answers) => {
          this.request.set(null);
          this.view.welcomeActive.set(false);
          resolve(answers);
        },
      });
      this.view.welcomeActive.set(true);
    });
  }
}

export interface WelcomeHookDeps {
  platform(): Promise<Platform>;
  detect(platform: Platform): Promise<DetectedShell[]>;
  ask(question: Omit<WelcomeRequest, 'finish'>): Promise<WelcomeAnswers>;
  /** Applies a configuration to the window's look. */
  preview(config: ConfigTree): void;
}

/** The configuration load's `firstStart`: asks once per window, on the very first start only. */
export function welcomeFirstStart(deps: WelcomeHookDeps): (config: ConfigTree) => Promise<readonly string[] | void> {
  let asked = false;
  return async (config) => {
    if (asked) return;
    asked = true;
    const platform = await deps.platform();
    const shells = await deps.detect(platform);
    const answers = await deps.ask({
      shells,
      asksShortcuts: platform !== 'macos',
      tryTheme: (theme: Theme) => deps.preview(previewConfig(config, theme)),
    });
    applyWelcomeAnswers(config, answers, platform);
    return WELCOME_KEPT_KEYS;
  };
}
