// The tab bar on the test page (opened with "?tab-bar"): a tab row of its own with recorded
// messages, folders set from the test, fixed keys and a colour section.
import { ChangeDetectionStrategy, Component, provideZonelessChangeDetection, signal } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { BehaviorSubject, of } from 'rxjs';
import { ConfigService } from '../src/app/config/config.service';
import { ColorSelect } from '../src/app/workspaces/color-select';
import { DRAG_DROP, provideDragDrop } from '../src/app/workspaces/drag/drag.providers';
import type { StackConfig, TabConfig } from '../src/app/workspaces/model/workspace';
import { TAB_BAR_SOURCE, type TabBarSource } from '../src/app/workspaces/tab-bar-source';
import type { ShownElsewhere } from '../src/app/workspaces/tab-bar-rules';
import { TabList } from '../src/app/workspaces/tab-list';
import { TabRowCore, type TabRowMessage } from '../src/app/workspaces/tab-row-core';

const KEYS: Record<string, string> = {
  new_tab: 'Ctrl+T',
  close_tab: 'Ctrl+Shift+W',
  close_other_tabs: 'Alt+W',
  close_all_tabs: 'Ctrl+Shift+Q',
  select_tab_1: 'Ctrl+1',
  select_tab_2: 'Ctrl+2',
  select_tab_3: 'Ctrl+3',
};

const messages: TabRowMessage[] = [];
const version = signal(0);
const core = new TabRowCore((m) => messages.push(m));
// Every call on the row counts as a change, also those made from inside its menu items.
const tabs = new Proxy(core, {
  get(target, prop, receiver) {
    const value = Reflect.get(target, prop, receiver);
    if (typeof value !== 'function') return value;
    return (...args: unknown[]) => {
      const result = (value as (...a: unknown[]) => unknown).apply(receiver, args);
      version.update((v) => v + 1);
      return result;
    };
  },
});
const folders = new Map<string, BehaviorSubject<string | undefined>>();
const elsewhere = new Map<string, BehaviorSubject<ShownElsewhere | undefined>>();
const subject = <T>(map: Map<string, BehaviorSubject<T>>, id: string, initial: T) => {
  let s = map.get(id);
  if (!s) map.set(id, (s = new BehaviorSubject<T>(initial)));
  return s;
};
const source: TabBarSource = {
  tabs,
  version,
  keybindingLabel: (a) => KEYS[a] ?? '',
  directoryOfTab: (id) => subject(folders, id, undefined),
  shownElsewhere: (id) => subject(elsewhere, id, undefined),
  busyCount: () => of(0),
};

@Component({
  selector: 'app-gallery',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [TabList, ColorSelect],
  template: `
    <header class="header"><app-tab-list><button type="button" tabBarMenu id="menu-place">≡</button></app-tab-list></header>
    <div id="colors"><app-color-select [selectedColorName]="picked()" (colorSelected)="picked.set($event ?? null)" /></div>
    <div id="colors-nodefault"><app-color-select [showDefault]="false" /></div>
    <div id="picked">{{ picked() ?? 'none' }}</div>
    <div id="pane-source" style="margin-top: 40px; width: 80px; height: 30px; background: #888">pane</div>`,
  styles: `.header { display: flex; height: 34px; width: 800px; background: #222; color: #eee; }`,
})
class TabBarGallery {
  readonly picked = signal<string | null>('red');
}

interface TabBarProbe {
  restore(tabs: TabConfig[], stacks: StackConfig[]): void;
  shape(): unknown;
  messages(): TabRowMessage[];
  setFolder(tabId: string, folder: string | undefined): void;
  setElsewhere(tabId: string, value: ShownElsewhere | undefined): void;
  startPaneDrag(x: number, y: number, title: string): void;
  target(): unknown;
  renaming(): string | undefined;
}

const ref = await bootstrapApplication(TabBarGallery, {
  providers: [
    provideZonelessChangeDetection(),
    { provide: TAB_BAR_SOURCE, useValue: source },
    {
      provide: ConfigService,
      useValue: {
        config$: of({
          color: {
            red: 'ff0000',
            green: '00ff00',
            yellow: 'ffff00',
            blue: '0000ff',
            magenta: 'ff00ff',
            cyan: '00ffff',
          },
        }),
      },
    },
    ...provideDragDrop(() => tabs),
  ],
});
const drag = ref.injector.get(DRAG_DROP);
(window as unknown as { tabBar: TabBarProbe }).tabBar = {
  restore: (t, s) => {
    tabs.activateWorkspace('W');
    tabs.restoreTabs(t, s, 'W');
    messages.length = 0;
  },
  shape: () =>
    core.slots.map((s) =>
      'tabs' in s ? { stack: s.name, expanded: s.isExpanded, tabs: s.tabs.map((t) => t.id) } : s.id,
    ),
  messages: () => messages,
  setFolder: (id, folder) => subject(folders, id, undefined).next(folder),
  setElsewhere: (id, value) => subject(elsewhere, id, undefined).next(value),
  startPaneDrag: (x, y, title) => {
    const el = document.getElementById('pane-source')!;
    const press = new MouseEvent('mousedown', { clientX: x, clientY: y, button: 0 });
    Object.defineProperty(press, 'currentTarget', { value: el });
    drag.start(press, { kind: 'pane', terminalId: 'T1', title });
  },
  target: () => drag.target,
  renaming: () => core.renamingId,
};
