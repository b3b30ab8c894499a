// The welcome a new user goes through before the first terminal: the theme, the shells, the
// shortcuts and the update check, one step at a time, then "Start" hands the answers over.
import { ChangeDetectionStrategy, Component, OnInit, computed, inject, input, model, signal } from '@angular/core';
import { DEFAULT_THEME, Theme } from '../../config/themes.js';
import { OpenerPort } from '../../ports/files.port.js';
import type { DetectedShell } from '../../shell-integration/default-profiles.js';
import { reportException } from '../../ground/error-report.js';
import { ThemePicker } from '../style/theme-picker.js';
import { PRIVACY_URL } from '../updater/updater.service.js';
import {
  SHORTCUT_COMPARISON,
  WelcomeRequest,
  WelcomeStep,
  answerShells,
  defaultShell,
  shellKey,
  toggleShell,
  welcomeSteps,
} from './welcome-rules.js';

@Component({
  selector: 'app-welcome-shells',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (shells().length === 0) {
      <p class="none">No shell was found on your computer. You can add one later in the settings.</p>
    } @else {
      @for (shell of shells(); track key(shell)) {
        <div class="option shell" [attr.data-shell]="shell.shell.name">
          <label class="on">
            <input type="checkbox" [checked]="!off().has(key(shell))" (change)="toggle(shell, $event)" />
            <span class="name">{{ shell.shell.name }}</span>
            <span class="path" [title]="shell.shell.path">{{ shell.shell.path }}</span>
          </label>
          <label class="default">
            <input type="radio" name="welcome-default-shell" [checked]="key(shell) === defaultKey()"
              [disabled]="off().has(key(shell))" (change)="chosen.set(key(shell))" />
            Default
          </label>
        </div>
      }
    }`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; }
    .option { display: flex; align-items: center; gap: 12px; min-height: 44px; padding: 0 10px; box-sizing: border-box;
      border-radius: 8px; border: 1px solid var(--unselected-border-color); background: var(--unselected-background); }
    .on { flex: 1; min-width: 0; display: flex; align-items: center; gap: 8px; cursor: pointer; }
    .path { opacity: 0.6; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .default { display: flex; align-items: center; gap: 4px; cursor: pointer; }`,
})
export class WelcomeShells {
  readonly shells = input<readonly DetectedShell[]>([]);
  readonly defaultShell = input<DetectedShell | undefined>(undefined);
  readonly off = model<ReadonlySet<string>>(new Set());
  readonly chosen = model<string | null>(null);
  readonly defaultKey = computed(() => {
    const d = this.defaultShell();
    return d ? shellKey(d) : null;
  });
  readonly key = shellKey;

  toggle(shell: DetectedShell, event: Event): void {
    const next = toggleShell(this.shells(), this.off(), shellKey(shell));
    this.off.set(next);
    // the last shell still on keeps its check
    (event.target as HTMLInputElement).checked = !next.has(shellKey(shell));
  }
}

@Component({
  selector: 'app-welcome-shortcuts',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <label class="option">
      <input type="radio" name="welcome-shortcuts" [checked]="!terminal()" (change)="terminal.set(false)" />
      <span><span class="label">Like an app</span>
        <span class="note">Ctrl+T opens a tab and Ctrl+V pastes, as in your browser.</span></span>
    </label>
    <label class="option">
      <input type="radio" name="welcome-shortcuts" [checked]="terminal()" (change)="terminal.set(true)" />
      <span><span class="label">Like a terminal</span>
        <span class="note">Zelto uses Ctrl+Shift. Ctrl+W, Ctrl+P and the other Ctrl keys stay with your shell.</span></span>
    </label>
    <table class="compare" tabindex="0" aria-label="Shortcuts compared">
      <thead><tr><th></th><th [class.chosen]="!terminal()">Like an app</th><th [class.chosen]="terminal()">Like a terminal</th></tr></thead>
      <tbody>
        @for (row of rows; track row.action) {
          <tr><td>{{ row.what }}</td><td [class.chosen]="!terminal()">{{ row.app }}</td><td [class.chosen]="terminal()">{{ row.terminal }}</td></tr>
        }
      </tbody>
    </table>`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; }
    .option { display: flex; align-items: center; gap: 10px; min-height: 44px; padding: 6px 10px; box-sizing: border-box; cursor: pointer;
      border-radius: 8px; border: 1px solid var(--unselected-border-color); background: var(--unselected-background); }
    .label { display: block; }
    .note { display: block; opacity: 0.7; font-size: 0.9em; }
    .compare { margin-top: 8px; border-collapse: collapse; width: 100%; font-size: 0.9em; }
    .compare th, .compare td { text-align: left; padding: 3px 8px; }
    .chosen { background: var(--selected-background); }`,
})
export class WelcomeShortcuts {
  readonly terminal = model(false);
  readonly rows = SHORTCUT_COMPARISON;
}

@Component({
  selector: 'app-welcome-updates',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <label class="option">
      <input type="radio" name="welcome-updates" [checked]="check()" (change)="check.set(true)" />
      <span><span class="label">Yes, look for updates</span><span class="note">You hear when a new version is ready.</span></span>
    </label>
    <label class="option">
      <input type="radio" name="welcome-updates" [checked]="!check()" (change)="check.set(false)" />
      <span><span class="label">No</span><span class="note">You can look yourself any time under About Zelto.</span></span>
    </label>
    <p class="privacy">
      When Zelto starts, and every few hours after, it asks our update server whether there is a new version. It sends
      which version you have, your system and how Zelto was installed.
      <a href="" (click)="$event.preventDefault(); privacy()">Privacy</a>
    </p>`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; }
    .option { display: flex; align-items: center; gap: 10px; min-height: 44px; padding: 6px 10px; box-sizing: border-box; cursor: pointer;
      border-radius: 8px; border: 1px solid var(--unselected-border-color); background: var(--unselected-background); }
    .label { display: block; }
    .note { display: block; opacity: 0.7; font-size: 0.9em; }
    .privacy { opacity: 0.8; font-size: 0.9em; }
    a { color: var(--highlight-color); }`,
})
export class WelcomeUpdates {
  readonly check = model(true);
  private readonly opener = inject(OpenerPort);

  privacy(): void {
    this.opener
      .openUrl(PRIVACY_URL)
      .catch((e: unknown) => reportException(e, { source: 'Welcome', context: { operation: 'privacy' } }));
  }
}

const HEADINGS: Record<WelcomeStep, string> = {
  Theme: 'How should Zelto look?',
  Shells: 'Which shells do you use?',
  Shortcuts: 'How should shortcuts work?',
  Updates: 'Should Zelto look for updates?',
};

@Component({
  selector: 'app-welcome',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ThemePicker, WelcomeShells, WelcomeShortcuts, WelcomeUpdates],
  template: `
    <div class="column">
      <h1>Welcome to Zelto</h1>
      <p class="lead">A few choices before your first terminal. You can change each of them later in the settings.</p>
      <nav class="steps">
        @for (s of steps(); track s; let i = $index) {
          <button type="button" class="step" [class.current]="i === at()" [attr.aria-current]="i === at() ? 'step' : null"
            (click)="at.set(i)">{{ i + 1 }}. {{ s }}</button>
        }
      </nav>
      <h2>{{ heading() }}</h2>
      @switch (step()) {
        @case ('Theme') { <app-theme-picker [selected]="theme()" (picked)="pick($event)" /> }
        @case ('Shells') {
          <app-welcome-shells [shells]="request().shells" [defaultShell]="chosenDefault()" [(off)]="off" [(chosen)]="chosen" />
        }
        @case ('Shortcuts') { <app-welcome-shortcuts [(terminal)]="terminal" /> }
        @case ('Updates') { <app-welcome-updates [(check)]="check" /> }
      }
      <div class="buttons">
        @if (at() > 0) { <button type="button" class="back" (click)="at.set(at() - 1)">Back</button> }
        <button type="button" class="next" (click)="next()">{{ last() ? 'Start' : 'Next' }}</button>
      </div>
    </div>`,
  styles: `
    :host { display: flex; justify-content: center; flex: 1; overflow: auto; padding: 24px 16px; box-sizing: border-box; }
    .column { width: 100%; max-width: 620px; display: flex; flex-direction: column; gap: 10px; }
    h1 { margin: 0; font-size: 1.6em; }
    h2 { margin: 8px 0 0; font-size: 1.15em; }
    .lead { margin: 0; opacity: 0.8; }
    .steps { display: flex; gap: 6px; flex-wrap: wrap; }
    .step { background: none; border: 1px solid var(--unselected-border-color); border-radius: 12px; color: inherit; font: inherit;
      padding: 2px 10px; cursor: pointer; }
    .step.current { border-color: var(--selected-border-color); background: var(--selected-background); }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; margin-top: 8px; }
    .buttons button { min-height: 32px; padding: 0 16px; border-radius: 6px; border: 1px solid var(--unselected-border-color);
      background: var(--unselected-background); color: inherit; font: inherit; cursor: pointer; }
    .buttons .next { border-color: var(--highlight-color); background: var(--highlight-color); color: var(--background-color); }`,
})
export class Welcome implements OnInit {
  readonly request = input.required<WelcomeRequest>();
  readonly steps = computed(() => welcomeSteps(this.request().asksShortcuts));
  readonly at = signal(0);
  readonly step = computed(() => this.steps()[this.at()]!);
  readonly heading = computed(() => HEADINGS[this.step()]);
  readonly last = computed(() => this.at() === this.steps().length - 1);
  readonly theme = signal<Theme>(DEFAULT_THEME);
  readonly off = signal<ReadonlySet<string>>(new Set());
  readonly chosen = signal<string | null>(null);
  readonly chosenDefault = computed(() => defaultShell(this.request().shells, this.off(), this.chosen()));
  readonly terminal = signal(false);
  readonly check = signal(true);
  private previewed = false;

  ngOnInit(): void {
    if (this.previewed) return;
    this.previewed = true;
    this.request().tryTheme(this.theme());
  }

  pick(theme: Theme): void {
    this.theme.set(theme);
    this.request().tryTheme(theme);
  }

  next(): void {
    if (!this.last()) {
      this.at.set(this.at() + 1);
      return;
    }
    this.request().finish({
      theme: this.theme(),
      shells: answerShells(this.request().shells, this.off(), this.chosen()),
      terminalShortcuts: this.request().asksShortcuts && this.terminal(),
      updateCheck: this.check(),
    });
  }
}
