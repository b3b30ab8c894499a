import { describe, expect, it } from 'vitest';
import type { Provider, SignInStatus } from '../../ports/questions.port';
import { SignInAttempts, SignInCommands } from './sign-in-attempts';

const PROVIDER: Provider = {
  authorizeUrl: 'https://h/authorize',
  tokenUrl: 'https://h/token',
  clientId: 'c',
  scopes: [],
  username: 'oauth2',
};
const ORIGIN = 'https://h';

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

// A port whose sign-ins wait until the test settles them; cancelling fails the waiting one as the
// native side does.
function fakePort(list: () => Promise<SignInStatus[]> = async () => []) {
  const pending: Pending[] = [];
  const calls: string[] = [];
  let changed: ((l: SignInStatus[]) => void) | undefined;
  const port: SignInCommands = {
    signIn: (origin) => {
      calls.push(`signIn ${origin}`);
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
    cancel: async (origin) => {
      calls.push(`cancel ${origin}`);
      pending.shift()?.reject(new Error('The sign-in was cancelled.'));
    },
    signOut: async (origin) => void calls.push(`signOut ${origin}`),
    originOf: async (remote) => {
      if (remote === 'bad') throw new Error('no');
      return ORIGIN;
    },
    list,
    onChanged: async (h) => {
      changed = h;
      return () => (changed = undefined);
    },
  };
  return { port, pending, calls, emit: (l: SignInStatus[]) => changed?.(l) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('SignInAttempts', () => {
  it('keeps a failure, leaves none after a cancel, and a new sign-in clears the backed-out mark', async () => {
    const fake = fakePort();
    const attempts = new SignInAttempts(fake.port);

    const failed = attempts.signIn(ORIGIN, PROVIDER);
    expect(attempts.attempt(ORIGIN)).toEqual({ waiting: true });
    fake.pending.shift()!.reject({ message: 'The browser did not come back.' });
    expect(await failed).toBe('The browser did not come back.');
    expect(attempts.attempt(ORIGIN)).toEqual({ waiting: false, failure: 'The browser did not come back.' });

    await attempts.cancel(ORIGIN); // not waiting: nothing is sent
    expect(fake.calls).toEqual([`signIn ${ORIGIN}`]);

    const cancelled = attempts.signIn(ORIGIN, PROVIDER);
    expect(attempts.attempt(ORIGIN)).toEqual({ waiting: true });
    await attempts.cancel(ORIGIN);
    expect(await cancelled).toBeNull();
    expect(attempts.attempt(ORIGIN)).toEqual({ waiting: false });

    const again = attempts.signIn(ORIGIN, PROVIDER);
    fake.pending.shift()!.reject('Port in use');
    expect(await again).toBe('Port in use');

    const ok = attempts.signIn(ORIGIN, PROVIDER);
    fake.pending.shift()!.resolve({ origin: ORIGIN, username: null, persistent: true });
    expect(await ok).toBeNull();
    expect(attempts.attempt(ORIGIN)).toEqual({ waiting: false });
  });

  it('takes the statuses from the list and every change, and ignores a failing list and origin lookup', async () => {
    const status: SignInStatus = { origin: ORIGIN, username: null, persistent: false };
    const fake = fakePort(async () => [status]);
    const attempts = new SignInAttempts(fake.port);
    await tick();
    expect(attempts.status(ORIGIN)).toEqual(status);
    fake.emit([]);
    expect(attempts.statuses()).toEqual([]);
    expect(attempts.status(ORIGIN)).toBeNull();

    const failing = new SignInAttempts(fakePort(() => Promise.reject(new Error('db'))).port);
    await tick();
    expect(failing.statuses()).toEqual([]);
    expect(await failing.originOf('bad')).toBeNull();
    expect(await failing.originOf('https://h/r.git')).toBe(ORIGIN);
  });

  it('does not let a late list overwrite a newer change event', async () => {
    let answer: (l: SignInStatus[]) => void = () => undefined;
    const fake = fakePort(() => new Promise((r) => (answer = r)));
    const attempts = new SignInAttempts(fake.port);
    await tick();
    fake.emit([{ origin: 'https://new', username: 'u', persistent: true }]);
    answer([]);
    await tick();
    expect(attempts.statuses().map((s) => s.origin)).toEqual(['https://new']);
  });
});
