import { describe, expect, it } from 'vitest';
import { NativeMenuFactory } from './menu.port';
import { FakeNative } from './testing/fake-native';
import type { Logger } from './log';

class Recorder implements Logger {
  warnings: string[] = [];
  warn(m: string) {
    this.warnings.push(m);
  }
  error() {}
}

function setup() {
  let next = 1;
  const native = new FakeNative().on('plugin:menu|new', () => {
    const rid = next++;
    return [rid, `m${rid}`];
  });
  const log = new Recorder();
  return { native, log, factory: new NativeMenuFactory(native, log) };
}

const closed = (native: FakeNative) => native.called('plugin:resources|close').map((a) => a['rid']);

describe('NativeMenuFactory', () => {
  it('setAsAppMenu closes the menu installed before, and releaseAll does not close it again', async () => {
    const { native, factory } = setup();
    const first = await factory.new();
    const second = await factory.new();
    native.on('plugin:menu|set_as_app_menu', () => null);
    expect(await factory.setAsAppMenu(first)).toBe(true);
    native.on('plugin:menu|set_as_app_menu', () => [first.rid, first.id]);
    await factory.setAsAppMenu(second);
    expect(closed(native)).toEqual([first.rid]);
    await factory.releaseAll();
    expect(closed(native)).toEqual([first.rid, second.rid]);
    await factory.releaseAll();
    expect(closed(native)).toEqual([first.rid, second.rid]);
  });

  it('releaseAll goes on past a failed close and logs it', async () => {
    const { native, log, factory } = setup();
    await factory.newItem({ text: 'Copy' });
    await factory.newPredefinedItem({ item: 'Separator' });
    await factory.newSubmenu({ text: 'Edit' });
    native.on('plugin:resources|close', ({ rid }) => {
      if (rid === 2) throw 'no such resource';
    });
    await expect(factory.releaseAll()).resolves.toBeUndefined();
    expect(closed(native)).toEqual([1, 2, 3]);
    expect(log.warnings).toEqual(['Could not release a native menu object: no such resource']);
  });

  it('items run their action on a click and send their children by resource', async () => {
    const { native, factory } = setup();
    const clicked: string[] = [];
    const item = await factory.newItem({ id: 'copy', text: 'Copy', action: (id) => clicked.push(id) });
    const menu = await factory.new({ items: [item] });
    const [itemArgs, menuArgs] = native.called('plugin:menu|new');
    expect(itemArgs).toMatchObject({ kind: 'MenuItem', options: { id: 'copy', text: 'Copy' } });
    expect(itemArgs?.['options']).not.toHaveProperty('action');
    expect(menuArgs).toMatchObject({ kind: 'Menu', options: { items: [[item.rid, 'MenuItem']] }, handler: null });
    native.send((itemArgs?.['handler'] as { id: number }).id, 'copy');
    expect(clicked).toEqual(['copy']);
    expect(menu.kind).toBe('Menu');
  });
});
