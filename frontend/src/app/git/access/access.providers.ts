// The window's sign-in attempts, access guide and run answers, with their dialogs.
import { DestroyRef, Provider, inject } from '@angular/core';
import { SignInsPort } from '../../ports/questions.port.js';
import { BoundSessionService } from '../../terminals/bound-session.js';
import { TerminalNavigation } from '../../terminals/panel-terminals.js';
import { DialogRef, DialogService } from '../../workbench/shared/dialog.js';
import { GitRepository } from '../git-repository.js';
import { GitAccessDialog } from './access-dialog.js';
import { GitCredentialDialog, type CredentialDialogResult } from './credential-dialog.js';
import { GitProcessPromptDialog } from './git-prompt-dialog.js';
import { chosenProviders, GitAccess, GitRunAnswers } from './git-access.js';
import { SignInAttempts } from './sign-in-attempts.js';

const WIDE = 'calc(100vw - 2rem)';

async function closedWith<R>(ref: DialogRef<R>, closed: AbortSignal): Promise<R | undefined> {
  if (closed.aborted) {
    ref.close();
    return undefined;
  }
  const withdraw = () => ref.close();
  closed.addEventListener('abort', withdraw, { once: true });
  try {
    return await ref.result;
  } finally {
    closed.removeEventListener('abort', withdraw);
  }
}

export function provideGitAccess(): Provider[] {
  return [
    {
      provide: SignInAttempts,
      useFactory: () => {
        const attempts = new SignInAttempts(inject(SignInsPort));
        inject(DestroyRef).onDestroy(() => attempts.dispose());
        return attempts;
      },
    },
    {
      provide: GitAccess,
      useFactory: () => {
        const attempts = inject(SignInAttempts);
        const bound = inject(BoundSessionService);
        const navigation = inject(TerminalNavigation);
        const dialogs = inject(DialogService);
        return new GitAccess({
          originOf: (remote) => attempts.originOf(remote),
          bound: () => {
            const b = bound.current;
            return b.status === 'active' ? b.handle : null;
          },
          showTerminal: (id) => navigation.showTerminal(id),
          // Paired machines' names come with the remote machines' store; until then the guide says
          // "the other machine".
          machineName: () => null,
          storage: localStorage,
          openGuide: (title, data) => {
            dialogs.open(GitAccessDialog, { title, width: '40rem', maxWidth: WIDE, data });
          },
        });
      },
    },
    {
      provide: GitRunAnswers,
      useFactory: () => {
        const dialogs = inject(DialogService);
        return new GitRunAnswers({
          access: inject(GitAccess),
          chosenProviders: () => chosenProviders(localStorage),
          askCredential: (title, data, closed) =>
            closedWith(
              dialogs.open<CredentialDialogResult>(GitCredentialDialog, {
                title, closeOnBackdropClick: false, width: '32rem', maxWidth: WIDE, data,
              }),
              closed,
            ),
          askPrompt: (data, closed) =>
            closedWith(
              dialogs.open<string>(GitProcessPromptDialog, {
                title: 'Git asks for input', closeOnBackdropClick: false, width: '32rem', maxWidth: WIDE, data,
              }),
              closed,
            ),
        });
      },
    },
  ];
}

export interface GitAccessTestHook {
  /** Runs git in the shown repository's folder with a new run's answers. */
  run(args: string[], rejectedOrigin: string | null): Promise<
    { exitCode: number | null; refused: boolean; asked: boolean; rejectedFor: string | null }>;
  /** Opens the guide for a remote of the shown repository; false when none opened. */
  open(remote: string): Promise<boolean>;
}

/** Adds the git access members to the page's test hook object when the page has one. */
export function addGitAccessTestHook(target: { zeltoTest?: object }): void {
  const hook = target.zeltoTest as (object & { gitAccess?: GitAccessTestHook }) | undefined;
  if (!hook) return;
  const git = inject(GitRepository);
  const answers = inject(GitRunAnswers);
  const access = inject(GitAccess);
  hook.gitAccess = {
    run: async (args, rejectedOrigin) => {
      const place = git.here();
      if (!place) throw new Error('no repository is shown');
      const set = answers.forRun(place, rejectedOrigin);
      const result = await place.runInCwd(args, 300_000, { answers: set.answers });
      return { exitCode: result?.exitCode ?? null, refused: set.refused(), asked: set.asked(), rejectedFor: set.rejectedFor() };
    },
    open: async (remote) => {
      const place = git.here();
      if (!place) throw new Error('no repository is shown');
      return access.open(remote, place);
    },
  };
}
