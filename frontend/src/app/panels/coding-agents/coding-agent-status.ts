// The coding agents that run in the terminals: the known programs found among the program-status
// reports, each with its state, place and task; a face on its terminal, a notification when it needs
// the user, is done or fails, and the attention the side menu's badge shows.
import { BehaviorSubject, Observable, Subscription, distinctUntilChanged, map } from 'rxjs';
import type { ProgramState, ProgramStatusMessage, ProgramStatusRecord } from '../../ports/hosts.port.js';
import type { ColorName } from '../../workspaces/model/colors.js';
import type { FaceMood, IndicatorLook } from '../../ground/status-indicator.js';
import type { NotificationRecord } from '../../ground/notification-record.js';

export interface KnownAgent {
  name: string;
  /** Empty: shown by its name. */
  icon: string;
  programs: readonly string[];
}

export const KNOWN_AGENTS: readonly KnownAgent[] = [
  { name: 'Antigravity', icon: 'antigravity', programs: ['antigravity'] },
  { name: 'Claude Code', icon: 'claudecode', programs: ['claude-code', 'claude'] },
  { name: 'Codex', icon: 'codex', programs: ['codex', 'codex-cli'] },
  { name: 'Crush', icon: '', programs: ['crush'] },
  { name: 'Docker Agent', icon: 'docker', programs: ['docker-agent'] },
  { name: 'Factory Droid', icon: '', programs: ['droid'] },
  { name: 'fx', icon: '', programs: ['fx'] },
  { name: 'goose', icon: 'goose', programs: ['goose'] },
  { name: 'Hermes Agent', icon: 'hermesagent', programs: ['hermes'] },
  { name: 'Kimi Code', icon: 'kimi', programs: ['kimi-code'] },
  { name: 'MiniMax Code', icon: 'minimax', programs: ['mcode'] },
  { name: 'Mistral Vibe', icon: 'mistral', programs: ['vibe'] },
  { name: 'OpenClaw', icon: 'openclaw', programs: ['openclaw'] },
  { name: 'opencode', icon: 'opencode', programs: ['opencode'] },
  { name: 'pi', icon: 'pi', programs: ['pi'] },
  { name: 'Qoder CLI', icon: 'qoder', programs: ['qodercli'] },
  { name: 'Qwen Code', icon: 'qwen', programs: ['qwen-code'] },
];

/** The known program a report's `app` names, without regard to case. */
export function knownAgent(app: string | null | undefined): KnownAgent | undefined {
  const name = app?.toLowerCase();
  return name ? KNOWN_AGENTS.find((a) => a.programs.includes(name)) : undefined;
}

export interface StateLook {
  priority: number;
  mood: FaceMood;
  label: string;
  /** A style value. */
  color: string;
}

export const STATE_LOOKS: Readonly<Record<ProgramState, StateLook>> = {
  idle: {
    priority: 25,
    mood: 'calm',
    label: 'Idle',
    color: 'color-mix(in srgb, var(--foreground-color) 65%, transparent)',
  },
  done: { priority: 30, mood: 'happy', label: 'Done', color: 'var(--color-success)' },
  working: { priority: 50, mood: 'busy', label: 'Working', color: 'var(--color-info)' },
  blocked: { priority: 75, mood: 'asking', label: 'Needs you', color: 'var(--color-warning)' },
  error: { priority: 100, mood: 'failed', label: 'Error', color: 'var(--color-error)' },
};

const BLOCKED_LABELS: Readonly<Record<string, string>> = {
  permission: 'Needs permission',
  question: 'Has a question',
  auth: 'Needs a login',
};

export function stateLook(state: ProgramState): StateLook {
  return STATE_LOOKS[state] ?? STATE_LOOKS.idle;
}

/** A record's label: the state's, a blocked one's by its reason. */
export function recordLabel(record: Pick<ProgramStatusRecord, 'state' | 'blockedOn'>): string {
  if (record.state === 'blocked' && record.blockedOn && BLOCKED_LABELS[record.blockedOn])
    return BLOCKED_LABELS[record.blockedOn]!;
  return stateLook(record.state).label;
}

export function faceOf(state: ProgramState): IndicatorLook {
  return { motif: 'face', mood: stateLook(state).mood };
}

export interface AgentPlacement {
  workspace?: { name: string; color?: ColorName };
  tab?: { title: string; color?: ColorName };
  /** The paired machine's name when the terminal runs there. */
  machine?: string;
}

/** Where a terminal is, as the window's layout knows it now (its machine comes from its status). */
export interface TerminalPlace {
  placement: Omit<AgentPlacement, 'machine'>;
  cwd: string;
  /** The terminal's own title. */
  title: string;
}

export interface ActiveAgent {
  terminalId: string;
  /** The paired machine whose host reported it; null for this machine. */
  host: string | null;
  name: string;
  icon: string;
  report: ProgramStatusRecord;
  /** The terminal's other records, highest priority first. */
  others: ProgramStatusRecord[];
  /** When the report's state last changed (ms). */
  since: number;
  placement: AgentPlacement;
  cwd: string;
  task: string;
}

export type Attention = 'error' | 'blocked' | null;

export function attentionOf(agents: readonly ActiveAgent[]): Attention {
  if (agents.some((a) => a.report.state === 'error')) return 'error';
  if (agents.some((a) => a.report.state === 'blocked')) return 'blocked';
  return null;
}

export const FACE_KEY = 'coding-agent-status';
export const CODING_AGENTS_SOURCE = 'coding_agents';

const NOTICES: Partial<Record<ProgramState, { event: string; header: string; type: NotificationRecord['type'] }>> = {
  blocked: { event: 'question', header: 'Agent needs you', type: 'warning' },
  done: { event: 'ready', header: 'Agent is done', type: 'success' },
  error: { event: 'error', header: 'Agent reports an error', type: 'error' },
};

/** The notification for an agent entering its state, if the state notifies. */
export function agentNotification(agent: ActiveAgent): NotificationRecord | null {
  const notice = NOTICES[agent.report.state];
  if (!notice) return null;
  let body = agent.name;
  if (agent.placement.machine) body += ` on ${agent.placement.machine}`;
  if (agent.placement.tab?.title) body += ` in ${agent.placement.tab.title}`;
  return {
    header: notice.header,
    body,
    type: notice.type,
    source: CODING_AGENTS_SOURCE,
    event: { source: CODING_AGENTS_SOURCE, id: notice.event },
    target: { terminalId: agent.terminalId },
    terminalId: agent.terminalId,
  };
}

export interface CodingAgentStatusDeps {
  statuses$: Observable<ReadonlyMap<string, ProgramStatusMessage>>;
  placeOf(terminalId: string): TerminalPlace;
  /** A paired machine's name for its badge. */
  machineName(host: string): string;
  /** Placements, folders, titles or machine names changed. */
  placeChanges$: Observable<unknown>;
  indicators: {
    register(terminalId: string, key: string, indicator: IndicatorLook, priority: number): void;
    unregister(terminalId: string, key: string): void;
  };
  notify(record: NotificationRecord): void;
  now?: () => number;
}

export class CodingAgentStatus {
  private readonly agents = new BehaviorSubject<readonly ActiveAgent[]>([]);
  readonly activeAgents: Observable<readonly ActiveAgent[]> = this.agents.asObservable();
  readonly attention: Observable<Attention> = this.agents.pipe(map(attentionOf), distinctUntilChanged());
  private subscription: Subscription | null = null;

  constructor(private readonly deps: CodingAgentStatusDeps) {}

  get current(): readonly ActiveAgent[] {
    return this.agents.value;
  }

  start(): void {
    if (this.subscription) return;
    const s = new Subscription();
    this.subscription = s;
    s.add(this.deps.statuses$.subscribe((all) => this.take(all)));
    s.add(this.deps.placeChanges$.subscribe(() => this.replace()));
  }

  stop(): void {
    this.subscription?.unsubscribe();
    this.subscription = null;
    for (const a of this.agents.value) this.deps.indicators.unregister(a.terminalId, FACE_KEY);
    if (this.agents.value.length > 0) this.agents.next([]);
  }

  private take(all: ReadonlyMap<string, ProgramStatusMessage>): void {
    const before = new Map(this.agents.value.map((a) => [a.terminalId, a]));
    const now = (this.deps.now ?? Date.now)();
    const next: ActiveAgent[] = [];
    for (const [terminalId, status] of all) {
      const report = status.records.find((r) => r.id === '');
      const agent = report && status.running ? knownAgent(report.app) : undefined;
      if (!report || !agent) continue;
      const previous = before.get(terminalId);
      const changed = !previous || previous.report.state !== report.state;
      const others = status.records
        .filter((r) => r !== report)
        .sort((a, b) => stateLook(b.state).priority - stateLook(a.state).priority);
      const active = this.placed({
        terminalId,
        host: status.host ?? null,
        name: agent.name,
        icon: agent.icon,
        report,
        others,
        since: changed ? now : previous.since,
        placement: {},
        cwd: '',
        task: '',
      });
      next.push(active);
      if (changed) {
        this.deps.indicators.register(terminalId, FACE_KEY, faceOf(report.state), stateLook(report.state).priority);
        if (!status.quiet) {
          const record = agentNotification(active);
          if (record) this.deps.notify(record);
        }
      }
    }
    const kept = new Set(next.map((a) => a.terminalId));
    for (const id of before.keys()) if (!kept.has(id)) this.deps.indicators.unregister(id, FACE_KEY);
    if (next.length > 0 || before.size > 0) this.agents.next(next);
  }

  private replace(): void {
    if (this.agents.value.length === 0) return;
    this.agents.next(this.agents.value.map((a) => this.placed(a)));
  }

  // The machine is the status's host, so an agent whose terminal has no pane in this window is still
  // known to run on the paired machine.
  private placed(agent: ActiveAgent): ActiveAgent {
    const place = this.deps.placeOf(agent.terminalId);
    const placement: AgentPlacement = agent.host
      ? { ...place.placement, machine: this.deps.machineName(agent.host) }
      : place.placement;
    const title = agent.report.title?.trim();
    return { ...agent, placement, cwd: place.cwd, task: title ? agent.report.title! : place.title };
  }
}

/** "{s}s", "{m}m {ss}s", "{h}h {mm}m" since `since`. */
export function elapsedText(since: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - since) / 1000));
  const two = (n: number) => String(n).padStart(2, '0');
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${two(seconds % 60)}s`;
  return `${Math.floor(seconds / 3600)}h ${two(Math.floor((seconds % 3600) / 60))}m`;
}

const CHIP_ORDER: readonly ProgramState[] = ['working', 'blocked', 'error', 'done', 'idle'];

/** The header's chips, one per state that has agents. */
export function stateChips(agents: readonly ActiveAgent[]): { state: ProgramState; text: string }[] {
  const chips: { state: ProgramState; text: string }[] = [];
  for (const state of CHIP_ORDER) {
    const n = agents.filter((a) => a.report.state === state).length;
    if (n === 0) continue;
    const text =
      state === 'blocked'
        ? `${n} ${n === 1 ? 'needs you' : 'need you'}`
        : state === 'error'
          ? `${n} ${n === 1 ? 'error' : 'errors'}`
          : `${n} ${state}`;
    chips.push({ state, text });
  }
  return chips;
}

/** Sharing: while started, whether paired machines see this machine's agents follows the setting. */
export class CodingAgentSharing {
  private subscription: Subscription | null = null;

  constructor(
    private readonly deps: {
      shared$: Observable<boolean>;
      share(on: boolean): Promise<void>;
      log(message: string, error: unknown): void;
    },
  ) {}

  start(): void {
    if (this.subscription) return;
    this.subscription = this.deps.shared$.pipe(distinctUntilChanged()).subscribe((on) => this.send(on));
  }

  stop(): void {
    if (!this.subscription) return;
    this.subscription.unsubscribe();
    this.subscription = null;
    this.send(false);
  }

  private send(on: boolean): void {
    this.deps
      .share(on)
      .catch((e: unknown) => this.deps.log('[coding-agent] could not say whether the agents are shared:', e));
  }
}
