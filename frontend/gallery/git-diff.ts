// The diff views on the test page (opened with "?git-diff"): a patch handed in by the test through
// `window.gitDiff.show`, and every stage, unstage or discard recorded with the patch it would
// apply, so that the test can apply it with git.
import { ChangeDetectionStrategy, Component, provideZonelessChangeDetection, signal } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import type { Comparison, HunkActions } from '../src/app/git/diff/diff-model';
import { DiffView, type ComparisonMode } from '../src/app/git/diff/diff-view';
import { discardHunk, stageHunk, unstageHunk, type HunkActionDeps } from '../src/app/git/diff/hunk-actions';
import { HunkView, type HunkRequest } from '../src/app/git/diff/hunk-view';
import { emptyPatch, parsePatch, type Patch } from '../src/app/git/diff/patch';
import { computeStyle } from '../src/app/workbench/style/style-math';

interface Applied {
  patch: string;
  cached: boolean;
  reverse: boolean;
}

interface GitDiffHook {
  show(patchText: string, actions: HunkActions, emptyText?: string): void;
  compare(diff: Comparison, mode: ComparisonMode): void;
  applied: Applied[];
  questions: string[];
  /** The answer to the next discard question. */
  answer: boolean;
}

const hook: GitDiffHook = { show: () => undefined, compare: () => undefined, applied: [], questions: [], answer: true };
(window as unknown as { gitDiff: GitDiffHook }).gitDiff = hook;

const deps: HunkActionDeps = {
  applyPatch: async (patch, o) => (hook.applied.push({ patch, ...o }), 'ok'),
  confirm: async (message) => (hook.questions.push(message), hook.answer),
};

@Component({
  selector: 'app-gallery',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [HunkView, DiffView],
  template: `
    <div id="hunks" style="height: 360px; width: 640px; display: flex; flex-direction: column">
      <app-git-hunk-view style="flex: 1" [patch]="patch()" [actions]="actions()" [emptyText]="emptyText()"
        (stage)="run('stage', $event)" (unstage)="run('unstage', $event)" (discard)="run('discard', $event)" />
    </div>
    @if (comparison(); as c) {
      <div id="comparison" style="height: 300px; width: 800px"><app-git-diff-view [diff]="c" [mode]="mode()" /></div>
    }
    <div id="ready">ready</div>`,
})
class GitDiffGallery {
  readonly patch = signal<Patch>(emptyPatch());
  readonly actions = signal<HunkActions>('none');
  readonly emptyText = signal('No changes');
  readonly comparison = signal<Comparison | null>(null);
  readonly mode = signal<ComparisonMode>('split');

  constructor() {
    const style = computeStyle({ config: {}, homeDir: '/', fileSrc: (p) => p });
    for (const [k, v] of Object.entries(style.root)) document.documentElement.style.setProperty(k, v);
    hook.show = (text, actions, emptyText) => {
      this.patch.set(parsePatch(text));
      this.actions.set(actions);
      if (emptyText !== undefined) this.emptyText.set(emptyText);
    };
    hook.compare = (diff, mode) => {
      this.comparison.set(diff);
      this.mode.set(mode);
    };
  }

  run(kind: 'stage' | 'unstage' | 'discard', r: HunkRequest): void {
    const action = kind === 'stage' ? stageHunk : kind === 'unstage' ? unstageHunk : discardHunk;
    void action(deps, this.patch(), r.hunk, r.lines);
  }
}

bootstrapApplication(GitDiffGallery, { providers: [provideZonelessChangeDetection()] }).catch((e: unknown) =>
  console.error(e),
);
