import { describe, expect, it } from 'vitest';
import type { AgentProgramResult } from '../../ports/questions.port';
import { AgentMcpSetup } from './agent-mcp-setup';

type Reply = AgentProgramResult | Error | Promise<AgentProgramResult>;

/** Programs answering by "program args…"; anything unlisted is not found. */
function setup(replies: Record<string, Reply | (() => Reply)>) {
  const ran: string[] = [];
  const setupService = new AgentMcpSetup({
    run: async (program, args) => {
      const line = [program, ...args].join(' ');
      ran.push(line);
      const r = replies[line];
      const reply = typeof r === 'function' ? r() : r;
      if (reply === undefined) return { found: false, exitCode: null };
      if (reply instanceof Error) throw reply;
      return reply;
    },
    starterPath: async () => '/opt/zelto/bin/zelto',
  });
  return { service: setupService, ran };
}

const exit = (exitCode: number | null): AgentProgramResult => ({ found: true, exitCode });
const summary = (s: AgentMcpSetup) => s.current.map((e) => [e.name, e.added, e.busy, e.failure]);

describe('refreshing the MCP entries', () => {
  it('lists found agents with added from the exit code, and none when no program is there', async () => {
    const { service } = setup({ 'claude mcp get zelto': exit(0), 'codex mcp get zelto': exit(null) });
    await service.refresh();
    expect(summary(service)).toEqual([
      ['Claude Code', true, false, null],
      ['Codex', 'unknown', false, 'Codex did not answer.'],
    ]);

    const none = setup({ 'claude mcp get zelto': new Error('spawn failed') });
    await none.service.refresh();
    expect(none.service.current).toEqual([]);
  });

  it('keeps only the newest result and leaves a busy entry alone', async () => {
    let first: (r: AgentProgramResult) => void = () => {};
    let calls = 0;
    const { service } = setup({
      'claude mcp get zelto': () => (++calls === 1 ? new Promise((resolve) => (first = resolve)) : exit(1)),
    });
    const older = service.refresh();
    await service.refresh();
    first(exit(0));
    await older;
    expect(summary(service)).toEqual([['Claude Code', false, false, null]]);
  });

  it('keeps an entry that is being changed as it is', async () => {
    let release: (r: AgentProgramResult) => void = () => {};
    const { service } = setup({
      'codex mcp get zelto': exit(1),
      'codex mcp add zelto -- /opt/zelto/bin/zelto mcp': () => new Promise((resolve) => (release = resolve)),
    });
    await service.refresh();
    const change = service.change(service.current[0], true);
    await service.refresh();
    expect(summary(service)).toEqual([['Codex', false, true, null]]);
    release(exit(0));
    await change;
    expect(summary(service)).toEqual([['Codex', false, false, 'Could not add Zelto to Codex.']]);
  });
});

describe('changing a registration', () => {
  it('adds with the starter path and reads the result back', async () => {
    let registered = false;
    const { service, ran } = setup({
      'claude mcp get zelto': () => exit(registered ? 0 : 1),
      'claude mcp add --scope user zelto -- /opt/zelto/bin/zelto mcp': () => ((registered = true), exit(0)),
    });
    await service.refresh();
    const change = service.change(service.current[0], true);
    expect(summary(service)).toEqual([['Claude Code', false, true, null]]);
    await change;
    expect(summary(service)).toEqual([['Claude Code', true, false, null]]);
    expect(ran).toContain('claude mcp add --scope user zelto -- /opt/zelto/bin/zelto mcp');
  });

  it.each<[string, boolean, Record<string, Reply>, [unknown, string]]>([
    [
      'a removal that did not take',
      false,
      { 'codex mcp remove zelto': exit(1) },
      [true, 'Could not remove Zelto from Codex.'],
    ],
    [
      'an add that failed outright',
      true,
      { 'codex mcp add zelto -- /opt/zelto/bin/zelto mcp': new Error('x') },
      [true, 'Could not add Zelto to Codex.'],
    ],
    [
      'a program that stopped answering',
      false,
      { 'codex mcp remove zelto': exit(0), 'codex mcp get zelto#2': exit(null) },
      ['unknown', 'Codex did not answer.'],
    ],
  ])('reports %s', async (_what, on, replies, [added, failure]) => {
    let gets = 0;
    const { service } = setup({
      ...replies,
      'codex mcp get zelto': () =>
        ++gets === 1 ? exit(0) : ((replies['codex mcp get zelto#2'] as AgentProgramResult | undefined) ?? exit(0)),
    });
    await service.refresh();
    await service.change(service.current[0], on);
    expect(summary(service)).toEqual([['Codex', added, false, failure]]);
  });
});
