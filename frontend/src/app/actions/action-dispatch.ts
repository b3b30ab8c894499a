// Firing actions by name: the dispatcher that publishes them and lists them for the palette, the
// runner the command line and the agents go through, the listener of the command line's events
// and the publisher of which actions this window can run.
import { Observable, map } from 'rxjs';
import { ACTION_FIRED, ActionFiredMessage, TriggerFlags } from './action-handlers.js';
import type { AppBus } from '../ground/app-bus.js';
import { ActionNameRegistry, CATALOG_NAMES, catalogRow, isCatalogAction } from './catalog.js';
import type { ActionDefinition } from './keybind.js';
import { NOTIFICATION } from '../ground/notification-record.js';
import { reportWarning } from '../ground/error-report.js';

export interface DispatchRequest {
  actionName: string;
  trigger?: TriggerFlags;
  args?: readonly string[];
  terminalId?: string;
}

export interface ActionEntry {
  actionDefinition: { actionName: string; trigger: TriggerFlags | undefined; args: string[] };
  label: string | undefined;
  keybinding: string;
}

/** What the dispatcher needs of the key bindings. */
export interface BoundActions {
  getActionNames(): readonly string[];
  getKeybinding(action: string): string | undefined;
  getActionDefinition(action: string): ActionDefinition | undefined;
}

export class ActionDispatcher {
  /** The actions for the palette, after every rebuild of the key bindings. */
  readonly actionEntries$: Observable<ActionEntry[]>;

  constructor(
    private readonly bus: AppBus,
    private readonly keys: BoundActions & { rebuilt$: Observable<unknown> },
    private readonly registry: ActionNameRegistry,
  ) {
    this.actionEntries$ = keys.rebuilt$.pipe(map(() => this.entries()));
  }

  dispatchAction(request: DispatchRequest): ReturnType<AppBus['publish']> {
    const message: ActionFiredMessage = { type: ACTION_FIRED, payload: request.actionName };
    if (request.trigger) message.trigger = request.trigger;
    if (request.args) message.args = [...request.args];
    if (request.terminalId) message.terminalId = request.terminalId;
    return this.bus.publish(message);
  }

  entries(): ActionEntry[] {
    const names = [...new Set([...CATALOG_NAMES, ...this.keys.getActionNames(), ...this.registry.getAll()])];
    return names.map((name) => {
      const definition = this.keys.getActionDefinition(name);
      return {
        actionDefinition: { actionName: name, trigger: definition?.trigger, args: [...(definition?.args ?? [])] },
        label: catalogRow(name)?.label,
        keybinding: this.keys.getKeybinding(name) ?? '',
      };
    });
  }
}

export type ActionStatus = 'dispatched' | 'inactive' | 'unknown';

export class ActionRunner {
  constructor(
    private readonly dispatcher: Pick<ActionDispatcher, 'dispatchAction'>,
    private readonly registry: ActionNameRegistry,
  ) {}

  classify(name: string): ActionStatus {
    if (isCatalogAction(name)) return 'dispatched';
    if (this.registry.has(name)) return this.registry.isActive(name) ? 'dispatched' : 'inactive';
    return 'unknown';
  }

  run(name: string, args: readonly string[] = []): ActionStatus {
    const status = this.classify(name);
    if (status === 'dispatched') this.dispatcher.dispatchAction({ actionName: name, args: [...args] });
    return status;
  }

  /** The sets the native side answers the command line and the agents with. */
  runnableSets(): { dispatched: string[]; inactive: string[] } {
    const dispatched = [...CATALOG_NAMES];
    const inactive: string[] = [];
    for (const name of this.registry.getAll()) {
      if (isCatalogAction(name)) continue;
      (this.registry.isActive(name) ? dispatched : inactive).push(name);
    }
    return { dispatched, inactive };
  }
}

export function cliActionWarning(name: string, status: ActionStatus): string {
  return status === 'unknown' ? `CLI action "${name}" is unknown.` : `CLI action "${name}" is not active.`;
}

export interface CliEvents {
  register(handler: (action: string) => void): Promise<() => void>;
  registerNotice(handler: (notice: string) => void): Promise<() => void>;
}

/** Hears the actions and notices a second start of the executable sends to this window. */
export class CliActionListener {
  private readonly unlisten: Promise<(() => void)[]>;
  private disposed = false;

  constructor(
    private readonly bus: AppBus,
    private readonly runner: ActionRunner,
    events: CliEvents,
  ) {
    this.unlisten = Promise.all([
      events.register((text) => this.action(text)),
      events.registerNotice((text) => this.notice(text)),
    ]);
    this.unlisten.then(
      (fns) => {
        if (this.disposed) fns.forEach((f) => f());
      },
      (e: unknown) =>
        reportWarning(`Could not listen to the command line: ${e instanceof Error ? e.message : String(e)}`, {
          source: 'CliActionListener',
          context: { operation: 'listen' },
        }),
    );
  }

  action(text: string): void {
    const [name = '', ...args] = text.split(':');
    const status = this.runner.run(name, args);
    if (status !== 'dispatched') {
      reportWarning(cliActionWarning(name, status), {
        source: 'CliActionListener',
        context: { operation: 'cli-action', action: name },
      });
    }
  }

  notice(text: string): void {
    this.bus.publish({ type: NOTIFICATION, payload: { header: 'Command line', body: text, type: 'warning' } });
  }

  dispose(): void {
    this.disposed = true;
    void this.unlisten.then(
      (fns) => fns.forEach((f) => f()),
      () => {},
    );
  }
}

/** Tells the native side which actions this window runs now; a failure changes nothing here. */
export function publishRunnableActions(
  runner: Pick<ActionRunner, 'runnableSets'>,
  port: { set(dispatched: readonly string[], inactive: readonly string[]): Promise<void> },
): Promise<void> {
  const { dispatched, inactive } = runner.runnableSets();
  try {
    return port.set(dispatched, inactive).catch(() => {});
  } catch {
    return Promise.resolve();
  }
}
