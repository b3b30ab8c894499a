import { describe, expect, it } from 'vitest';
import type { Runtime } from './session-runtime';
import { commandRowText, runtimeOverlay } from './terminal-view-rules';

describe('the runtime overlay', () => {
  const exited = (kind: string): Runtime => ({ status: 'exited', exit: { kind } as never });
  it.each([
    [
      'taken over by a named instance',
      { status: 'takenOver', takenBy: { name: 'laptop' } },
      false,
      true,
      { title: 'laptop is using this shell.', buttons: ['takeOver'] },
    ],
    [
      'taken over by one without a name',
      { status: 'takenOver', takenBy: {} },
      false,
      true,
      { title: 'Another Zelto is using this shell.', buttons: ['takeOver'] },
    ],
    ['taken over while reading along', { status: 'takenOver', takenBy: { name: 'x' } }, true, true, null],
    [
      'failed',
      { status: 'failed', reason: 'No such file' },
      false,
      true,
      { title: 'The shell could not be started', reason: 'No such file', buttons: ['retry', 'close'] },
    ],
    [
      'killed by another client',
      exited('killedByAnotherClient'),
      false,
      true,
      {
        title: 'The shell was ended by another Zelto',
        line: 'A new shell starts here.',
        buttons: ['newShell', 'close'],
      },
    ],
    [
      'connection lost',
      exited('connectionLost'),
      false,
      true,
      {
        title: 'The connection to the Zelto host broke',
        line: 'If the shell runs on, it is shown again.',
        buttons: ['reconnect', 'close'],
      },
    ],
    [
      'pty failed on a paired machine',
      exited('ptyFailed'),
      false,
      false,
      { title: "The shell's terminal failed", buttons: ['close'] },
    ],
    ['a normal exit', { status: 'exited', exit: { kind: 'exited', code: 3 } }, false, true, null],
    ['hung up', exited('hungUp'), false, true, null],
    ['running', { status: 'running' }, false, true, null],
  ] as [string, Runtime, boolean, boolean, unknown][])('%s', (_name, runtime, readsAlong, here, overlay) => {
    expect(runtimeOverlay(runtime, readsAlong, here)).toEqual(overlay);
  });
});

describe('the command row', () => {
  const record = (data: Record<string, string>) => ({ id: '1', directory: '/', machine: 'm', user: 'u', data });
  it('shows the command, the duration and the exit code when known; nothing without a command', () => {
    expect(commandRowText(record({ command: 'make', duration: '3723004', returnCode: '2' }))).toEqual({
      command: 'make',
      duration: '~ 1h 2m',
      exit: 'exit 2',
    });
    expect(commandRowText(record({ command: 'ls', returnCode: '0' }))).toEqual({
      command: 'ls',
      duration: '',
      exit: 'exit 0',
    });
    expect(commandRowText(undefined)).toBeNull();
  });
});
