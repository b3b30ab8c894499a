import { describe, expect, it, vi } from 'vitest';
import { IncomingRequest, OpenRequestDialog, PairingRequests } from './pairing-requests';

function setUp() {
  const dialogs: { request: IncomingRequest; choose: (yes: boolean) => void; closed: boolean }[] = [];
  const answer = vi.fn(() => Promise.resolve());
  const notPaired = vi.fn();
  const requests = new PairingRequests({
    open(request): OpenRequestDialog {
      let choose!: (yes: boolean) => void;
      const d = { request, choose: (yes: boolean) => choose(yes), closed: false };
      const promise = new Promise<boolean>((r) => (choose = r));
      dialogs.push(d);
      return {
        answer: promise,
        close: () => {
          d.closed = true;
          choose(false);
        },
      };
    },
    answer,
    notPaired,
  });
  return { dialogs, answer, notPaired, requests };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('PairingRequests', () => {
  it('closes the dialog of a request that ended and sends no answer for it', async () => {
    const { dialogs, answer, notPaired, requests } = setUp();
    requests.request({ id: 'r', name: 'B', check: '123456' });
    requests.ended('r');
    await flush();
    expect(dialogs[0]!.closed).toBe(true);
    expect(answer).not.toHaveBeenCalled();
    expect(notPaired).not.toHaveBeenCalled();
  });

  it('raises "Not paired" when a continued ask ends, but not after its check came', async () => {
    const { dialogs, answer, notPaired, requests } = setUp();
    requests.request({ id: 'r', name: 'B' });
    dialogs[0]!.choose(true);
    await flush();
    expect(answer).toHaveBeenCalledWith('r', true);
    requests.ended('r');
    expect(notPaired).toHaveBeenCalledWith('B');

    requests.request({ id: 's', name: 'C' });
    dialogs[1]!.choose(true);
    await flush();
    requests.request({ id: 's', name: 'C', check: '654321' });
    dialogs[2]!.choose(true);
    await flush();
    requests.ended('s');
    expect(notPaired).toHaveBeenCalledTimes(1);
  });

  it('answers no for a dialog closed without an answer and for every dialog on stop', async () => {
    const { dialogs, answer, requests } = setUp();
    requests.request({ id: 'a', name: 'A' });
    requests.request({ id: 'b', name: 'B', check: '000000' });
    dialogs[0]!.choose(false);
    requests.stop();
    await flush();
    expect(dialogs[1]!.closed).toBe(true);
    expect(answer.mock.calls).toEqual([
      ['a', false],
      ['b', false],
    ]);
  });
});
