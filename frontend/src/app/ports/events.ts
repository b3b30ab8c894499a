// Native events as reactive streams.
import { Observable } from 'rxjs';
import { ListenTarget, Native, UnlistenFn } from './native.js';

/**
 * Listens while subscribed. `initial`, when given, is asked at subscription and its answer pushed
 * too (its failure is the stream's error), unless an event came first: the answer is then older
 * than what the stream already gave. Leaving before the listen resolved still unlistens once it
 * does; failures of unlisten are swallowed.
 */
export function eventStream<T>(
  native: Native,
  event: string,
  target: ListenTarget = 'window',
  initial?: () => Promise<T>,
): Observable<T> {
  return new Observable<T>((subscriber) => {
    let left = false;
    let heard = false;
    let unlisten: UnlistenFn | null = null;
    const stop = (fn: UnlistenFn) => {
      try {
        fn();
      } catch {
        // nothing to do: the subscription is gone either way
      }
    };
    native
      .listen<T>(
        event,
        (payload) => {
          heard = true;
          subscriber.next(payload);
        },
        target,
      )
      .then(
        (fn) => {
          if (left) stop(fn);
          else unlisten = fn;
        },
        (e: unknown) => subscriber.error(e),
      );
    initial?.().then(
      (v) => {
        if (!heard) subscriber.next(v);
      },
      (e: unknown) => subscriber.error(e),
    );
    return () => {
      left = true;
      if (unlisten) stop(unlisten);
      unlisten = null;
    };
  });
}
