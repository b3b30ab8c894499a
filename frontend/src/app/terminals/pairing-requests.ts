// Pairing requests from other machines, one dialog each. Nothing answers by itself: a dialog closed
// without an answer says no. A request that ends closes its dialog; one the user had let continue
// (no check number yet) then tells that the pairing did not go on.

export interface IncomingRequest {
  id: string;
  name: string;
  /** The six digits to compare; absent while the other machine only asks. */
  check?: string;
}

export interface OpenRequestDialog {
  /** True for "Continue" or "Pair machines"; false for the other button or closing. */
  readonly answer: Promise<boolean>;
  close(): void;
}

export interface PairingRequestDeps {
  open(request: IncomingRequest): OpenRequestDialog;
  answer(id: string, confirmed: boolean): Promise<void>;
  notPaired(name: string): void;
}

interface Open {
  request: IncomingRequest;
  dialog: OpenRequestDialog;
  ended: boolean;
}

export class PairingRequests {
  private readonly open = new Map<string, Open>();
  private readonly continued = new Map<string, string>();

  constructor(private readonly deps: PairingRequestDeps) {}

  request(request: IncomingRequest): void {
    this.open.get(request.id)?.dialog.close();
    // The check follows the plain ask of the same request: from now on that dialog answers.
    if (request.check !== undefined) this.continued.delete(request.id);
    const entry: Open = { request, dialog: this.deps.open(request), ended: false };
    this.open.set(request.id, entry);
    void entry.dialog.answer.then(
      (yes) => this.answered(entry, yes),
      () => this.answered(entry, false),
    );
  }

  ended(id: string): void {
    const entry = this.open.get(id);
    if (entry) {
      entry.ended = true;
      this.open.delete(id);
      entry.dialog.close();
    }
    const name = this.continued.get(id);
    if (name !== undefined) {
      this.continued.delete(id);
      this.deps.notPaired(name);
    }
  }

  /** Every open dialog closes as a no. */
  stop(): void {
    for (const entry of [...this.open.values()]) entry.dialog.close();
    this.continued.clear();
  }

  private answered(entry: Open, yes: boolean): void {
    if (this.open.get(entry.request.id) === entry) this.open.delete(entry.request.id);
    if (entry.ended) return;
    if (yes && entry.request.check === undefined) this.continued.set(entry.request.id, entry.request.name);
    this.deps.answer(entry.request.id, yes).catch(() => {});
  }
}

/** The text of the "Not paired" notification. */
export function notPairedText(name: string): string {
  return `${name} did not go on with the pairing.`;
}
