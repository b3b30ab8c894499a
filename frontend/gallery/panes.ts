// The page of the pane views' browser tests (opened as "#panes"): the terminal area over a real
// window layout, with a pane mount that docks a plain element per terminal and session hosts
// that only carry what the pane header reads. Built for the tests only.
import { ChangeDetectionStrategy, Component, provideZonelessChangeDetection } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { BehaviorSubject, of } from 'rxjs';
import { AppBus } from '../src/app/ground/app-bus';
import { defaultKeybindLines } from '../src/app/actions/catalog';
import { KeybindService } from '../src/app/actions/keybind.service';
import type { OtherZelto } from '../src/app/ports/pty.port';
import type { SessionHost } from '../src/app/terminals/session-host';
import { SessionRegistry } from '../src/app/terminals/session-registry';
import type { Runtime } from '../src/app/terminals/session-runtime';
import { SESSION_REGISTRY } from '../src/app/terminals/session-scopes';
import { computeStyle } from '../src/app/workbench/style/style-math';
import { GridList } from '../src/app/workspaces/grid-list';
import { GridListService } from '../src/app/workspaces/grid-list.service';
import type { PaneJson } from '../src/app/workspaces/model/pane-json';
import { PaneMount } from '../src/app/workspaces/pane-mount';
import { WindowLayout, type LayoutMessage } from '../src/app/workspaces/window-layout';
import { WINDOW_LAYOUT } from '../src/app/workspaces/window-layout.token';

interface PanesProbe {
  mounts: [string, string][];
  bus: string[];
  stopped: string[];
  layout: WindowLayout;
  grids?: GridListService;
  ratio(tabId: string): number | undefined;
  setSidePanels(pinnedPanelOpen: boolean, keyboardInPinnedPanel: boolean): void;
}

// Tab A: t1 (program title "vim", another window drives it) | t2 (folder /srv/data, two machines
// read along), t2 with the keyboard. Tab B: t3 alone.
const V = (l: PaneJson, r: PaneJson): PaneJson => ({
  splitDirection: 'vertical',
  ratio: 0.5,
  leftChild: l,
  rightChild: r,
});
const GRIDS = [
  {
    tabId: 'A',
    pane: V(
      { terminalId: 't1', workingDir: '/home/user' },
      { terminalId: 't2', workingDir: '/srv/data/projects/zelto' },
    ),
  },
  { tabId: 'B', pane: { terminalId: 't3' } },
];

function fakeHost(
  probe: PanesProbe,
  terminalId: string,
  title: string,
  runtime: Runtime,
  readsAlong: boolean,
  readers: OtherZelto[],
) {
  return {
    facts$: of(),
    runtime$: new BehaviorSubject(runtime),
    readsAlong$: new BehaviorSubject(readsAlong),
    readers$: new BehaviorSubject(readers),
    model: { state$: new BehaviorSubject({ title }) },
    stopReadAlong: () => probe.stopped.push(terminalId),
  } as unknown as SessionHost;
}

class DockingMount extends PaneMount {
  private readonly views = new Map<string, HTMLElement>();
  constructor(private readonly probe: PanesProbe) {
    super();
  }
  mount(terminalId: string, dock: HTMLElement): void {
    let view = this.views.get(terminalId);
    if (!view) {
      view = document.createElement('div');
      view.className = 'fake-terminal';
      view.dataset['terminalId'] = terminalId;
      view.textContent = `terminal ${terminalId}`;
      this.views.set(terminalId, view);
    }
    dock.appendChild(view);
    this.probe.mounts.push([terminalId, dock.closest('app-pane')?.getAttribute('data-terminal-id') ?? '']);
  }
}

@Component({
  selector: 'app-pane-gallery',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GridList],
  template: `<app-grid-list id="area" />`,
  styles: `
    :host { display: flex; position: fixed; inset: 0; }
    #area { flex: 1; }
    :host ::ng-deep .fake-terminal { flex: 1; }`,
})
class PaneGallery {}

export function startPaneGallery(): void {
  const style = computeStyle({ config: {}, homeDir: '/', fileSrc: (p) => p });
  for (const [k, v] of Object.entries(style.root)) document.documentElement.style.setProperty(k, v);
  document.body.replaceChildren(document.createElement('app-pane-gallery'));
  document.body.style.margin = '0';

  const probe = { mounts: [], bus: [], stopped: [] } as unknown as PanesProbe;
  const registry = new SessionRegistry();
  registry.register(
    't1',
    {} as never,
    fakeHost(probe, 't1', 'vim', { status: 'takenOver', takenBy: { name: 'laptop', machine: null } }, true, []),
  );
  registry.register(
    't2',
    {} as never,
    fakeHost(probe, 't2', '', { status: 'running' }, false, [
      { name: 'box', machine: 'peer-1' },
      { name: 'nas', machine: 'peer-2' },
    ]),
  );
  const bus = new AppBus();
  bus.all().subscribe((m) => probe.bus.push(`${m.type}:${typeof m.payload === 'string' ? m.payload : ''}`));
  // Focus waits for the next frame, except while the page sets the layout up.
  let settingUp = true;
  const layout = new WindowLayout(
    {
      ensureSession: () => undefined,
      destroy: () => undefined,
      takeOverWhenOpened: () => undefined,
      defer: (fn) => (settingUp ? fn() : requestAnimationFrame(fn)),
      log: () => undefined,
      programTitle: () => undefined,
    },
    (m: LayoutMessage) => probe.bus.push(`${m.type}:${'terminalId' in m ? m.terminalId : ''}`),
  );
  layout.restoreTabs(
    'W',
    [
      { tabId: 'A', isActive: true },
      { tabId: 'B', isActive: false },
    ],
    [],
  );
  layout.restoreGridsForWorkspace(GRIDS, 'W');
  layout.activateWorkspace('W');
  layout.selectTab('A');
  layout.send({ type: 'FocusTerminal', terminalId: 't2' });
  settingUp = false;
  probe.layout = layout;
  probe.ratio = (tabId) => {
    const root = layout.grids.active?.grids.get(tabId)?.root;
    return root && !root.isLeaf() ? (root.data as { ratio?: number }).ratio : undefined;
  };
  probe.setSidePanels = (pinnedPanelOpen, keyboardInPinnedPanel) =>
    probe.grids?.setSidePanels({ pinnedPanelOpen, keyboardInPinnedPanel });
  (window as unknown as { panes: PanesProbe }).panes = probe;

  bootstrapApplication(PaneGallery, {
    providers: [
      provideZonelessChangeDetection(),
      { provide: WINDOW_LAYOUT, useValue: layout },
      { provide: SESSION_REGISTRY, useValue: registry },
      { provide: AppBus, useValue: bus },
      { provide: PaneMount, useValue: new DockingMount(probe) },
      {
        provide: KeybindService,
        useFactory: () =>
          new KeybindService({
            bus,
            config$: of({ keybind: defaultKeybindLines() }),
            platform: 'linux',
            target: window,
            overlayOpen: () => false,
            focusedTerminalFullScreen: () => false,
          }),
      },
    ],
  }).then(
    (app) => {
      probe.grids = app.injector.get(GridListService);
    },
    (e: unknown) => console.error(e),
  );
}
