// The text of the commit form. It survives switching between the panels, belongs to one
// repository at a time, takes the message a stopped operation prepared, and can amend.
import { computed, signal, type Signal } from '@angular/core';
import type { Head, Incoming, OperationKind } from '../git-model.js';
import { splitMessage } from '../git-helpers.js';

/** What the draft follows in the shown repository. */
export interface DraftSource {
  key: Signal<string | null>;
  head: Signal<Head>;
  operation: Signal<OperationKind | null>;
  incoming: Signal<Incoming | null>;
  loadCommitMessage(sha: string): Promise<string | null>;
}

interface Texts {
  summary: string;
  description: string;
}

function textsOf(message: string | null): Texts {
  return message ? splitMessage(message.replace(/\r\n/g, '\n')) : { summary: '', description: '' };
}

export class CommitDraft {
  readonly summary = signal('');
  readonly description = signal('');
  private readonly amendingState = signal(false);
  readonly amending = this.amendingState.asReadonly();

  readonly preparedMessage: Signal<string | null>;
  readonly canAmend: Signal<boolean>;
  readonly stashName = computed(() => (this.amendingState() ? '' : this.summary().trim()));

  private owner: string | null = null;
  private keptAside: Texts | null = null;
  private lastPrepared: Texts | null = null;
  private seenPrepared: string | null | undefined = undefined;

  constructor(private readonly source: DraftSource) {
    this.preparedMessage = computed(() => source.incoming()?.message ?? null);
    this.canAmend = computed(() => source.head().sha !== null && source.operation() === null);
  }

  /** Follows the repository, the prepared message and whether amending is possible (run in an effect). */
  sync(): void {
    const key = this.source.key();
    const canAmend = this.canAmend();
    const prepared = this.preparedMessage();
    if (key && key !== this.owner) {
      if (this.owner !== null) this.clear();
      this.owner = key;
      this.lastPrepared = null;
    }
    if (!canAmend && this.amendingState()) this.setAmending(false);
    if (prepared !== this.seenPrepared) {
      this.seenPrepared = prepared;
      if (!this.amendingState() && this.isPrepared()) {
        const texts = textsOf(prepared);
        this.summary.set(texts.summary);
        this.description.set(texts.description);
        this.lastPrepared = prepared ? texts : null;
      }
    }
  }

  async setAmending(on: boolean): Promise<void> {
    if (!on) {
      if (!this.amendingState()) return;
      this.amendingState.set(false);
      const kept = this.keptAside ?? { summary: '', description: '' };
      this.keptAside = null;
      this.summary.set(kept.summary);
      this.description.set(kept.description);
      return;
    }
    const sha = this.source.head().sha;
    if (!this.canAmend() || this.amendingState() || sha === null) return;
    const owner = this.owner;
    const message = await this.source.loadCommitMessage(sha);
    if (message === null || this.owner !== owner || this.source.key() !== owner) return;
    if (!this.canAmend() || this.amendingState()) return;
    this.keptAside = { summary: this.summary(), description: this.description() };
    this.amendingState.set(true);
    const texts = textsOf(message);
    this.summary.set(texts.summary);
    this.description.set(texts.description);
  }

  /** A commit went through in that repository. */
  used(key: string): void {
    if (this.owner === key) this.clear();
  }

  clear(): void {
    this.amendingState.set(false);
    this.keptAside = null;
    this.summary.set('');
    this.description.set('');
  }

  private isPrepared(): boolean {
    const summary = this.summary();
    const description = this.description();
    if (summary === '' && description === '') return true;
    const last = this.lastPrepared;
    return last !== null && last.summary === summary && last.description === description;
  }
}
