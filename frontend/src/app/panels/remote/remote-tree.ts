// The remote machines panel without a framework: shell entries from session lists, the tree of
// machines, workspaces, tabs and shells, and the pair form's clock.
import { PairedMachine, SessionInfo } from '../../ports/hosts.port.js';
import { OtherZelto } from '../../ports/pty.port.js';
import { RemoteSessions } from '../../terminals/remote-session-reader.js';

export type Shown = 'nowhere' | 'thisWindow' | 'otherWindow' | 'itsZelto' | 'otherZelto';

export interface ShellEntry {
  terminalId: string;
  workspace: { id: string; name: string; color: string | null; position: number } | null;
  tab: { id: string; title: string; position: number } | null;
  splits: { second: boolean }[];
  title: string | null;
  directory: string | null;
  openedFrom?: 'here' | 'elsewhere';
  shown: Shown;
  shownBy: string | null;
}

/** Where a session is shown, seen from this window. */
export function shownOf(
  session: Pick<SessionInfo, 'attached' | 'shownInThisWindow'>,
  shownInThisWindow: boolean,
): Shown {
  const a = session.attached;
  switch (a.to) {
    case 'nowhere':
      return 'nowhere';
    case 'thisClient':
      return shownInThisWindow || session.shownInThisWindow === true ? 'thisWindow' : 'otherWindow';
    case 'otherClient':
      return a.owner ? 'itsZelto' : 'otherZelto';
    default:
      return 'otherZelto';
  }
}

/** The other instance's name: a paired machine's name when it is one, else its own non-empty name. */
export function shownByName(
  by: OtherZelto | undefined,
  shellsMachine: string | null,
  machines: readonly PairedMachine[],
): string | null {
  const machine = by?.machine ?? shellsMachine;
  const paired = machines.find((m) => m.endpointId === machine);
  if (paired) return paired.name;
  return by?.name ? by.name : null;
}

export function shellEntry(
  session: SessionInfo,
  shellsMachine: string | null,
  machines: readonly PairedMachine[],
  shownInThisWindow: boolean,
): ShellEntry {
  const p = session.placement;
  const by = session.attached.to === 'otherClient' ? session.attached.by : undefined;
  const shown = shownOf(session, shownInThisWindow);
  return {
    terminalId: session.terminalId,
    workspace: p?.workspace
      ? { id: p.workspace.id, name: p.workspace.name, color: p.workspace.color, position: p.workspace.position }
      : null,
    tab: p?.tab ?? null,
    splits: (p?.splits ?? []).map((s) => ({ second: s.second })),
    title: p?.title ?? null,
    directory: p?.directory ?? null,
    ...(session.openedBy ? { openedFrom: session.openedBy.byYou ? 'here' : 'elsewhere' } : {}),
    shown,
    shownBy: shown === 'itsZelto' || shown === 'otherZelto' ? shownByName(by, shellsMachine, machines) : null,
  };
}

/** Title, else folder, else the tab's title, else the terminal id. */
export function shellName(s: ShellEntry): string {
  return s.title || s.directory || s.tab?.title || s.terminalId;
}

function compareShells(a: ShellEntry, b: ShellEntry): number {
  const wa = a.workspace?.position ?? Infinity;
  const wb = b.workspace?.position ?? Infinity;
  if (wa !== wb) return wa < wb ? -1 : 1;
  const ta = a.tab?.position ?? -Infinity;
  const tb = b.tab?.position ?? -Infinity;
  if (ta !== tb) return ta < tb ? -1 : 1;
  const n = Math.min(a.splits.length, b.splits.length);
  for (let i = 0; i < n; i++) {
    if (a.splits[i]!.second !== b.splits[i]!.second) return a.splits[i]!.second ? 1 : -1;
  }
  if (a.splits.length !== b.splits.length) return a.splits.length - b.splits.length;
  return a.terminalId < b.terminalId ? -1 : a.terminalId > b.terminalId ? 1 : 0;
}

export type TreeNode =
  | { kind: 'host'; key: string; machine: string; children: TreeNode[] }
  | { kind: 'workspace'; key: string; name: string; color: string | null; children: TreeNode[] }
  | { kind: 'heading'; key: string; text: string; children: TreeNode[] }
  | { kind: 'status'; key: string; text: string; failure: boolean; children: TreeNode[] }
  | { kind: 'shells'; key: string; machine: string | null; name: string; shells: ShellEntry[]; children: TreeNode[] };

const key = (...parts: unknown[]): string => JSON.stringify(parts);

function shellsNode(machine: string | null, shells: ShellEntry[], name: string): TreeNode {
  const children = shells.length > 1 ? shells.map((s) => shellsNode(machine, [s], shellName(s))) : [];
  return {
    kind: 'shells',
    key: key(
      'shells',
      machine,
      shells.map((s) => s.terminalId),
    ),
    machine,
    name,
    shells,
    children,
  };
}

/** A machine's shells: those opened on it grouped by workspace and tab, then those opened from here and elsewhere. */
export function shellNodes(machine: string | null, shells: readonly ShellEntry[]): TreeNode[] {
  const sorted = [...shells].sort(compareShells);
  const own = sorted.filter((s) => s.openedFrom === undefined);
  const groups = new Map<string, { workspace: ShellEntry['workspace']; shells: ShellEntry[] }>();
  for (const s of own) {
    const k = s.workspace?.id ?? '';
    const g = groups.get(k) ?? { workspace: s.workspace, shells: [] };
    g.shells.push(s);
    groups.set(k, g);
  }
  const out: TreeNode[] = [];
  for (const [wid, g] of groups) {
    const children: TreeNode[] = [];
    const tabs = new Map<string, ShellEntry[]>();
    for (const s of g.shells) {
      if (!s.tab) {
        children.push(shellsNode(machine, [s], shellName(s)));
        continue;
      }
      let list = tabs.get(s.tab.id);
      if (!list) {
        list = [];
        tabs.set(s.tab.id, list);
        children.push({ kind: 'shells', key: '', machine, name: '', shells: list, children: [] });
      }
      list.push(s);
    }
    const built = children.map((c) => {
      if (c.kind !== 'shells' || c.key !== '') return c;
      const tabTitle = c.shells[0]!.tab!.title;
      return shellsNode(machine, c.shells, tabTitle || c.shells.map(shellName).join(', '));
    });
    out.push(
      g.workspace
        ? {
            kind: 'workspace',
            key: key('workspace', machine, wid),
            name: g.workspace.name,
            color: g.workspace.color,
            children: built,
          }
        : { kind: 'heading', key: key('heading', machine, 'No workspace'), text: 'No workspace', children: built },
    );
  }
  for (const [from, text] of [
    ['here', 'Opened from here'],
    ['elsewhere', 'Opened from another machine'],
  ] as const) {
    const list = sorted.filter((s) => s.openedFrom === from);
    if (list.length > 0) {
      out.push({
        kind: 'heading',
        key: key('heading', machine, text),
        text,
        children: list.map((s) => shellsNode(machine, [s], shellName(s))),
      });
    }
  }
  return out;
}

export type Connection = 'connected' | 'connecting' | 'disconnected';

export interface HostRowData {
  id: string;
  name: string;
  connection: Connection;
}

/** What stands under a machine's row. */
export function hostChildren(
  host: HostRowData,
  sessions: RemoteSessions | undefined,
  entries: readonly ShellEntry[],
  failure: string | null,
): TreeNode[] {
  const status = (text: string, isFailure: boolean): TreeNode => ({
    kind: 'status',
    key: key('status', host.id, text),
    text,
    failure: isFailure,
    children: [],
  });
  const out: TreeNode[] = [];
  if (failure !== null) out.push(status(failure, host.connection !== 'disconnected'));
  if (host.connection === 'disconnected') return out;
  if (host.connection === 'connecting') return [...out, status(`Connecting to ${host.name}...`, false)];
  if (!sessions || sessions.state === 'loading') return [...out, status('Looking for shells...', false)];
  if (sessions.state === 'failed') return [...out, status(sessions.reason, true)];
  if (entries.length === 0) return [...out, status('No shells are running.', false)];
  return [...out, ...shellNodes(host.id, entries)];
}

/** "m:ss" of the time left, rounded up to whole seconds. */
export function pairingClock(msLeft: number): string {
  const total = Math.max(0, Math.ceil(msLeft / 1000));
  const m = Math.floor(total / 60);
  const s = total % 60;
  return `${m}:${String(s).padStart(2, '0')}`;
}
