// The git view's own dialogs on the test page (opened with "?git-dialogs"): `window.gitDialogs`
// opens the branch choice or the prompt with fixed data and keeps what they closed with.
import { ChangeDetectionStrategy, Component, inject, provideZonelessChangeDetection } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { GitDeleteBranchesDialog } from '../src/app/git/actions/delete-branches-dialog';
import type { BranchChoiceData, PromptData } from '../src/app/git/actions/dialog-data';
import { GitPromptDialog } from '../src/app/git/actions/prompt-dialog';
import { DialogService } from '../src/app/ground/dialog';
import { computeStyle } from '../src/app/workbench/style/style-math';

interface GalleryHook {
  result: unknown;
  closed: boolean;
  /** What the next submit answers, once `release` is called. */
  submitAnswer: boolean;
  submitted: unknown[];
  release(): void;
  openChoice(kind: 'mixed' | 'kept'): void;
  openPrompt(): void;
}

const CHOICES: Record<'mixed' | 'kept', BranchChoiceData> = {
  mixed: {
    message: 'Delete these local branches?',
    items: [
      { name: 'a', detail: 'gone · 3 d', keptReason: null },
      { name: 'b', detail: '1 mo', keptReason: null },
      { name: 'main', detail: '0 d', keptReason: 'default branch' },
    ],
    remoteOption: {
      label: 'Also delete the remote branches they track',
      remoteBranchesFor: (c) => c.filter((n) => n === 'a').map((n) => `origin/${n}`),
    },
  },
  kept: {
    message: 'Delete these branches on the remote? They are gone for everyone who works with it.',
    items: [{ name: 'origin/main', detail: '0 d', keptReason: 'default branch' }],
  },
};

@Component({
  selector: 'app-gallery',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<p id="ready">git dialogs</p>`,
})
class GitDialogsGallery {
  private readonly dialogs = inject(DialogService);

  constructor() {
    const style = computeStyle({ config: {}, homeDir: '/', fileSrc: (p) => p });
    for (const [k, v] of Object.entries(style.root)) document.documentElement.style.setProperty(k, v);
    let release: () => void = () => undefined;
    const hook: GalleryHook = {
      result: undefined,
      closed: false,
      submitAnswer: false,
      submitted: [],
      release: () => release(),
      openChoice: (kind) =>
        this.track(
          this.dialogs.open(GitDeleteBranchesDialog, { title: 'Git', width: '36rem', data: CHOICES[kind] }).result,
        ),
      openPrompt: () => {
        const data: PromptData = {
          fields: [
            {
              key: 'url',
              label: 'URL',
              placeholder: 'https://github.com/owner/repository.git',
              value: '',
              required: true,
            },
            { key: 'folder', label: 'Folder name', value: '' },
          ],
          confirmLabel: 'Clone',
          derive: (changed, values): Record<string, string> =>
            changed === 'url' ? { folder: (values['url'] ?? '').split('/').pop() ?? '' } : {},
          submit: {
            run: (values) => {
              hook.submitted.push(values);
              return new Promise<boolean>((resolve) => (release = () => resolve(hook.submitAnswer)));
            },
            label: () => `Cloning ${String((hook.submitted.at(-1) as Record<string, string>)['url'])}`,
          },
        };
        this.track(this.dialogs.open(GitPromptDialog, { title: 'Clone a repository', width: '32rem', data }).result);
      },
    };
    (window as unknown as { gitDialogs: GalleryHook }).gitDialogs = hook;
  }

  private track(result: Promise<unknown>): void {
    const hook = (window as unknown as { gitDialogs: GalleryHook }).gitDialogs;
    hook.closed = false;
    hook.result = undefined;
    void result.then((r) => {
      hook.result = r ?? null;
      hook.closed = true;
    });
  }
}

bootstrapApplication(GitDialogsGallery, { providers: [provideZonelessChangeDetection()] }).catch((e: unknown) =>
  console.error(e),
);
