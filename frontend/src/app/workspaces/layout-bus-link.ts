// The window layout on the application bus: what the layout says goes onto the bus, and the
// requests other parts of the window publish come into the layout. A message the layout put on
// the bus itself is not fed back in.
import { Subscription, merge } from 'rxjs';
import type { AppBus, BusMessage } from '../ground/app-bus.js';
import type { LayoutMessage, WindowLayout } from './window-layout.js';

/** The requests the layout takes from the rest of the window. */
export const LAYOUT_INBOUND = ['SelectTab', 'FocusTerminal', 'FocusActiveTerminal', 'CreateTab', 'RemoveTab'] as const;

export class LayoutBusLink {
  private readonly own = new WeakSet<object>();
  private subscription: Subscription | undefined;

  constructor(private readonly bus: AppBus) {}

  /** The `out` of the window layout. */
  readonly out = (message: LayoutMessage): void => {
    const m = { ...message } as BusMessage;
    this.own.add(m);
    this.bus.publish(m);
  };

  attach(layout: Pick<WindowLayout, 'send'>): void {
    this.subscription = merge(...LAYOUT_INBOUND.map((type) => this.bus.on(type))).subscribe((m) => {
      if (!this.own.has(m)) layout.send(m as unknown as LayoutMessage);
    });
  }

  dispose(): void {
    this.subscription?.unsubscribe();
  }
}
