// The alert above the git view while a merge, rebase, cherry-pick or revert is stopped: how many
// files are still conflicted, and the buttons that go on, skip, or give up.
import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import type { OperationKind } from '../git-model.js';
import { GitRepository } from '../git-repository.js';
import { GitOperations } from '../operations/git-operations.js';
import { GitViewState } from '../side/git-view-state.js';

const LABELS: Record<OperationKind, string> = {
  merge: 'Merge in progress',
  rebase: 'Rebase in progress',
  'cherry-pick': 'Cherry pick in progress',
  revert: 'Revert in progress',
};

/** The state after the label: what is left to resolve, or that the operation can go on. */
export function bannerState(conflicted: number): string {
  if (conflicted === 0) return 'resolved, ready to continue';
  return conflicted + (conflicted === 1 ? ' conflicted file to resolve' : ' conflicted files to resolve');
}

@Component({
  selector: 'app-git-operation-banner',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (git.operation(); as op) {
      <div class="banner" role="alert">
        <span class="text">{{ label(op) }} - {{ state() }}</span>
        <span class="spacer"></span>
        @if (conflicted().length > 0) {
          <button type="button" class="button small" (click)="viewConflicts()">View Conflicts</button>
        }
        <button type="button" class="button small" (click)="abort(op)">Abort</button>
        @if (op === 'rebase' || op === 'cherry-pick') {
          <button type="button" class="button small" (click)="skip(op)">Skip Commit</button>
        }
        <button type="button" class="button small primary" [disabled]="conflicted().length > 0" (click)="continue(op)">Continue</button>
      </div>
    }`,
  styles: `
    .banner { display: flex; align-items: center; gap: 6px; padding: 4px 8px;
      background: color-mix(in srgb, var(--color-warning, #c90) 22%, var(--background-color)); }
    .text { font-weight: 600; }
    .spacer { flex: 1; }`,
})
export class OperationBanner {
  protected readonly git = inject(GitRepository);
  private readonly view = inject(GitViewState);
  private readonly operations = inject(GitOperations);
  protected readonly conflicted = computed(() => this.git.status().conflicted);
  protected readonly state = computed(() => bannerState(this.conflicted().length));

  protected label(op: OperationKind): string {
    return LABELS[op];
  }

  protected viewConflicts(): void {
    const first = this.conflicted()[0];
    if (!first) return;
    this.view.select({ kind: 'wip' });
    this.view.openDiff({ kind: 'conflicted', file: first });
  }

  protected abort(op: OperationKind): void {
    void this.operations.here()?.abortOperation(op);
  }

  protected skip(op: OperationKind): void {
    void this.operations.here()?.skipCommit(op);
  }

  protected continue(op: OperationKind): void {
    void this.operations.here()?.continueOperation(op);
  }
}
