// The window's application bus: the one stream of typed messages through which the front end's
// services announce what happened where the order matters (configuration loaded, notifications,
// actions fired, ...). Delivery is synchronous: `publish` returns after every subscriber of the
// message's type has seen it, and answers the marks the subscribers left on it.
import { Observable, Subject, filter } from 'rxjs';

/** A message on the bus: its type, an optional payload and whatever fields its type adds. */
export interface BusMessage<T extends string = string, P = unknown> {
  type: T;
  payload?: P;
  /** Set by a subscriber that took care of the message so that the default handling is skipped. */
  defaultPrevented?: boolean;
  /** Set by a subscriber that carried out what the message asks for. */
  performed?: boolean;
  [field: string]: unknown;
}

export interface PublishResult {
  defaultPrevented: boolean;
  performed: boolean | undefined;
}

/**
 * The messages the bus knows, by type. Modules add theirs by merging into this interface
 * (`declare module '.../app-bus' { interface BusMessages { ... } }`).
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface BusMessages {}

type Known = keyof BusMessages & string;
type MessageOf<K extends string> = K extends Known ? BusMessages[K] & BusMessage<K> : BusMessage<K>;

export class AppBus {
  private readonly messages = new Subject<BusMessage>();

  /** Hands the message to every subscriber of its type, then reads the marks they left. */
  publish<K extends string>(message: MessageOf<K>): PublishResult {
    this.messages.next(message);
    return { defaultPrevented: message.defaultPrevented ?? false, performed: message.performed };
  }

  /** The messages of one type, from now on. */
  on<K extends string>(type: K): Observable<MessageOf<K>> {
    return this.messages.pipe(filter((m): m is MessageOf<K> => m.type === type));
  }

  /** Every message, from now on. */
  all(): Observable<BusMessage> {
    return this.messages.asObservable();
  }
}
