// The choice of branches to delete: every selectable one starts chosen; branches kept for a
// reason show it and cannot be chosen; an optional toggle also deletes the remote branches.
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { DIALOG_DATA, DialogRef } from '../../ground/dialog.js';
import {
  REMOTE_DELETE_WARNING,
  REMOTE_NONE_TO_DELETE,
  deleteButtonLabel,
  type BranchChoiceData,
  type BranchChoiceResult,
} from './dialog-data.js';

@Component({
  selector: 'app-git-delete-branches-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p class="message">{{ data.message }}</p>
    <label class="all">
      <input type="checkbox" aria-label="All" [checked]="allChosen()" [indeterminate]="someChosen()" [disabled]="selectable().length === 0"
        (change)="toggleAll()" />
      All <span class="count">{{ chosen().size }} / {{ selectable().length }}</span>
    </label>
    <div class="items">
      @for (item of data.items; track item.name) {
        <label class="item" [class.kept]="item.keptReason !== null">
          <input type="checkbox" [attr.aria-label]="item.name" [checked]="chosen().has(item.name)" [disabled]="item.keptReason !== null"
            (change)="toggle(item.name)" />
          <span class="name">{{ item.name }}</span>
          <span class="detail">{{ item.keptReason ?? item.detail }}</span>
        </label>
      }
    </div>
    @if (data.remoteOption; as option) {
      <label class="remote">
        <input type="checkbox" [checked]="alsoRemote()" (change)="alsoRemote.set(!alsoRemote())" />
        {{ option.label }}
      </label>
      @if (alsoRemote()) {
        <p class="remote-note">{{ remoteBranches().length > 0 ? warning : none }}</p>
      }
    }
    <div class="buttons">
      <button type="button" class="button" (click)="ref.close()">Cancel</button>
      <button type="button" class="button primary danger" [disabled]="chosen().size === 0" (click)="confirm()">{{ buttonLabel() }}</button>
    </div>`,
  styles: `
    .message { margin: 0 0 12px; white-space: pre-wrap; }
    .all, .item, .remote { display: flex; align-items: center; gap: 8px; }
    .count { opacity: 0.7; }
    .items { display: flex; flex-direction: column; gap: 4px; margin: 8px 0 12px; max-height: 50vh; overflow: auto; }
    .item .name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .item .detail { opacity: 0.7; white-space: nowrap; }
    .item.kept { opacity: 0.7; }
    .remote-note { margin: 6px 0 0; opacity: 0.8; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; margin-top: 16px; }`,
})
export class GitDeleteBranchesDialog {
  readonly data = inject(DIALOG_DATA) as BranchChoiceData;
  readonly ref = inject(DialogRef) as DialogRef<BranchChoiceResult>;
  protected readonly warning = REMOTE_DELETE_WARNING;
  protected readonly none = REMOTE_NONE_TO_DELETE;
  readonly selectable = computed(() => this.data.items.filter((i) => i.keptReason === null).map((i) => i.name));
  readonly chosen = signal<ReadonlySet<string>>(
    new Set(this.data.items.filter((i) => i.keptReason === null).map((i) => i.name)),
  );
  readonly alsoRemote = signal(false);
  readonly allChosen = computed(() => this.selectable().length > 0 && this.chosen().size === this.selectable().length);
  readonly someChosen = computed(() => this.chosen().size > 0 && !this.allChosen());
  readonly ordered = computed(() => this.data.items.map((i) => i.name).filter((n) => this.chosen().has(n)));
  readonly remoteBranches = computed(() => this.data.remoteOption?.remoteBranchesFor(this.ordered()) ?? []);
  readonly buttonLabel = computed(() => deleteButtonLabel(this.chosen().size));

  toggle(name: string): void {
    const next = new Set(this.chosen());
    if (next.has(name)) next.delete(name);
    else next.add(name);
    this.chosen.set(next);
  }

  toggleAll(): void {
    this.chosen.set(this.allChosen() ? new Set() : new Set(this.selectable()));
  }

  confirm(): void {
    this.ref.close({ names: this.ordered(), alsoRemote: this.alsoRemote() });
  }
}
