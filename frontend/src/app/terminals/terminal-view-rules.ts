// What a terminal's view shows, as pure rules: the runtime overlay, the scroll-to-bottom threshold
// and the command row of the header.
import { formatDuration } from './duration.js';
import type { CommandRecord } from './session-model.js';
import type { Runtime } from './session-runtime.js';

/** Lines scrolled up from the bottom above which the scroll-to-bottom button shows. */
export const SCROLL_BUTTON_AFTER_LINES = 20;

export interface RuntimeOverlay {
  title: string;
  reason?: string;
  line?: string;
  buttons: ('takeOver' | 'retry' | 'reconnect' | 'newShell' | 'close')[];
}

/** The overlay over a terminal whose shell does not run here, or null. */
export function runtimeOverlay(runtime: Runtime, readsAlong: boolean, onThisMachine: boolean): RuntimeOverlay | null {
  switch (runtime.status) {
    case 'takenOver':
      if (readsAlong) return null;
      return { title: `${runtime.takenBy.name || 'Another Zelto'} is using this shell.`, buttons: ['takeOver'] };
    case 'failed':
      return { title: 'The shell could not be started', reason: runtime.reason, buttons: ['retry', 'close'] };
    case 'exited': {
      const exit = runtime.exit.kind;
      if (exit === 'exited' || exit === 'hungUp') return null;
      const title =
        exit === 'killedByAnotherClient'
          ? 'The shell was ended by another Zelto'
          : exit === 'connectionLost'
            ? 'The connection to the Zelto host broke'
            : "The shell's terminal failed";
      if (!onThisMachine) return { title, buttons: ['close'] };
      return exit === 'connectionLost'
        ? { title, line: 'If the shell runs on, it is shown again.', buttons: ['reconnect', 'close'] }
        : { title, line: 'A new shell starts here.', buttons: ['newShell', 'close'] };
    }
    default:
      return null;
  }
}

/** The command row's texts for the first command out of the viewport. */
export function commandRowText(
  record: CommandRecord | undefined,
): { command: string; duration: string; exit: string } | null {
  if (!record) return null;
  const ms = Number(record.data['duration']);
  const code = record.data['returnCode'];
  return {
    command: record.data['command'] ?? '',
    duration: Number.isFinite(ms) ? formatDuration(ms) : '',
    exit: code !== undefined && code !== '' ? `exit ${code}` : '',
  };
}
