import { describe, expect, it } from 'vitest';
import { firstValueFrom, take, toArray } from 'rxjs';
import { eventStream } from './events';
import { FakeNative } from './testing/fake-native';
import type { ListenTarget, UnlistenFn } from './native';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('eventStream', () => {
  it('pushes the initial value and then each payload', async () => {
    const native = new FakeNative();
    const got = firstValueFrom(eventStream<number>(native, 'tick', 'window', async () => 0).pipe(take(3), toArray()));
    await flush();
    native.emit('tick', 1);
    native.emit('tick', 2, 'other-window');
    native.emit('tick', 3, 'main');
    expect(await got).toEqual([0, 1, 3]);
  });

  it('drops an initial answer that comes after the first event', async () => {
    const native = new FakeNative();
    let answer: (v: number) => void = () => {};
    const seen: number[] = [];
    const sub = eventStream<number>(native, 'tick', 'window', () => new Promise((r) => (answer = r))).subscribe((v) =>
      seen.push(v),
    );
    await flush();
    native.emit('tick', 5);
    answer(4);
    await flush();
    sub.unsubscribe();
    expect(seen).toEqual([5]);
  });

  it('takes events of other windows app-wide', async () => {
    const native = new FakeNative();
    const seen: number[] = [];
    const sub = eventStream<number>(native, 'tick', 'app').subscribe((v) => seen.push(v));
    await flush();
    native.emit('tick', 7, 'win-1');
    sub.unsubscribe();
    expect(seen).toEqual([7]);
  });

  it('leaving before the listen resolved still unlistens, once', async () => {
    const native = new FakeNative();
    native.holdListens = true;
    const sub = eventStream(native, 'tick').subscribe();
    sub.unsubscribe();
    native.releaseListens();
    await flush();
    expect(native.listening('tick')).toBe(0);
    expect(native.unlistens).toBe(1);
  });

  it('swallows a failing unlisten and errors with a failed listen or initial value', async () => {
    class Failing extends FakeNative {
      override listen<T>(event: string, handler: (p: T) => void, target?: ListenTarget): Promise<UnlistenFn> {
        if (event === 'broken') return Promise.reject(new Error('no such event'));
        return super.listen(event, handler, target).then(() => () => {
          throw new Error('already gone');
        });
      }
    }
    const native = new Failing();
    const sub = eventStream(native, 'tick').subscribe();
    await flush();
    expect(() => sub.unsubscribe()).not.toThrow();

    await expect(firstValueFrom(eventStream(native, 'broken'))).rejects.toThrow('no such event');
    await expect(
      firstValueFrom(eventStream(native, 'tick', 'window', () => Promise.reject(new Error('no state')))),
    ).rejects.toThrow('no state');
  });
});
