// Identifiers of the records a window makes: a prefix, the time in base 36, a hyphen and a few
// random base-36 characters. Tab and stack ids are unique across all workspaces of a window; a
// terminal id is also the id the terminal host knows the session by.

/** The default workspace has this id in every window. */
export const DEFAULT_WORKSPACE_ID = 'WS-DEFAULT';

export function newId(prefix = 'ID', now: number = Date.now(), random: number = Math.random()): string {
  // "0.xyz…" in base 36: the characters after "0.", at most six
  const tail = random.toString(36).split('.')[1] ?? '';
  return `${prefix}${now.toString(36)}-${tail.slice(0, 6)}`;
}

export const newTabId = (): string => newId('TB');
export const newStackId = (): string => newId('TS');
export const newTerminalId = (): string => newId('TE');
export const newWorkspaceId = (): string => newId('WS');
