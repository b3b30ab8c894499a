import { describe, expect, it } from 'vitest';
import type { DialogConfig } from '../ground/dialog';
import { TerminalBusyState, type BusyConfirmData } from './terminal-busy-state';

function busyState(answer: boolean | undefined) {
  const asked: DialogConfig<BusyConfirmData>[] = [];
  const panes: Record<string, string> = { t1: 'A', t2: 'A', t3: 'A', t4: 'B' };
  const state = new TerminalBusyState({
    confirm: async (config) => (asked.push(config), answer),
    workspaceOf: (id) => panes[id],
  });
  return { state, asked };
}

describe('busy terminals', () => {
  it('counts from the facts and asks with the count of the workspace', async () => {
    const { state, asked } = busyState(true);
    for (const id of ['t1', 't2', 't3', 't4', 't5']) state.busyChanged(id, true);
    state.busyChanged('t5', false);
    state.busyChanged('t2', true);
    expect([state.getBusyTerminalCount(), state.getBusyTerminalCountInWorkspace('A')]).toEqual([4, 3]);
    expect(await state.confirmProceedIfNoBusyTerminalsInWorkspace('close this workspace', 'A')).toBe(true);
    expect(asked).toEqual([
      {
        title: 'Running Processes',
        showCloseButton: false,
        hasBackdrop: true,
        closeOnBackdropClick: false,
        closeOnEscape: false,
        width: '32rem',
        maxWidth: 'calc(100vw - 2rem)',
        data: {
          message: '3 terminals are still busy. Do you really want to close this workspace?',
          confirmLabel: 'Yes',
          cancelLabel: 'No',
        },
      },
    ]);
  });

  it.each([
    ['"Yes"', true, true],
    ['"No"', false, false],
    ['closed another way', undefined, false],
  ])('the answer %s goes on: %s', async (_, answer, proceeds) => {
    const { state, asked } = busyState(answer);
    state.busyChanged('t4', true);
    expect(await state.confirmProceedIfNoBusyTerminals('quit the application')).toBe(proceeds);
    expect(asked[0]!.data!.message).toBe('1 terminal is still busy. Do you really want to quit the application?');
  });

  it('goes on without asking when nothing is busy, also after a removed terminal', async () => {
    const { state, asked } = busyState(false);
    state.busyChanged('t1', true);
    state.terminalRemoved('t1');
    expect(state.hasBusyTerminals()).toBe(false);
    expect(await state.confirmProceedIfNoBusyTerminals('quit the application')).toBe(true);
    expect(asked).toEqual([]);
  });
});
