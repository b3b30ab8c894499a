// Registers Zelto as an MCP server in the coding agents that can take one, by running the agents'
// own command lines. Only the newest refresh's result is kept; an entry being changed stays as it is.
import { BehaviorSubject, Observable } from 'rxjs';
import type { AgentProgramResult } from '../../ports/questions.port.js';

export interface McpRegistration {
  program: string;
  /** Put between "add" and the server name, such as "--scope" "user". */
  extraArgs: readonly string[];
}

export interface McpAgent {
  name: string;
  registration: McpRegistration;
}

/** The agents with an MCP registration. */
export const MCP_AGENTS: readonly McpAgent[] = [
  { name: 'Claude Code', registration: { program: 'claude', extraArgs: ['--scope', 'user'] } },
  { name: 'Codex', registration: { program: 'codex', extraArgs: [] } },
];

export const MCP_SERVER_NAME = 'zelto';

export function getArgs(): string[] {
  return ['mcp', 'get', MCP_SERVER_NAME];
}

export function removeArgs(): string[] {
  return ['mcp', 'remove', MCP_SERVER_NAME];
}

export function addArgs(registration: McpRegistration, starterPath: string): string[] {
  return ['mcp', 'add', ...registration.extraArgs, MCP_SERVER_NAME, '--', starterPath, 'mcp'];
}

export type Added = boolean | 'unknown';

export interface McpEntry {
  name: string;
  registration: McpRegistration;
  added: Added;
  busy: boolean;
  failure: string | null;
}

export interface AgentMcpSetupDeps {
  run(program: string, args: readonly string[]): Promise<AgentProgramResult>;
  starterPath(): Promise<string>;
  agents?: readonly McpAgent[];
}

function addedOf(exitCode: number | null): Added {
  return exitCode === null ? 'unknown' : exitCode === 0;
}

function noAnswer(name: string): string {
  return `${name} did not answer.`;
}

export class AgentMcpSetup {
  private readonly list = new BehaviorSubject<readonly McpEntry[]>([]);
  private refreshes = 0;

  readonly entries: Observable<readonly McpEntry[]> = this.list.asObservable();

  constructor(private readonly deps: AgentMcpSetupDeps) {}

  get current(): readonly McpEntry[] {
    return this.list.value;
  }

  async refresh(): Promise<void> {
    const mine = ++this.refreshes;
    const found = await Promise.all(
      (this.deps.agents ?? MCP_AGENTS).map(async (agent): Promise<McpEntry | null> => {
        let result: AgentProgramResult;
        try {
          result = await this.deps.run(agent.registration.program, getArgs());
        } catch {
          return null;
        }
        if (!result.found) return null;
        const added = addedOf(result.exitCode);
        return { ...agent, added, busy: false, failure: added === 'unknown' ? noAnswer(agent.name) : null };
      }),
    );
    if (mine !== this.refreshes) return;
    const busy = this.list.value.filter((e) => e.busy);
    this.list.next(found.filter((e): e is McpEntry => e !== null).map((e) => busy.find((b) => b.name === e.name) ?? e));
  }

  async change(entry: McpEntry, on: boolean): Promise<void> {
    this.patch(entry.name, { busy: true, failure: null });
    const refused = on ? `Could not add Zelto to ${entry.name}.` : `Could not remove Zelto from ${entry.name}.`;
    let added: Added;
    let failure: string | null;
    try {
      const { program } = entry.registration;
      const args = on ? addArgs(entry.registration, await this.deps.starterPath()) : removeArgs();
      await this.deps.run(program, args);
      added = addedOf((await this.deps.run(program, getArgs())).exitCode);
      failure = added === on ? null : added === 'unknown' ? noAnswer(entry.name) : refused;
    } catch {
      added = this.list.value.find((e) => e.name === entry.name)?.added ?? entry.added;
      failure = refused;
    }
    this.patch(entry.name, { busy: false, added, failure });
  }

  private patch(name: string, change: Partial<McpEntry>): void {
    this.list.next(this.list.value.map((e) => (e.name === name ? { ...e, ...change } : e)));
  }
}
