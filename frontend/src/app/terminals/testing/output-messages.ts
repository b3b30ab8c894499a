// Terminal data-channel messages as the application writes them, for unit tests.

/** Kind 0 live output, 1 replay piece, 2 last replay piece, 3 size change. */
export function outputMessage(
  seq: number,
  kind: number,
  text: string | Uint8Array = '',
  cols = 80,
  rows = 24,
): Uint8Array {
  const body = typeof text === 'string' ? new TextEncoder().encode(text) : text;
  const head = kind === 0 ? 5 : 9;
  const out = new Uint8Array(head + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, seq >>> 0, true);
  out[4] = kind;
  if (kind !== 0) {
    view.setUint16(5, cols, true);
    view.setUint16(7, rows, true);
  }
  out.set(body, head);
  return out;
}

/** A promise with its settle functions outside, for answers that come later. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every queued promise continuation and microtask run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
