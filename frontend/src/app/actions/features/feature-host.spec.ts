import { describe, expect, it } from 'vitest';
import { BehaviorSubject } from 'rxjs';
import { AppBus } from '../../ground/app-bus';
import { ActionHandlers } from '../action-handlers';
import { ActionNameRegistry } from '../catalog';
import type { ConfigTree } from '../../config/config-tree';
import { SideMenuService } from '../../ground/side-menu';
import type { FeatureDefinition, SideMenuEntry } from '../feature-definitions';
import { FEATURES_NOT_STARTED, FeatureHost, featureConflicts } from './feature-host';

function entry(id: string, order: number, extra: Partial<SideMenuEntry> = {}): SideMenuEntry {
  return {
    id,
    title: id.toUpperCase(),
    icon: 'mdiBell',
    order,
    actionName: `open_${id}`,
    configPath: `feature.${id}`,
    ...extra,
  };
}

function host(definitions: FeatureDefinition[], config: ConfigTree = {}) {
  const bus = new AppBus();
  const keys = { registerListener: () => {}, unregisterListener: () => {} };
  const menu = new SideMenuService({ bus, keys });
  const handlers = new ActionHandlers(bus);
  const names = new ActionNameRegistry();
  const config$ = new BehaviorSubject<ConfigTree>(config);
  const exceptions: { error: unknown; options: unknown }[] = [];
  const warnings: string[] = [];
  const channels: string[] = [];
  const migrations: string[][] = [];
  let reconciled = 0;
  const h = new FeatureHost({
    definitions,
    bus,
    config$,
    menu,
    handlers,
    keys,
    channels: {
      registerChannel: (c) => {
        channels.push(c.id);
        return () => channels.splice(channels.indexOf(c.id), 1);
      },
    },
    migrations: { registerFeatureMigrations: (r) => migrations.push(r.map((m) => m.name)) },
    actionNames: names,
    reportException: (error, options) => exceptions.push({ error, options }),
    reportWarning: (message) => warnings.push(message),
    afterReconcile: () => reconciled++,
  });
  const rail = () => menu.rail().map((i) => i.label);
  const fire = (name: string) => bus.publish({ type: 'ActionFired', payload: name });
  return {
    h,
    bus,
    menu,
    names,
    config$,
    exceptions,
    warnings,
    channels,
    migrations,
    rail,
    fire,
    reconciled: () => reconciled,
  };
}

const feature = (id: string, extra: Partial<FeatureDefinition> = {}): FeatureDefinition => ({
  id,
  mode: 'on',
  ...extra,
});

describe('the feature list check', () => {
  it.each([
    ['an id used twice', [feature('a'), feature('a')], ['Feature declared twice: a']],
    ['an unknown requirement', [feature('a', { requires: ['z'] })], ['Feature "a" requires unknown feature: z']],
    [
      'a cycle, named once',
      [feature('a', { requires: ['b'] }), feature('b', { requires: ['a'] })],
      ['Cyclic requires: a -> b -> a'],
    ],
    [
      'a settings field of two features',
      [
        feature('a', { settings: { schemaShape: { x: {} as never } } }),
        feature('b', { settings: { schemaShape: { x: {} as never } } }),
      ],
      ['Settings path declared by two features: x'],
    ],
    [
      'an action of two features',
      [feature('a', { actions: [{ actionName: 'go' }] }), feature('b', { actions: [{ actionName: 'go' }] })],
      ['Action declared by two features: go'],
    ],
  ])('finds %s', (_name, list, expected) => {
    expect(featureConflicts(list)).toEqual(expected);
  });

  it('starts nothing with a conflict and says why in one warning', () => {
    const t = host([
      feature('a', { sideMenu: [entry('a', 1)], migrations: [{ source: 'a', name: 'm', sql: '' }] }),
      feature('a'),
    ]);
    expect(t.warnings).toEqual([`${FEATURES_NOT_STARTED}\nFeature declared twice: a`]);
    expect(t.rail()).toEqual([]);
    expect(t.migrations).toEqual([]);
    expect(t.h.getSideMenuFeatureDefinitions()).toEqual([]);
  });
});

describe('the feature host', () => {
  it('declares migrations once in feature order and action names, then activates by mode', () => {
    const t = host(
      [
        feature('b', { sideMenu: [entry('b', 20)], migrations: [{ source: 'b', name: 'b1', sql: '' }] }),
        feature('a', {
          sideMenu: [entry('a', 10)],
          migrations: [{ source: 'a', name: 'a1', sql: '' }],
          actions: [{ actionName: 'a_more' }],
        }),
        feature('c', { mode: 'off', sideMenu: [entry('c', 5)] }),
      ],
      { feature: { b: { mode: 'hidden' } } } as ConfigTree,
    );
    expect(t.migrations).toEqual([['b1', 'a1']]);
    expect(t.names.getAll()).toEqual(['open_b', 'open_a', 'a_more', 'open_c']);
    expect(t.rail()).toEqual(['A', 'B']);
    expect(t.names.isActive('open_a')).toBe(true);
    expect(t.names.isActive('open_c')).toBe(false);
    expect(t.reconciled()).toBe(1);

    t.fire('open_b');
    expect(t.menu.isOpen('B')).toBe(true);
    t.config$.next({ feature: { b: { mode: 'off' }, c: { mode: 'on' } } } as ConfigTree);
    expect(t.rail()).toEqual(['C', 'A']);
    expect(t.menu.isOpen('B')).toBe(false);
    expect(t.fire('open_b').performed).toBeUndefined();
    expect(t.h.isActionActive('open_b')).toBe(false);
    t.config$.next({ feature: { b: { mode: 'on' } } } as ConfigTree);
    expect(t.rail()).toEqual(['A', 'B']);
  });

  it('moves an entry by "{configPath}.order" at the next configuration', () => {
    const t = host([feature('a', { sideMenu: [entry('a', 10)] }), feature('r', { sideMenu: [entry('r', 90)] })]);
    expect(t.rail()).toEqual(['A', 'R']);
    t.config$.next({ feature: { r: { order: 5 } } } as ConfigTree);
    expect(t.rail()).toEqual(['R', 'A']);
  });

  it('rolls back a feature whose lifecycle throws, keeps it failed, and leaves the others alone', () => {
    const calls: string[] = [];
    const t = host([
      feature('bad', {
        sideMenu: [
          entry('ok', 1, { createLifecycle: () => ({ onModeChange: (m) => calls.push(`ok ${m}`) }) }),
          entry('bad', 2, {
            createLifecycle: () => ({
              onModeChange: (m) => {
                if (m === 'on') throw new Error('no');
              },
            }),
          }),
        ],
        notificationChannels: [{ id: 'bell', displayName: 'Bell', sortOrder: 0, deliver: () => {} }],
      }),
      feature('needs-bad', { requires: ['bad'], sideMenu: [entry('x', 3)] }),
      feature('good', { sideMenu: [entry('good', 4)] }),
    ]);
    expect(t.h.status('bad')).toBe('failed');
    expect(calls).toEqual(['ok on', 'ok off']);
    expect(t.rail()).toEqual(['GOOD']);
    expect(t.channels).toEqual([]);
    expect(t.fire('open_ok').performed).toBeUndefined();
    expect(t.exceptions.map((e) => e.options)).toEqual([
      { source: 'FeatureHost', context: { operation: 'activate', featureId: 'bad' } },
    ]);
    t.config$.next({});
    expect(t.h.status('bad')).toBe('failed');
    expect(t.h.status('needs-bad')).toBe('inactive');
    expect(t.exceptions).toHaveLength(1);
  });

  it("follows its panel's messages into the lifecycle and registers key listeners under the settings path", () => {
    const calls: string[] = [];
    const heard: string[] = [];
    let runtime: Parameters<NonNullable<SideMenuEntry['createLifecycle']>>[1] | undefined;
    const bus = new AppBus();
    const keys = {
      registerListener: (id: string) => heard.push(`+${id}`),
      unregisterListener: (id: string) => heard.push(`-${id}`),
    };
    const menu = new SideMenuService({ bus, keys });
    new FeatureHost({
      definitions: [
        feature('p', {
          sideMenu: [
            entry('p', 1, {
              createLifecycle: (_i, r) => {
                runtime = r;
                return {
                  onOpen: () => calls.push('open'),
                  onFocus: () => calls.push('focus'),
                  onBlur: () => calls.push('blur'),
                  onClose: () => calls.push('close'),
                };
              },
            }),
          ],
        }),
      ],
      bus,
      config$: new BehaviorSubject<ConfigTree>({}),
      menu,
      handlers: new ActionHandlers(bus),
      keys,
      channels: { registerChannel: () => () => {} },
      migrations: { registerFeatureMigrations: () => {} },
      actionNames: new ActionNameRegistry(),
      reportException: () => {},
      reportWarning: () => {},
    });
    menu.open('P');
    runtime?.registerKeybindListener(['Enter'], () => {});
    runtime?.dismiss();
    expect(calls).toEqual(['open', 'focus', 'blur', 'close']);
    expect(heard.filter((h) => h.endsWith('feature.p'))).toEqual(['+feature.p', '-feature.p']);
  });
});
