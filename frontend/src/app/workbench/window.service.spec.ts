import { Subject, mergeMap } from 'rxjs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CloseRequest, QuitPhase, QuitStep } from '../ports/window.port';
import { WindowService, type WindowServiceDeps } from './window.service';

// A window whose native side records what it was asked; the quit requests and close requests are
// sent by the test.
function window(
  options: {
    busy?: boolean;
    answer?: boolean;
    hidden?: boolean | Error;
    closeFails?: boolean;
    revealFails?: boolean;
    save?: Promise<void>;
  } = {},
) {
  const log: string[] = [];
  const requests = new Subject<QuitPhase>();
  const closeRequests = new Subject<CloseRequest>();
  const answers: boolean[] = [];
  const published: unknown[] = [];
  const deps: WindowServiceDeps = {
    bus: { publish: (m) => (published.push(m), { defaultPrevented: false, performed: undefined }) },
    window: {
      answerQuitRequests: (step: QuitStep) =>
        requests.pipe(
          mergeMap(async (phase) => {
            const accepted = await step(phase, { requestId: 'r', phase });
            answers.push(accepted);
            return { requestId: 'r', phase, accepted };
          }),
        ),
      onCloseRequested$: closeRequests,
      prepareQuit: async () => {
        log.push('prepareQuit');
        throw new Error('no quit');
      },
      reveal: async () => {
        log.push('reveal');
        if (options.revealFails) throw new Error('hidden away');
      },
      close: async () => {
        log.push('close');
        if (options.closeFails) throw new Error('stuck');
      },
      minimize: async () => void log.push('minimize'),
    },
    hideWindow: async () => {
      log.push('hide');
      if (options.hidden instanceof Error) throw options.hidden;
      return options.hidden ?? false;
    },
    busy: {
      hasBusyTerminals: () => options.busy ?? false,
      confirmProceedIfNoBusyTerminals: async (action) => {
        log.push(`ask ${action}`);
        return !(options.busy ?? false) || (options.answer ?? true);
      },
    },
    workspaces: {
      persistOpenWorkspaces: () => (log.push('save'), options.save ?? Promise.resolve()),
      recordAbortedCommands: async () => void log.push('aborted'),
    },
    warn: (line) => log.push(`warn ${line}`),
    report: (e, o) => log.push(`report ${o.source} ${JSON.stringify(o.context)}`),
  };
  const service = new WindowService(deps);
  const closeRequest = () => {
    let prevented = false;
    closeRequests.next({
      preventDefault: () => (prevented = true),
      get defaultPrevented() {
        return prevented;
      },
    });
    return prevented;
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { service, log, requests, answers, published, closeRequest, settle };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the quit negotiation, seen from a window', () => {
  it.each([
    ['with no busy terminal it agrees at once', {}, [], true],
    [
      'with a busy terminal it comes forward and asks; "No" stops the quit',
      { busy: true, answer: false },
      ['reveal', 'ask quit the application'],
      false,
    ],
    [
      'a window that cannot come forward still asks',
      { busy: true, answer: true, revealFails: true },
      ['reveal', 'warn Could not bring the window forward: hidden away', 'ask quit the application'],
      true,
    ],
  ])('confirm: %s', async (_, options, log, answer) => {
    const w = window(options);
    w.requests.next('confirm');
    await w.settle();
    expect(w.log).toEqual(log);
    expect(w.answers).toEqual([answer]);
  });

  it.each(['persist', 'save'] as const)(
    '%s: saves and records the aborted commands, waiting at most 3 s',
    async (phase) => {
      vi.useFakeTimers();
      const w = window({ save: new Promise<void>(() => undefined) });
      w.requests.next(phase);
      await vi.advanceTimersByTimeAsync(2_999);
      expect(w.answers).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(w.log).toEqual(['save', 'aborted']);
      expect(w.answers).toEqual([true]);
    },
  );

  it('a failing quit is reported and shown', async () => {
    const w = window();
    await w.service.quit();
    expect(w.log).toEqual(['prepareQuit', 'report WindowService {"action":"quit"}']);
    expect(w.published.at(-1)).toEqual({
      type: 'Notification',
      payload: { type: 'error', header: 'Could not quit Zelto', body: 'no quit', source: 'Window' },
    });
  });
});

describe('closing the window', () => {
  it.each([
    ['hidden to the tray: saved, and the window stays', { hidden: true }, ['hide', 'save']],
    ['busy and "No": nothing else', { busy: true, answer: false }, ['hide', 'ask close the application window']],
    ['otherwise saved, then closed', {}, ['hide', 'ask close the application window', 'save', 'aborted', 'close']],
    [
      'a failing hide is reported and stops',
      { hidden: new Error('no tray') },
      ['hide', 'report WindowService {"action":"close_window"}'],
    ],
  ])('%s', async (_, options, log) => {
    const w = window(options);
    await w.service.closeWindow();
    expect(w.log).toEqual(log);
  });

  it('a second close while one runs joins it', async () => {
    const w = window({ hidden: true });
    await Promise.all([w.service.closeWindow(), w.service.closeWindow()]);
    expect(w.log.filter((l) => l === 'hide')).toEqual(['hide']);
  });

  it("the window's own close request runs the close instead, and goes through once the window is closing", async () => {
    const w = window();
    expect(w.closeRequest()).toBe(true);
    await w.settle();
    expect(w.log.at(-1)).toBe('close');
    expect(w.closeRequest()).toBe(false);
  });

  it('a failing close is shown and the window is no longer marked as closing', async () => {
    const w = window({ closeFails: true });
    await w.service.closeWindow();
    expect(w.published.at(-1)).toMatchObject({
      payload: { type: 'error', header: 'Could not close the window', body: 'stuck' },
    });
    expect(w.closeRequest()).toBe(true);
  });
});
