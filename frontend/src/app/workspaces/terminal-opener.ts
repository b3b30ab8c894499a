// Bringing a terminal into view wherever it runs: one open in this window is gone to; terminals of
// a paired machine, and this machine's shells opened from elsewhere, get a new active tab that
// takes them over. And starting shells on a paired machine, shown in a tab or split beside a pane.
import type { SessionInfo } from '../ports/hosts.port.js';
import { toHostError } from '../ports/host-error.js';
import type { PaneJson, SplitDirection } from './model/pane-json.js';
import type { PaneSide } from './model/pane-tree.js';
import type { NotificationRecord } from '../ground/notification-record.js';
import { paneTreeFromPlacements } from './remote-placements.js';
import type { TerminalOpener } from '../terminals/panel-terminals.js';

export interface OpenerDeps {
  isOpenHere(terminalId: string): boolean;
  /** The paired machine whose loaded session list holds the terminal. */
  remoteHostOf(terminalId: string): string | undefined;
  remoteSession(machine: string, terminalId: string): SessionInfo | undefined;
  /** This machine's session, read now (`host_session`). */
  localSession(terminalId: string): Promise<SessionInfo>;
  /** "CreateTab" with a new tab id, active, taking its terminals over. */
  createTab(pane: PaneJson): void;
  workspaceOf(terminalId: string): { id: string; isActive: boolean } | undefined;
  activateWorkspace(workspaceId: string): Promise<void> | void;
  tabOf(terminalId: string): string | undefined;
  selectTab(tabId: string): void;
  /** Focus on the next frame. */
  focusLater(terminalId: string): void;
  takeBack(terminalId: string, force: boolean): void;
}

export class Opener implements TerminalOpener {
  constructor(private readonly deps: OpenerDeps) {}

  async show(terminalId: string): Promise<void> {
    if (this.deps.isOpenHere(terminalId)) return this.goTo(terminalId);
    const machine = this.deps.remoteHostOf(terminalId);
    if (machine !== undefined) await this.showOf(machine, [terminalId]);
  }

  /** A paired machine's terminals: those not open here in a new tab laid out as there. */
  async showOf(machine: string, terminalIds: readonly string[]): Promise<void> {
    const missing = terminalIds.filter((id) => !this.deps.isOpenHere(id));
    if (missing.length === 0) {
      if (terminalIds[0] !== undefined) await this.goTo(terminalIds[0]);
      return;
    }
    const placed = missing.map((terminalId) => ({
      terminalId,
      splits: this.deps.remoteSession(machine, terminalId)?.placement?.splits ?? [],
    }));
    this.deps.createTab(paneTreeFromPlacements(machine, placed));
  }

  /** A shell of this machine opened from elsewhere; it must still run here. */
  async showHere(terminalId: string): Promise<void> {
    if (this.deps.isOpenHere(terminalId)) return this.goTo(terminalId);
    await this.deps.localSession(terminalId);
    if (!this.deps.isOpenHere(terminalId)) this.deps.createTab({ terminalId });
  }

  async showWorkspaceOf(terminalId: string): Promise<void> {
    const workspace = this.deps.workspaceOf(terminalId);
    if (workspace && !workspace.isActive) await this.deps.activateWorkspace(workspace.id);
  }

  async goTo(terminalId: string): Promise<void> {
    await this.showWorkspaceOf(terminalId);
    const tab = this.deps.tabOf(terminalId);
    if (tab !== undefined) this.deps.selectTab(tab);
    this.deps.focusLater(terminalId);
    this.deps.takeBack(terminalId, true);
  }
}

export interface StarterDeps {
  connect(machine: string): Promise<unknown>;
  startShell(machine: string, profile: string | null, workingDir: string | null): Promise<string>;
  showOf(machine: string, terminalIds: readonly string[]): Promise<void>;
  /** The working folder of a terminal open here. */
  directoryOf(terminalId: string): string | null;
  /** Whether the pane is in the active tab. */
  inActiveTab(terminalId: string): boolean;
  split(
    terminalId: string,
    direction: SplitDirection,
    side: PaneSide,
    leaf: { terminalId: string; host: string },
  ): void;
  machineLabel(machine: string): string;
  notify(record: NotificationRecord): void;
}

export class RemoteShellStarter {
  constructor(private readonly deps: StarterDeps) {}

  /** A new shell of that profile (or the default) on the machine, in a new tab. */
  async open(machine: string, profile: string | null): Promise<string> {
    await this.deps.connect(machine);
    const terminalId = await this.deps.startShell(machine, profile, null);
    await this.deps.showOf(machine, [terminalId]);
    return terminalId;
  }

  /** A split of a paired machine's pane: a new shell there in the pane's folder. */
  async split(terminalId: string, machine: string, direction: SplitDirection, side: PaneSide): Promise<void> {
    try {
      await this.deps.connect(machine);
      const id = await this.deps.startShell(machine, null, this.deps.directoryOf(terminalId));
      if (this.deps.inActiveTab(terminalId))
        this.deps.split(terminalId, direction, side, { terminalId: id, host: machine });
      else await this.deps.showOf(machine, [id]);
    } catch (e) {
      this.deps.notify({
        type: 'warning',
        header: `No new shell on ${this.deps.machineLabel(machine)}`,
        body: toHostError(e).message,
        source: 'RemoteShellStarter',
      });
    }
  }
}
