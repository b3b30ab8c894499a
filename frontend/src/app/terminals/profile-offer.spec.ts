import { describe, expect, it, vi } from 'vitest';
import { BehaviorSubject } from 'rxjs';
import type { ConfigTree } from '../config/config-tree';
import { ProfileOffer } from './profile-offer';

const config = (profiles: Record<string, unknown>, order: string[] = []) =>
  ({ shell: { profiles, order, default: 'bash' } }) as unknown as ConfigTree;

describe('ProfileOffer', () => {
  it('follows the new-shells flag and the settings, sending only offers that changed', async () => {
    const config$ = new BehaviorSubject(config({ bash: { path: '/bin/bash' } }));
    const send = vi.fn(async (_body: { profiles: { name: string }[] }) => undefined);
    const offer = new ProfileOffer({
      config$,
      send,
      report: vi.fn(),
      profileOf: (c, name) => (c as unknown as { shell: { profiles: Record<string, never> } }).shell.profiles[name]!,
    });
    offer.start();
    offer.setNewShells(true);
    offer.setNewShells(true);
    config$.next(config({ bash: { path: '/bin/bash' }, zsh: { path: '/bin/zsh' } }, ['zsh']));
    offer.setNewShells(false);
    expect(send.mock.calls.map(([b]) => b.profiles.map((p) => p.name))).toEqual([[], ['bash'], ['zsh', 'bash'], []]);
  });
});
