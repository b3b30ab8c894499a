// A page for the browser tests of the shared components: each mounted with fixed inputs, and
// buttons that open dialogs and menus. Built for the tests only, never embedded in the application.
import {
  ChangeDetectionStrategy,
  Component,
  TemplateRef,
  inject,
  provideZonelessChangeDetection,
  signal,
  viewChild,
} from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { computeStyle } from '../src/app/workbench/style/style-math';
import { LetterBadge, MachineBadge, StatusDot, TabChip, WorkspaceLabel } from '../src/app/ground/badges';
import { ContextMenuItem, ContextMenuService } from '../src/app/ground/context-menu';
import { ConfirmDialog, DIALOG_DATA, DialogConfig, DialogRef, DialogService } from '../src/app/ground/dialog';
import { ColorField, CopyEditDelete, SideMenuSearchInput } from '../src/app/ground/fields';
import { Icon } from '../src/app/ground/icon';
import { Tile, Tree, WorkspaceGroup } from '../src/app/ground/lists';
import { NotificationGlyph } from '../src/app/ground/notification-glyph';
import { StartEllipsis } from '../src/app/ground/start-ellipsis.directive';
import { StatusIndicator, IndicatorLook } from '../src/app/ground/status-indicator';
import { ProgressBar, SettingsEntries, SettingsEntry, Spinner, ToggleSwitch } from '../src/app/ground/toggles';
import { Tooltip } from '../src/app/ground/tooltip';
import { ThemePicker } from '../src/app/workbench/style/theme-picker';
import { THEMES, Theme } from '../src/app/config/themes';
import { startPaneGallery } from './panes';

@Component({
  selector: 'app-gallery-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p>{{ data.text }}</p>
    <button type="button" id="dialog-first">First</button>
    <input id="dialog-middle" />
    <button type="button" id="dialog-disabled" disabled>Off</button>
    <button type="button" id="dialog-last" (click)="ref.close('done')">Last</button>`,
})
class GalleryDialog {
  readonly data = inject(DIALOG_DATA) as { text: string };
  readonly ref = inject(DialogRef);
}

interface Node {
  key: string;
  children?: Node[];
  unfetched?: boolean;
}

const TREE: Node[] = [
  { key: 'a', children: [{ key: 'a1' }, { key: 'a2' }] },
  { key: 'b', unfetched: true },
  { key: 'c' },
];

@Component({
  selector: 'app-gallery',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [
    Icon,
    NotificationGlyph,
    LetterBadge,
    MachineBadge,
    StatusDot,
    TabChip,
    WorkspaceLabel,
    ColorField,
    CopyEditDelete,
    SideMenuSearchInput,
    Tile,
    Tree,
    WorkspaceGroup,
    StartEllipsis,
    StatusIndicator,
    ProgressBar,
    SettingsEntries,
    SettingsEntry,
    Spinner,
    ToggleSwitch,
    Tooltip,
    ThemePicker,
  ],
  template: `
    <div class="row">
      <button type="button" id="open-dialog" class="button" (click)="openDialog({ title: 'Held', showCloseButton: true })">Dialog</button>
      <button type="button" id="open-sticky-dialog" class="button"
        (click)="openDialog({ title: 'Sticky', closeOnEscape: false, closeOnBackdropClick: false })">Sticky dialog</button>
      <button type="button" id="open-confirm" class="button" (click)="openConfirm()">Confirm</button>
      <input id="outside" class="native" />
      <button type="button" id="menu-a" class="button" (click)="menuAt($event, 'a')">Menu A</button>
      <button type="button" id="menu-b" class="button" (click)="menuAt($event, 'b')">Menu B</button>
      <button type="button" id="menu-right" class="button" (click)="menuRight($event)">Right</button>
      <span id="tip" appTooltip="Below or above" appTooltipSecondary="Ctrl+T">Tip</span>
      <span id="driven-tip" appTooltip="Driven" [tooltipVisible]="tipShown()">Driven</span>
      <button type="button" id="drive-tip" (click)="tipShown.set(!tipShown())">Drive</button>
      <div id="point-area" (contextmenu)="menuAtPoint($event)">Right-click here</div>
    </div>
    <div class="row">
      <app-icon id="icon-known" name="mdiCog" />
      <app-icon id="icon-unknown" name="mdiNoSuchIcon" />
      <app-notification-glyph type="success" /><app-notification-glyph type="error" />
      <app-notification-glyph type="warning" /><app-notification-glyph type="info" />
      <app-letter-badge [badge]="{ letter: 'z', color: 'blue', marker: { icon: 'mdiRobot', color: 'green', tooltip: 'Agent' } }" />
      <app-machine-badge name="build-box" [shownThere]="true" />
      <app-status-dot state="pending" /><app-toggle-switch [checked]="true" /><app-spinner />
      <app-tab-chip title="/home/user/projects/zelto" color="magenta" tooltip="A tab" />
      <app-workspace-label name="Default" color="grey" />
      <app-status-indicator id="indicator" [indicator]="indicator()" />
      <button type="button" id="indicator-face" (click)="indicator.set({ motif: 'face', mood: 'asking' })">Face</button>
    </div>
    <div class="row">
      <app-color-field id="color" [value]="color()" (valueChange)="color.set($event)" />
      <span id="color-value">{{ color() }}</span>
      <app-side-menu-search-input id="search" placeholder="Search" value="git" (query)="query.set($event)" />
      <span id="query">{{ query() }}</span>
      <app-copy-edit-delete [enableCopy]="true" (onEvent)="lastEvent.set($event)" /><span id="last-event">{{ lastEvent() }}</span>
    </div>
    <div id="ellipsis-box" class="ellipsis-box"><span id="ellipsis" appStartEllipsis="/home/user/.config"
      [appStartEllipsisMatches]="[[11, 13]]" (appStartEllipsisTruncated)="truncated.set($event)"></span></div>
    <span id="truncated">{{ truncated() }}</span>
    <app-tree id="tree" [nodes]="tree" [childrenOf]="childrenOf" [keyOf]="keyOf" [unfetched]="isUnfetched" (fetch)="fetched.set($event.key)">
      <ng-template #row let-node><span class="tree-row">{{ node.key }}</span></ng-template>
    </app-tree>
    <span id="fetched">{{ fetched() }}</span>
    <div id="group-list" class="group-list">
      <app-workspace-group name="Group" color="cyan">
        <button type="button" appTile [focused]="true">Tile 1</button>
        <button type="button" appTile tint="red">Tile 2</button>
        <button type="button" appTile>Tile 3</button>
        <button type="button" appTile>Tile 4</button>
      </app-workspace-group>
    </div>
    <app-settings-entries title="Entries" hint="A hint"><app-settings-entry name="One" [on]="true" note="fine" /></app-settings-entries>
    <app-progress-bar [value]="40" /><app-progress-bar [indeterminate]="true" />
    <app-theme-picker [selected]="picked()" (picked)="picked.set($event)" />
    <span id="bottom-tip" appTooltip="At the bottom edge">Bottom</span>
    <ng-template #customItem let-item><div class="custom-item">Custom {{ item.data }}</div></ng-template>`,
  styles: `
    :host { display: block; padding: 12px; }
    .row { display: flex; align-items: center; gap: 8px; flex-wrap: wrap; margin-bottom: 8px; }
    .ellipsis-box { width: 80px; }
    #ellipsis { display: block; font: 16px monospace; }
    #point-area { padding: 4px; }
    .group-list { height: 70px; overflow-y: auto; }
    #bottom-tip { position: fixed; left: 300px; bottom: 0; height: 20px; }`,
})
class Gallery {
  private readonly dialogs = inject(DialogService);
  private readonly menus = inject(ContextMenuService);
  private readonly customItem = viewChild<TemplateRef<{ $implicit: ContextMenuItem }>>('customItem');
  readonly color = signal('aabbcc80');
  readonly query = signal('');
  readonly lastEvent = signal('');
  readonly truncated = signal<boolean | null>(null);
  readonly fetched = signal('');
  readonly picked = signal<Theme>(THEMES[0]);
  readonly tipShown = signal(false);
  readonly indicator = signal<IndicatorLook>({ motif: 'equalizer', mood: 'busy' });
  readonly tree = TREE;
  readonly childrenOf = (n: Node) => n.children ?? [];
  readonly keyOf = (n: Node) => n.key;
  readonly isUnfetched = (n: Node) => n.unfetched === true;

  constructor() {
    const style = computeStyle({ config: {}, homeDir: '/', fileSrc: (p) => p });
    for (const [k, v] of Object.entries(style.root)) document.documentElement.style.setProperty(k, v);
    const w = window as unknown as Record<string, unknown>;
    w['gallery'] = {
      hasOpen: () => this.dialogs.hasOpen(),
      isOpen: () => this.menus.isOpen(),
      results: [] as unknown[],
      chosen: [] as string[],
    };
  }

  private get state(): { results: unknown[]; chosen: string[] } {
    return (window as unknown as { gallery: { results: unknown[]; chosen: string[] } }).gallery;
  }

  openDialog(config: DialogConfig): void {
    const ref = this.dialogs.open(GalleryDialog, { ...config, data: { text: 'Some text' } });
    void ref.result.then((r) => this.state.results.push({ id: ref.id, result: r ?? null }));
  }

  openConfirm(): void {
    const ref = this.dialogs.open<boolean>(ConfirmDialog, { data: { message: 'Sure?' } });
    void ref.result.then((r) => this.state.results.push({ id: ref.id, result: r ?? null }));
  }

  private items(name: string): ContextMenuItem[] {
    return [
      { type: 'header', label: `Menu ${name}` },
      { label: 'First', keybinding: 'Ctrl+1', action: () => this.state.chosen.push(`${name}:first`) },
      { label: 'Stays', closeOnSelect: false, action: () => this.state.chosen.push(`${name}:stays`) },
      { type: 'separator' },
      { type: 'toggle', label: 'Switch', toggled: true },
      { label: 'Off', disabled: true, action: () => this.state.chosen.push(`${name}:off`) },
    ];
  }

  menuAt(event: MouseEvent, name: string): void {
    this.menus.openAtElement(event.currentTarget as Element, { items: this.items(name) }, { toggle: true });
  }

  menuAtPoint(event: MouseEvent): void {
    this.menus.openAtPoint(event, {
      items: [{ type: 'custom', data: 'own' }, ...this.items('p')],
      customItemTemplate: this.customItem(),
    });
  }

  menuRight(event: MouseEvent): void {
    this.menus.openAtElement(event.currentTarget as Element, { items: this.items('r') }, { horizontalAlign: 'right' });
  }
}

// "#panes" opens the pane views' page instead, "?tab-bar" the tab bar's, "?workbench" the toast's and
// the side menu's, "?agents" the agents' MCP block, "?git-diff" the diff views, "?git-dialogs" the git
// view's own dialogs.
if (location.hash === '#panes') startPaneGallery();
else if (location.search.includes('tab-bar')) void import('./tab-bar');
else if (location.search.includes('workbench')) void import('./workbench');
else if (location.search.includes('agents')) void import('./agents');
else if (location.search.includes('git-diff')) void import('./git-diff');
else if (location.search.includes('git-dialogs')) void import('./git-dialogs');
else
  bootstrapApplication(Gallery, { providers: [provideZonelessChangeDetection()] }).catch((e: unknown) =>
    console.error(e),
  );
