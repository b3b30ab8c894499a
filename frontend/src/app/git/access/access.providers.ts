// The window's sign-in attempts, access guide and run answers, with their dialogs.
import { DestroyRef, Provider, inject } from '@angular/core';
import { SignInsPort } from '../../ports/questions.port.js';
import { BoundSessionService } from '../../terminals/bound-session.js';
import { TerminalNavigation } from '../../terminals/panel-terminals.js';
import { DialogRef, DialogService } from '../../ground/dialog.js';
import { GitAccessDialog } from './access-dialog.js';
import { GitCredentialDialog, type CredentialDialogResult } from './credential-dialog.js';
import { GitProcessPromptDialog } from './git-prompt-dialog.js';
import { GitViewState } from '../side/git-view-state.js';
import { GitAccess, GitRunAnswers } from './git-access.js';
import { SignInAttempts } from './sign-in-attempts.js';
import { PairedMachineNames } from '../../terminals/paired-machine-names.js';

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

function viewChoices(view: GitViewState) {
  return { chosen: () => view.hosts(), choose: (host: string, forge: string) => view.setHost(host, forge) };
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
        const names = inject(PairedMachineNames, { optional: true });
        return new GitAccess({
          originOf: (remote) => attempts.originOf(remote),
          bound: () => {
            const b = bound.current;
            return b.status === 'active' ? b.handle : null;
          },
          showTerminal: (id) => navigation.showTerminal(id),
          // the paired machine's name; "the other machine" when it is not known
          machineName: (hostId) => names?.nameOf(hostId) ?? null,
          choices: viewChoices(inject(GitViewState)),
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
        const view = inject(GitViewState);
        return new GitRunAnswers({
          access: inject(GitAccess),
          chosenProviders: () => view.hosts(),
          askCredential: (title, data, closed) =>
            closedWith(
              dialogs.open<CredentialDialogResult>(GitCredentialDialog, {
                title,
                closeOnBackdropClick: false,
                width: '32rem',
                maxWidth: WIDE,
                data,
              }),
              closed,
            ),
          askPrompt: (data, closed) =>
            closedWith(
              dialogs.open<string>(GitProcessPromptDialog, {
                title: 'Git asks for input',
                closeOnBackdropClick: false,
                width: '32rem',
                maxWidth: WIDE,
                data,
              }),
              closed,
            ),
        });
      },
    },
  ];
}
