// Rules about terminals on paired machines that need no framework: the list of profiles offered to
// paired machines and the program statuses a window shows.
import { ShellProfile } from '../ports/pty.port.js';
import { ProgramStatusMessage } from '../ports/hosts.port.js';

export const OFFERED_INTEGRATION_VERSION = '1.4.0';

export interface NamedProfile {
  name: string;
  profile: ShellProfile;
}

export interface ProfileOfferBody {
  profiles: { name: string; profile: ShellProfile; integrationVersion: string }[];
  default: string | null;
}

/**
 * What paired machines are offered: nothing while new shells are off or no profile is set; else the
 * profiles of `order` first, then the others in their order, and the default's name.
 */
export function profileOffer(
  newShells: boolean,
  profiles: readonly NamedProfile[],
  order: readonly unknown[],
  defaultName: unknown,
): ProfileOfferBody {
  if (!newShells || profiles.length === 0) return { profiles: [], default: null };
  const byName = new Map(profiles.map((p) => [p.name, p]));
  const names: string[] = [];
  for (const n of [...order, ...profiles.map((p) => p.name)]) {
    if (typeof n === 'string' && byName.has(n) && !names.includes(n)) names.push(n);
  }
  return {
    profiles: names.map((n) => ({
      name: n,
      profile: byName.get(n)!.profile,
      integrationVersion: OFFERED_INTEGRATION_VERSION,
    })),
    default: typeof defaultName === 'string' && byName.has(defaultName) ? defaultName : null,
  };
}

/** Sends an offer only when it differs (as JSON) from the last one sent. */
export class ProfileOfferSender {
  private last: string | null = null;

  constructor(
    private readonly send: (body: ProfileOfferBody) => Promise<void>,
    private readonly report: (e: unknown) => void,
  ) {}

  offer(body: ProfileOfferBody): void {
    const json = JSON.stringify(body);
    if (json === this.last) return;
    this.last = json;
    this.send(body).catch((e: unknown) => {
      // A failed offer is sent again with the next change, even an equal one.
      if (this.last === json) this.last = null;
      this.report(e);
    });
  }
}

export interface KeptStatus extends ProgramStatusMessage {
  /** A paired machine's terminal: listed in that machine's session list. */
  known: boolean;
  /** A paired machine's terminal: missing from one loaded list already. */
  missed: boolean;
}

/** Where this window shows a terminal: absent when it is not open here; `host` of the pane. */
export type OpenHere = (terminalId: string) => { host?: string } | undefined;

const keyOf = (host: string | null, terminalId: string): string => JSON.stringify([host, terminalId]);

/**
 * The program statuses of this machine's terminals and of paired machines' terminals. Statuses
 * heard from the event before the first read answered win over the read's.
 */
export class ProgramStatusRules {
  private readonly kept = new Map<string, KeptStatus>();
  private readonly heardBeforeRead = new Set<string>();
  private readAnswered = false;
  private readonly lists = new Map<string, ReadonlySet<string>>();

  /** A `program-status` event. */
  heard(status: ProgramStatusMessage): void {
    const key = keyOf(status.host, status.terminalId);
    if (!this.readAnswered) this.heardBeforeRead.add(key);
    this.keep(status);
  }

  /** The answer of `host_program_statuses`. */
  read(statuses: readonly ProgramStatusMessage[]): void {
    this.readAnswered = true;
    for (const s of statuses) if (!this.heardBeforeRead.has(keyOf(s.host, s.terminalId))) this.keep(s);
    this.heardBeforeRead.clear();
  }

  private keep(status: ProgramStatusMessage): void {
    const key = keyOf(status.host, status.terminalId);
    if (status.records.length === 0) {
      this.kept.delete(key);
      return;
    }
    const before = this.kept.get(key);
    const listed = status.host !== null && this.lists.get(status.host)?.has(status.terminalId) === true;
    this.kept.set(key, {
      ...status,
      known: status.host === null ? true : listed || (before?.known ?? false),
      missed: before?.missed ?? false,
    });
  }

  /**
   * The loaded session lists by machine (machines without a loaded list are absent): unknown
   * terminals become known when listed, are missed once, then dropped; machines without a list lose
   * their statuses.
   */
  sessionLists(lists: ReadonlyMap<string, readonly string[]>): void {
    this.lists.clear();
    for (const [machine, ids] of lists) this.lists.set(machine, new Set(ids));
    for (const [key, s] of [...this.kept]) {
      if (s.host === null) continue;
      const list = this.lists.get(s.host);
      if (!list) {
        this.kept.delete(key);
      } else if (list.has(s.terminalId)) {
        this.kept.set(key, { ...s, known: true, missed: false });
      } else if (!s.known) {
        if (s.missed) this.kept.delete(key);
        else this.kept.set(key, { ...s, missed: true });
      }
    }
  }

  /** Connected machines that do not share their statuses keep only those of terminals open here. */
  unshared(machines: readonly string[], openHere: OpenHere): void {
    const set = new Set(machines);
    for (const [key, s] of [...this.kept]) {
      if (s.host !== null && set.has(s.host) && !openHere(s.terminalId)) this.kept.delete(key);
    }
  }

  /** A terminal ended here: its status goes, and for a machine that does not share also there. */
  terminalRemoved(terminalId: string, unsharedMachines: readonly string[]): void {
    this.kept.delete(keyOf(null, terminalId));
    for (const m of unsharedMachines) this.kept.delete(keyOf(m, terminalId));
  }

  /**
   * What the window shows, by terminal id: every status of this machine, and a paired machine's
   * when known and not open here or open here as that machine's pane.
   */
  shown(openHere: OpenHere): Map<string, KeptStatus> {
    const out = new Map<string, KeptStatus>();
    for (const s of this.kept.values()) {
      if (s.host === null) {
        out.set(s.terminalId, s);
        continue;
      }
      if (!s.known) continue;
      const open = openHere(s.terminalId);
      if (!open || open.host === s.host) out.set(s.terminalId, s);
    }
    return out;
  }

  /** After publishing, the shown statuses are quiet. */
  markQuiet(shown: ReadonlyMap<string, KeptStatus>): void {
    for (const s of shown.values()) {
      const key = keyOf(s.host, s.terminalId);
      const k = this.kept.get(key);
      if (k) this.kept.set(key, { ...k, quiet: true });
    }
  }
}
