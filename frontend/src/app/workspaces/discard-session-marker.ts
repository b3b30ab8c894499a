// The flag that throws the saved session away at the next start of the main window. It lives in the
// page's storage; a storage that cannot be used reads as not set, and setting or clearing it then
// does nothing.
export const DISCARD_SESSION_KEY = 'zelto.workspace.discard-session';

export class DiscardSessionMarker {
  constructor(private readonly storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | undefined) {}

  isSet(): boolean {
    try {
      return this.storage()?.getItem(DISCARD_SESSION_KEY) === '1';
    } catch {
      return false;
    }
  }

  set(): void {
    try {
      this.storage()?.setItem(DISCARD_SESSION_KEY, '1');
    } catch {
      // nothing to keep it in
    }
  }

  clear(): void {
    try {
      this.storage()?.removeItem(DISCARD_SESSION_KEY);
    } catch {
      // nothing to clear
    }
  }
}
