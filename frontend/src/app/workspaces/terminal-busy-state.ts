// Which terminals run a command, and the question before an operation would end them. The
// confirmation goes through the window's dialogs (`ConfirmDialog` with this configuration).
import type { DialogConfig } from '../ground/dialog.js';

export interface BusyConfirmData {
  message: string;
  confirmLabel: string;
  cancelLabel: string;
}

export interface TerminalBusyDeps {
  /** Opens the confirmation; resolves with its answer, anything but true counting as "No". */
  confirm(config: DialogConfig<BusyConfirmData>): Promise<boolean | undefined>;
  /** The workspace a terminal's pane lies in. */
  workspaceOf(terminalId: string): string | undefined;
}

export function busyMessage(count: number, action: string): string {
  const lead = count === 1 ? '1 terminal is still busy' : `${count} terminals are still busy`;
  return `${lead}. Do you really want to ${action}?`;
}

export function busyDialogConfig(count: number, action: string): DialogConfig<BusyConfirmData> {
  return {
    title: 'Running Processes',
    showCloseButton: false,
    hasBackdrop: true,
    closeOnBackdropClick: false,
    closeOnEscape: false,
    width: '32rem',
    maxWidth: 'calc(100vw - 2rem)',
    data: { message: busyMessage(count, action), confirmLabel: 'Yes', cancelLabel: 'No' },
  };
}

export class TerminalBusyState {
  private readonly busy = new Set<string>();

  constructor(private readonly deps: TerminalBusyDeps) {}

  /** The terminal fact "busyChanged". */
  busyChanged(terminalId: string, isBusy: boolean): void {
    if (isBusy) this.busy.add(terminalId);
    else this.busy.delete(terminalId);
  }

  /** The message "TerminalRemoved". */
  terminalRemoved(terminalId: string): void {
    this.busy.delete(terminalId);
  }

  hasBusyTerminals(): boolean {
    return this.busy.size > 0;
  }

  getBusyTerminalCount(): number {
    return this.busy.size;
  }

  getBusyTerminalCountInWorkspace(workspaceId: string): number {
    return [...this.busy].filter((id) => this.deps.workspaceOf(id) === workspaceId).length;
  }

  confirmProceedIfNoBusyTerminals(action: string): Promise<boolean> {
    return this.confirmProceed(action, this.getBusyTerminalCount());
  }

  confirmProceedIfNoBusyTerminalsInWorkspace(action: string, workspaceId: string): Promise<boolean> {
    return this.confirmProceed(action, this.getBusyTerminalCountInWorkspace(workspaceId));
  }

  private async confirmProceed(action: string, count: number): Promise<boolean> {
    if (count === 0) return true;
    return (await this.deps.confirm(busyDialogConfig(count, action))) === true;
  }
}
