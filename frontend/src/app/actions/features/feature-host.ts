// The feature registry: checks the fixed list once, declares what every feature brings (database
// migrations, action names, settings, notification sources), and on every published configuration
// switches features on and off by their `feature.<name>.mode` setting. An active feature's panels
// stand in the side menu with their actions handled; a feature whose start throws stays failed.
import { Observable, Subject, Subscription, filter, merge } from 'rxjs';
import type { AppBus } from '../../ground/app-bus.js';
import type { ActionHandler } from '../action-handlers.js';
import { ConfigTree, getAt } from '../../config/config-tree.js';
import {
  CORE_NOTIFICATION_SOURCES,
  NotificationSourceDeclaration,
  SettingsExtension,
} from '../../config/settings-schema.js';
import { SHELL_SUPPORT, ShellSupport } from '../../shell-integration/shell-support.js';
import type { ReportOptions } from '../../ground/error-report.js';
import {
  SIDE_MENU_VIEW_BLURRED,
  SIDE_MENU_VIEW_CLOSED,
  SIDE_MENU_VIEW_FOCUSED,
  SIDE_MENU_VIEW_OPENED,
  SideMenuService,
} from '../../ground/side-menu.js';
import type { NotificationChannel } from '../../ground/notification-record.js';
import type { MigrationRecord } from '../../ground/migration-list.js';
import type {
  FeatureDefinition,
  FeatureMode,
  SideMenuEntry,
  SideMenuEntryRuntime,
  SideMenuLifecycle,
} from '../feature-definitions.js';

export type FeatureStatus = 'inactive' | 'active' | 'failed';

export const FEATURES_NOT_STARTED = 'The features could not be started; Zelto runs without them.';

/** Every conflict of the list, in the order they are found. */
export function featureConflicts(list: readonly FeatureDefinition[]): string[] {
  const conflicts: string[] = [];
  const ids = new Set<string>();
  for (const f of list) {
    if (ids.has(f.id)) conflicts.push(`Feature declared twice: ${f.id}`);
    ids.add(f.id);
  }
  for (const f of list) {
    for (const r of f.requires ?? [])
      if (!ids.has(r)) conflicts.push(`Feature "${f.id}" requires unknown feature: ${r}`);
  }
  const byId = new Map(list.map((f) => [f.id, f]));
  const order = new Map(list.map((f, n) => [f.id, n]));
  const cycles = new Set<string>();
  const walk = (id: string, path: string[]): void => {
    const at = path.indexOf(id);
    if (at >= 0) {
      // the same cycle met from each of its members is named once, from its first member in the list
      const members = path.slice(at);
      const first = members.indexOf(members.reduce((a, b) => (order.get(a)! <= order.get(b)! ? a : b)));
      const turned = [...members.slice(first), ...members.slice(0, first)];
      cycles.add(`Cyclic requires: ${[...turned, turned[0]].join(' -> ')}`);
      return;
    }
    for (const r of byId.get(id)?.requires ?? []) if (byId.has(r)) walk(r, [...path, id]);
  };
  for (const f of list) walk(f.id, []);
  conflicts.push(...cycles);
  const fields = new Map<string, string>();
  const actions = new Map<string, string>();
  for (const f of list) {
    for (const field of Object.keys(f.settings?.schemaShape ?? {})) {
      if (fields.has(field) && fields.get(field) !== f.id)
        conflicts.push(`Settings path declared by two features: ${field}`);
      fields.set(field, f.id);
    }
    for (const { actionName } of f.actions ?? []) {
      if (actions.has(actionName) && actions.get(actionName) !== f.id)
        conflicts.push(`Action declared by two features: ${actionName}`);
      actions.set(actionName, f.id);
    }
  }
  return conflicts;
}

/** The root settings fields the features add to the schema. */
export function featureSettingsExtensions(list: readonly FeatureDefinition[]): SettingsExtension[] {
  return list.flatMap((f) => (f.settings ? [f.settings.schemaShape] : []));
}

/** The core notification sources, then the features'. */
export function featureNotificationSources(list: readonly FeatureDefinition[]): NotificationSourceDeclaration[] {
  return [...CORE_NOTIFICATION_SOURCES, ...list.flatMap((f) => f.notificationSources ?? [])];
}

/** A feature's settings path: the `configPath` of its first side-menu entry. */
export function settingsPath(feature: FeatureDefinition): string | undefined {
  return feature.sideMenu?.[0]?.configPath;
}

/** The mode the settings ask for: "on" or "off" at `{path}.mode`, else the feature's default. */
export function desiredMode(feature: FeatureDefinition, config: ConfigTree | null): FeatureMode {
  const path = settingsPath(feature);
  if (!path) return feature.mode;
  const value = getAt(config, [...path.split('.'), 'mode']);
  return value === 'on' || value === 'off' ? value : feature.mode;
}

export interface FeatureHostDeps {
  definitions: readonly FeatureDefinition[];
  bus: Pick<AppBus, 'on'>;
  config$: Observable<ConfigTree>;
  menu: SideMenuService;
  handlers: { handleWhileActive(name: string, handler: ActionHandler): () => void };
  keys: {
    registerListener(
      id: string,
      keys: readonly string[],
      handler: (event: KeyboardEvent) => void,
      takes?: (event: KeyboardEvent) => boolean,
    ): void;
    unregisterListener(id: string): void;
  };
  channels: { registerChannel(channel: NotificationChannel): () => void };
  migrations: { registerFeatureMigrations(records: readonly MigrationRecord[]): void };
  actionNames: { fill(names: readonly string[], isActive: (name: string) => boolean): void };
  reportException: (error: unknown, options: ReportOptions) => void;
  reportWarning: (message: string, options: ReportOptions) => void;
  /** Handed to the entries' lifecycles. */
  injector?: unknown;
  /** After every reconciliation (the runnable actions are published). */
  afterReconcile?: () => void;
}

interface Registration {
  undo(): void;
}

export class FeatureHost {
  private readonly statuses = new Map<string, FeatureStatus>();
  private readonly registered = new Map<string, Registration[]>();
  private readonly reconciled = new Subject<void>();
  private readonly subscription = new Subscription();
  private readonly conflicts: string[];
  private config: ConfigTree | null = null;

  readonly reconciled$: Observable<void> = this.reconciled.asObservable();

  constructor(private readonly deps: FeatureHostDeps) {
    this.conflicts = featureConflicts(deps.definitions);
    if (this.conflicts.length > 0) {
      deps.reportWarning([FEATURES_NOT_STARTED, ...this.conflicts].join('\n'), { source: 'FeatureHost', notify: true });
      return;
    }
    for (const f of deps.definitions) this.statuses.set(f.id, 'inactive');
    const migrations = deps.definitions.flatMap((f) => f.migrations ?? []);
    if (migrations.length > 0) deps.migrations.registerFeatureMigrations(migrations);
    const names = deps.definitions.flatMap((f) => [
      ...(f.sideMenu ?? []).map((e) => e.actionName),
      ...(f.actions ?? []).map((a) => a.actionName),
    ]);
    deps.actionNames.fill(names, (name) => this.isActionActive(name));
    this.subscription.add(deps.config$.subscribe((c) => this.reconcile(c)));
  }

  // ---- getters

  private get usable(): readonly FeatureDefinition[] {
    return this.conflicts.length > 0 ? [] : this.deps.definitions;
  }

  getSideMenuFeatureDefinitions(): SideMenuEntry[] {
    return this.usable.flatMap((f) => f.sideMenu ?? []).sort((a, b) => a.order - b.order);
  }

  getSettingsExtensions(): SettingsExtension[] {
    return featureSettingsExtensions(this.usable);
  }

  getNotificationSources(): NotificationSourceDeclaration[] {
    return featureNotificationSources(this.usable);
  }

  /** The shell support definitions of the shell integration, for the configuration's load. */
  getShellSupportDefinitions(): readonly ShellSupport[] {
    return SHELL_SUPPORT;
  }

  getActiveSettingsBlocks(): { configPath: string; component: unknown }[] {
    return this.usable.flatMap((f) => {
      const path = settingsPath(f);
      if (!path || this.status(f.id) !== 'active') return [];
      return (f.settingsBlocks ?? []).map((component) => ({ configPath: path, component }));
    });
  }

  isActionActive(name: string): boolean {
    const feature = this.usable.find(
      (f) =>
        (f.sideMenu ?? []).some((e) => e.actionName === name) || (f.actions ?? []).some((a) => a.actionName === name),
    );
    return feature !== undefined && this.status(feature.id) === 'active';
  }

  status(id: string): FeatureStatus | undefined {
    return this.statuses.get(id);
  }

  effectiveMode(id: string, visited: Set<string> = new Set()): FeatureMode {
    const feature = this.usable.find((f) => f.id === id);
    if (!feature || visited.has(id)) return 'off';
    if (desiredMode(feature, this.config) === 'off') return 'off';
    const seen = new Set([...visited, id]);
    for (const r of feature.requires ?? []) {
      if (!this.statuses.has(r) || this.status(r) === 'failed' || this.effectiveMode(r, seen) === 'off') return 'off';
    }
    return 'on';
  }

  dispose(): void {
    this.subscription.unsubscribe();
    for (const f of [...this.usable].reverse()) if (this.status(f.id) === 'active') this.deactivate(f);
  }

  // ---- reconciling

  reconcile(config: ConfigTree): void {
    this.config = config;
    for (let changed = true; changed;) {
      changed = false;
      for (const f of this.usable) {
        const mode = this.effectiveMode(f.id);
        const status = this.status(f.id);
        if (mode === 'on' && status === 'inactive' && (f.requires ?? []).every((r) => this.status(r) === 'active')) {
          this.activate(f);
          changed = true;
        } else if (
          status === 'active' &&
          mode === 'off' &&
          this.dependents(f.id).every((d) => this.status(d) !== 'active')
        ) {
          this.deactivate(f);
          changed = true;
        }
      }
    }
    this.reconciled.next();
    this.deps.afterReconcile?.();
  }

  private dependents(id: string): string[] {
    return this.usable.filter((f) => (f.requires ?? []).includes(id)).map((f) => f.id);
  }

  private activate(f: FeatureDefinition): void {
    const done: Registration[] = [];
    try {
      for (const entry of f.sideMenu ?? []) done.push(this.startRuntime(entry));
      for (const channel of f.notificationChannels ?? []) {
        const remove = this.deps.channels.registerChannel(channel);
        done.push({ undo: remove });
      }
      this.registered.set(f.id, done);
      this.statuses.set(f.id, 'active');
    } catch (e) {
      for (const r of [...done].reverse()) {
        try {
          r.undo();
        } catch {
          // the feature fails either way
        }
      }
      this.statuses.set(f.id, 'failed');
      this.deps.reportException(e, { source: 'FeatureHost', context: { operation: 'activate', featureId: f.id } });
    }
  }

  private deactivate(f: FeatureDefinition): void {
    const done = this.registered.get(f.id) ?? [];
    this.registered.delete(f.id);
    this.statuses.set(f.id, 'inactive');
    // channels were registered after the entries: they go first
    for (const r of [...done].reverse()) {
      try {
        r.undo();
      } catch (e) {
        this.deps.reportException(e, { source: 'FeatureHost', context: { operation: 'deactivate', featureId: f.id } });
      }
    }
  }

  private orderOf(entry: SideMenuEntry): number {
    const value = getAt(this.config, [...entry.configPath.split('.'), 'order']);
    return typeof value === 'number' && Number.isFinite(value) ? value : entry.order;
  }

  // Handles the entry's action, starts its lifecycle and puts its item into the rail.
  private startRuntime(entry: SideMenuEntry): Registration {
    const { menu, keys } = this.deps;
    const label = entry.title;
    const runtime: SideMenuEntryRuntime = {
      registerKeybindListener: (k, handler, takes) => keys.registerListener(entry.configPath, k, handler, takes),
      dismiss: () => menu.dismiss(label),
      showBeside: (target) => menu.showBeside(label, target),
      updateBadgeColor: (color) => menu.updateBadgeColor(label, color),
    };
    const stopHandling = this.deps.handlers.handleWhileActive(entry.actionName, () => menu.toggle(label));
    let lifecycle: SideMenuLifecycle = {};
    try {
      lifecycle = entry.createLifecycle?.(this.deps.injector, runtime) ?? {};
      lifecycle.onModeChange?.('on');
    } catch (e) {
      stopHandling();
      throw e;
    }
    let order = this.orderOf(entry);
    menu.addMenuItem({
      label,
      icon: entry.icon,
      order,
      actionName: entry.actionName,
      component: entry.targetComponent,
      defaultPanelWidthInPixels: entry.defaultPanelWidthInPixels,
      bottom: entry.bottom,
    });
    let disposed = false;
    // The panel's view is fetched when the panel first opens: a window that never opens it never
    // parses it (the git view alone brings the code editor).
    let loading = false;
    const load = (): void => {
      if (loading || !entry.loadComponent) return;
      loading = true;
      entry.loadComponent().then(
        (component) => {
          if (!disposed) menu.resolveComponent(label, component);
        },
        (e: unknown) =>
          this.deps.reportException(e, {
            source: 'FeatureHost',
            context: { operation: 'loadComponent', entryId: entry.id },
          }),
      );
    };
    const bus = this.deps.bus;
    const mine = <T extends { payload?: { label: string } }>(source: Observable<T>) =>
      source.pipe(filter((m) => m.payload?.label === label));
    const follow = new Subscription();
    follow.add(
      mine(bus.on(SIDE_MENU_VIEW_OPENED)).subscribe(() => {
        load();
        lifecycle.onOpen?.();
      }),
    );
    // A panel reopened from the last session opened with its item, before this listened.
    if (menu.isOpen(label)) load();
    follow.add(mine(bus.on(SIDE_MENU_VIEW_CLOSED)).subscribe(() => lifecycle.onClose?.()));
    follow.add(mine(bus.on(SIDE_MENU_VIEW_FOCUSED)).subscribe(() => lifecycle.onFocus?.()));
    follow.add(
      mine(bus.on(SIDE_MENU_VIEW_BLURRED)).subscribe(() => {
        keys.unregisterListener(entry.configPath);
        lifecycle.onBlur?.();
      }),
    );
    follow.add(
      merge(this.deps.config$).subscribe(() => {
        const next = this.orderOf(entry);
        if (next !== order) {
          order = next;
          menu.addMenuItem({ label, order });
        }
      }),
    );
    return {
      undo: () => {
        if (disposed) return;
        disposed = true;
        try {
          menu.close(label);
          lifecycle.onModeChange?.('off');
        } finally {
          stopHandling();
          keys.unregisterListener(entry.configPath);
          menu.removeMenuItem(label);
          follow.unsubscribe();
        }
      },
    };
  }
}
