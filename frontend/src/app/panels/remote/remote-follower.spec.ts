import { describe, expect, it, vi } from 'vitest';
import { RemoteFollower } from './remote-follower';

describe('RemoteFollower', () => {
  function setUp(enable = vi.fn(() => Promise.resolve())) {
    const deps = { enable, disable: vi.fn(() => Promise.resolve()), setNewShells: vi.fn(), log: vi.fn() };
    return { deps, follower: new RemoteFollower(deps) };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('enables pairing once per distinct relay, "off" and unset meaning none', () => {
    const { deps, follower } = setUp();
    follower.follow({ relay: 'http://127.77.0.1/', newShells: 'on' });
    follower.follow({ relay: 'http://127.77.0.1/', newShells: 'on' });
    follower.follow({ relay: 'off', newShells: 'off' });
    follower.follow({ relay: undefined, newShells: undefined });
    expect(deps.enable.mock.calls).toEqual([['http://127.77.0.1/'], [null]]);
    expect(deps.setNewShells.mock.calls).toEqual([[true], [false]]);
  });

  it('turns new shells off and pairing off on stop, and starts afresh after', async () => {
    const { deps, follower } = setUp(vi.fn().mockRejectedValueOnce(new Error('no relay')).mockResolvedValue(undefined));
    follower.follow({ relay: 'r', newShells: 'on' });
    await flush();
    expect(deps.log).toHaveBeenCalledWith('[remote] could not switch pairing:', expect.any(Error));
    follower.stop();
    expect(deps.setNewShells).toHaveBeenLastCalledWith(false);
    expect(deps.disable).toHaveBeenCalledOnce();
    follower.follow({ relay: 'r', newShells: 'on' });
    expect(deps.enable).toHaveBeenCalledTimes(2);
  });
});
