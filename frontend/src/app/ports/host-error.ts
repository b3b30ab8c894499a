// The typed failure of the terminal, host, pairing and session-file commands.

export const HOST_ERROR_CODES = [
  'sessionNotFound',
  'attachedElsewhere',
  'sessionClosing',
  'windowClosed',
  'spawnFailed',
  'newShellsOff',
  'invalidRequest',
  'unknownRequest',
  'lineEditorUnavailable',
  'processNotFound',
  'notInTerminalTree',
  'noForegroundJob',
  'processesSurvived',
  'io',
  'readAlongStopped',
  'borrowed',
  'unknown',
  'shellAlreadyRuns',
  'connectionLost',
  'hungUp',
  'notConnected',
  'hostNotStarted',
  'noZeltoThere',
  'thisZeltoTooOld',
  'hostTooOld',
  'connectFailed',
  'unexpectedReply',
  'pairingOff',
  'pairingUnreachable',
  'pairingBusy',
  'pairingDeclined',
  'notPaired',
  'noInvitation',
  'nameMissing',
  'internal',
] as const;
export type HostErrorCode = (typeof HOST_ERROR_CODES)[number];

const KNOWN = new Set<string>(HOST_ERROR_CODES);

/** Codes that only say the shell or the connection went away meanwhile: terminal code drops them. */
export const RACED_CODES: readonly HostErrorCode[] = [
  'sessionNotFound',
  'attachedElsewhere',
  'connectionLost',
  'notConnected',
];

export class HostError extends Error {
  override readonly name = 'HostError';

  constructor(
    readonly code: HostErrorCode,
    message: string,
  ) {
    super(message);
  }
}

/**
 * Any failure as a `HostError`: an error object of the application keeps its message (an unknown
 * code reads as "unknown"); anything else is "internal" with the failure's text.
 */
export function toHostError(e: unknown): HostError {
  if (e instanceof HostError) return e;
  if (e && typeof e === 'object') {
    const o = e as { code?: unknown; message?: unknown };
    if (typeof o.code === 'string' && typeof o.message === 'string') {
      return new HostError(KNOWN.has(o.code) ? (o.code as HostErrorCode) : 'unknown', o.message);
    }
  }
  return new HostError('internal', e instanceof Error ? e.message : String(e));
}

/** True only for a `HostError` whose code is one of `codes`. */
export function isHostErrorCode(e: unknown, ...codes: HostErrorCode[]): e is HostError {
  return e instanceof HostError && codes.includes(e.code);
}

export function isRaced(e: unknown): boolean {
  return isHostErrorCode(e, ...RACED_CODES);
}
