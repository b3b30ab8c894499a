import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import type { ConfigTree } from '../config/config-tree';
import { BackgroundFollower } from './background-follower';

function setup(failKeepAwake = false) {
  const configs = new Subject<ConfigTree>();
  const sent: string[] = [];
  const warnings: string[] = [];
  const port = (name: string, fails = false) => ({
    set: (on: boolean) => {
      sent.push(`${name} ${on}`);
      return fails ? Promise.reject({ code: 'internal', message: 'no sleep inhibitor' }) : Promise.resolve();
    },
  });
  new BackgroundFollower({
    config$: configs,
    background: port('background'),
    keepAwake: port('keep_awake', failKeepAwake),
    log: { warn: (m) => warnings.push(m) },
  });
  const load = (general: ConfigTree) => configs.next({ general });
  return { load, sent, warnings };
}

describe('the background and keep-awake follower', () => {
  it('sends the first loaded values, then only changes', () => {
    const t = setup();
    t.load({ background: false, keep_awake: true });
    t.load({ background: false, keep_awake: true });
    t.load({ background: false, keep_awake: false });
    t.load({ background: 'yes', keep_awake: false });
    t.load({ background: true });
    expect(t.sent).toEqual(['background false', 'keep_awake true', 'keep_awake false', 'background true']);
  });

  it('logs a failed change as a warning', async () => {
    const t = setup(true);
    t.load({ keep_awake: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(t.warnings).toEqual(['Could not change general.keep_awake: no sleep inhibitor']);
  });
});
