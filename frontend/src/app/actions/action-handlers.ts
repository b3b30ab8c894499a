// The one registry of action handlers: each action name has at most one handler, which runs for
// every `ActionFired` message of that name on the bus. What the handler answers becomes the
// message's marks: the key bindings read `performed` and `defaultPrevented` right after `publish`.
import { Subscription } from 'rxjs';
import type { AppBus, BusMessage } from '../ground/app-bus.js';
import { reportException } from '../ground/error-report.js';

export const ACTION_FIRED = 'ActionFired';

/** How a key binding fires its action (all five present once a binding names any). */
export interface TriggerFlags {
  broadcast: boolean;
  workspace: boolean;
  unconsumed: boolean;
  performable: boolean;
  always: boolean;
}

export interface ActionFiredFields {
  trigger?: TriggerFlags;
  args?: string[];
  /** The terminal the action is meant for (menus of a terminal send it). */
  terminalId?: string;
}

export type ActionFiredMessage = BusMessage<'ActionFired', string> & ActionFiredFields;

declare module '../ground/app-bus.js' {
  interface BusMessages {
    ActionFired: ActionFiredMessage;
  }
}

export interface ActionContext {
  /** A copy of the event's arguments (empty when it has none). */
  args: string[];
  terminalId: string | undefined;
  trigger: TriggerFlags | undefined;
}

/** `false` means the action did nothing; anything else that it was carried out. */
export type ActionResult = boolean | void;
export type ActionHandler = (context: ActionContext) => ActionResult | Promise<ActionResult>;

export function alreadyHandledText(name: string): string {
  return `Action already has a handler: ${name}`;
}

export class ActionHandlers {
  private readonly handlers = new Map<string, ActionHandler>();
  private readonly subscription: Subscription;

  /** `coreActions`: the catalog's names, which every window must handle. */
  constructor(
    bus: AppBus,
    private readonly coreActions: () => readonly string[] = () => [],
  ) {
    this.subscription = bus.on(ACTION_FIRED).subscribe((m) => this.deliver(m));
  }

  /** Registers the handler for as long as the window lives. */
  handle(name: string, handler: ActionHandler): void {
    if (this.handlers.has(name)) throw new Error(alreadyHandledText(name));
    this.handlers.set(name, handler);
  }

  /** Registers the handler until the returned remover runs; a remover never takes a later handler away. */
  handleWhileActive(name: string, handler: ActionHandler): () => void {
    this.handle(name, handler);
    return () => {
      if (this.handlers.get(name) === handler) this.handlers.delete(name);
    };
  }

  /** The core actions that nothing handles. */
  unhandledCoreActions(): string[] {
    return this.coreActions().filter((name) => !this.handlers.has(name));
  }

  dispose(): void {
    this.subscription.unsubscribe();
    this.handlers.clear();
  }

  private deliver(message: ActionFiredMessage): void {
    const name = message.payload;
    if (typeof name !== 'string' || !name) return;
    const handler = this.handlers.get(name);
    if (!handler) return;
    const context: ActionContext = {
      args: [...(message.args ?? [])],
      terminalId: message.terminalId,
      trigger: message.trigger,
    };
    let result: ActionResult | Promise<ActionResult>;
    try {
      result = handler(context);
    } catch (e) {
      this.failed(name, e);
      return;
    }
    if (result instanceof Promise) {
      result.then(
        (settled) => mark(message, settled),
        (e: unknown) => this.failed(name, e),
      );
    } else {
      mark(message, result);
    }
  }

  private failed(name: string, error: unknown): void {
    reportException(error, { source: 'ActionHandlers', context: { operation: 'handle', action: name } });
  }
}

// A broadcast or workspace-wide action never counts as performed, so the key press that fired it
// always goes on to whatever else wants it.
function mark(message: ActionFiredMessage, result: ActionResult): void {
  const performed = result !== false && !message.trigger?.broadcast && !message.trigger?.workspace;
  message.performed = performed;
  if (performed) message.defaultPrevented = true;
}
