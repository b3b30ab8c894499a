// Drives one shell service for a test of the window shell, as the test's `--scenario` names it,
// and reports what it saw to the test application.
import { invoke, ShellWindow, dialog, menu, Channel } from './bridge/index.js';

const report = (line) => invoke('report', line);
const self = ShellWindow.current();
const windowOp = (op) => invoke(`plugin:window|${op}`, { label: self.label });

const scenarios = {
  // The page keeps its window: the close request reaches it, and the window is still there.
  async 'close-keep'() {
    await self.listen('zelto://close-requested', async () => {
      await report({ closeRequested: true, visible: await self.isVisible() });
      await invoke('exit', { code: 0 });
    });
    await report({ ready: true });
    await self.close();
  },
  // The page lets it go, as the window port does when no handler prevented the request.
  async 'close-destroy'() {
    await self.listen('zelto://close-requested', async () => {
      await report({ closeRequested: true });
      await self.destroy();
    });
    await report({ ready: true });
    await self.close();
  },
  // No listener: the window closes as the shell's own close does.
  async 'close-none'() {
    await report({ ready: true });
    await self.close();
  },
  // Two folder dialogs: the test answers the first with a path and cancels the second.
  async dialog(config) {
    for (let i = 0; i < 2; ++i) {
      await report({ opening: i });
      const chosen = await dialog.open({ directory: true, title: 'Pick a folder', defaultPath: config.arg });
      await report({ chosen });
    }
    await invoke('exit', { code: 0 });
  },
  async confirm() {
    await report({ ready: true });
    // Later, so the report's answer is back before the page waits for the box.
    setTimeout(async () => {
      const answer = confirm('Go on with the test?');
      await report({ confirmed: answer });
      await invoke('exit', { code: 0 });
    }, 0);
  },
  // The test drags the bar; it ends the run when it has measured the window.
  async drag() {
    // After the bridge's own handler: the move drag has been asked for when this report arrives.
    document.addEventListener('mousedown', () => report({ pressed: true }));
    // Once the button is up, a move drag is refused: it would follow the pointer until a click.
    document.addEventListener('keydown', async (e) => {
      if (e.key === 'x') await report({ afterRelease: await windowOp('start_dragging').catch((e) => e) });
    });
    await report({ ready: true });
  },
  async drop() {
    await self.listen('zelto://drag-drop', async (e) => {
      await report({ dragDrop: e.payload });
      if (e.payload.type === 'drop') await invoke('exit', { code: 0 });
    });
    await report({ ready: true, outer: await windowOp('outer_position') });
  },
  // A popup whose second item the test clicks; a second popup it closes with Escape, then it types
  // "x" to end the run.
  async menu() {
    const clicks = [];
    let popped = 0;
    const popup = async () => {
      await menu.popup(menuRid, 'Menu', self.label, { x: 100, y: 100 });
      await report({ popped: ++popped });
    };
    const handler = new Channel((id) => {
      clicks.push(id);
      report({ clicked: id }).then(popup);
    });
    const [firstRid] = await menu.create('MenuItem', { id: 'first', text: 'First' }, handler);
    const [secondRid] = await menu.create('Check', { id: 'second', text: '&Second', checked: true, accelerator: 'CmdOrCtrl+Shift+S' }, handler);
    const [menuRid] = await menu.create('Menu', { items: [[firstRid, 'MenuItem'], [secondRid, 'Check']] }, null);
    const [otherRid, otherId] = await menu.create('Menu', {}, null);
    const errors = {
      quit: await menu.create('Predefined', { item: 'Quit' }, null).catch((e) => e),
      unknown: await menu.popup(9999, 'Menu', self.label, null).catch((e) => e),
      itself: await menu.append(menuRid, 'Menu', [[menuRid, 'Menu']]).catch((e) => e),
    };
    const appMenus = [await menu.setAsAppMenu(otherRid), await menu.setAsAppMenu(menuRid)];
    document.addEventListener('keydown', async (e) => {
      if (e.key !== 'x') return;
      await report({ clicks, errors, appMenus, otherId });
      await invoke('exit', { code: 0 });
    });
    await popup();
  },
  async monitors() {
    await report({
      available: await windowOp('available_monitors'),
      primary: await windowOp('primary_monitor'),
      current: await windowOp('current_monitor'),
      scale: await windowOp('scale_factor'),
      inner: await windowOp('inner_position'),
      outer: await windowOp('outer_position'),
    });
    await invoke('exit', { code: 0 });
  },
};

async function main() {
  const config = await invoke('test_config');
  const run = scenarios[config.scenario];
  if (!run) throw new Error(`no scenario ${config.scenario}`);
  await run(config);
}

main().catch((error) => {
  document.getElementById('status').textContent = String(error);
  report({ error: String(error?.message ?? error) }).catch(() => {});
});
