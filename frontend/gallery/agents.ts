// The agents' MCP block on the test page (opened with "?agents"): the agent programs answered by a
// fake whose installed and registered programs the test sets through `window.agents`.
import { ChangeDetectionStrategy, Component, provideZonelessChangeDetection, signal } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { AgentMcpSettings } from '../src/app/panels/agents/agent-mcp-settings';
import { AgentProgramResult, AgentProgramsPort } from '../src/app/ports/questions.port';
import { computeStyle } from '../src/app/workbench/style/style-math';

interface FakeAgents {
  installed: string[];
  registered: string[];
  /** Programs whose `mcp get` does not end. */
  silent: string[];
  ran: string[];
}

const agents: FakeAgents = { installed: [], registered: [], silent: [], ran: [] };
(window as unknown as { agents: FakeAgents }).agents = agents;

const port = {
  async run(program: string, args: readonly string[]): Promise<AgentProgramResult> {
    agents.ran.push([program, ...args].join(' '));
    await new Promise((resolve) => setTimeout(resolve, 50));
    if (!agents.installed.includes(program)) return { found: false, exitCode: null };
    if (args[1] === 'get') {
      if (agents.silent.includes(program)) return { found: true, exitCode: null };
      return { found: true, exitCode: agents.registered.includes(program) ? 0 : 1 };
    }
    if (args[1] === 'add') agents.registered.push(program);
    if (args[1] === 'remove') agents.registered = agents.registered.filter((p) => p !== program);
    return { found: true, exitCode: 0 };
  },
  starterPath: async () => '/opt/zelto/bin/zelto',
};

@Component({
  selector: 'app-gallery',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [AgentMcpSettings],
  template: `@if (shown()) { <app-agent-mcp-settings /> }<button type="button" id="show" (click)="show()">Show</button>`,
})
class AgentsGallery {
  readonly shown = signal(false);

  constructor() {
    const style = computeStyle({ config: {}, homeDir: '/', fileSrc: (p) => p });
    for (const [k, v] of Object.entries(style.root)) document.documentElement.style.setProperty(k, v);
  }

  show(): void {
    this.shown.set(true);
  }
}

bootstrapApplication(AgentsGallery, {
  providers: [provideZonelessChangeDetection(), { provide: AgentProgramsPort, useValue: port }],
}).catch((e: unknown) => console.error(e));
