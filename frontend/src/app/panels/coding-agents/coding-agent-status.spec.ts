import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import type { ProgramStatusMessage, ProgramStatusRecord } from '../../ports/hosts.port';
import type { NotificationRecord } from '../../ground/notification-record';
import {
  Attention,
  CodingAgentSharing,
  CodingAgentStatus,
  FACE_KEY,
  elapsedText,
  recordLabel,
  stateChips,
  type ActiveAgent,
} from './coding-agent-status';

type Report = Partial<ProgramStatusRecord> & Pick<ProgramStatusRecord, 'state'>;

function status(
  terminalId: string,
  report: Report | null,
  options: { quiet?: boolean; running?: boolean; others?: Report[]; host?: string } = {},
): ProgramStatusMessage {
  const records = [
    ...(report ? [{ id: '', app: 'claude', ...report }] : []),
    ...(options.others ?? []).map((r, i) => ({ id: `sub${i}`, ...r })),
  ];
  return {
    terminalId,
    host: options.host ?? null,
    records: records as ProgramStatusRecord[],
    running: options.running ?? true,
    quiet: options.quiet ?? false,
  };
}

function agents() {
  const statuses = new Subject<ReadonlyMap<string, ProgramStatusMessage>>();
  const places = new Subject<void>();
  const faces: string[] = [];
  const notified: NotificationRecord[] = [];
  let now = 1000;
  const titles = new Map<string, string>([['TE-1', 'build']]);
  // only the terminals open in this window have a tab
  const openHere = new Set(['TE-1', 'TE-2', 'TE-3', 'TE-4', 'TE-far']);
  const machines = new Map<string, string>([['M-laptop', 'laptop']]);
  const service = new CodingAgentStatus({
    statuses$: statuses,
    placeOf: (id) => ({
      placement: openHere.has(id) ? { tab: { title: `tab of ${id}` } } : {},
      cwd: '/w',
      title: titles.get(id) ?? 'bash',
    }),
    machineName: (host) => machines.get(host) ?? 'the other machine',
    placeChanges$: places,
    indicators: {
      register: (id, key, look, priority) => faces.push(`${key} ${id} ${look.mood} ${priority}`),
      unregister: (id, key) => faces.push(`${key} ${id} off`),
    },
    notify: (r) => notified.push(r),
    now: () => now,
  });
  let list: readonly ActiveAgent[] = [];
  let attention: Attention = null;
  service.activeAgents.subscribe((l) => (list = l));
  service.attention.subscribe((a) => (attention = a));
  service.start();
  const publish = (...all: ProgramStatusMessage[]) => statuses.next(new Map(all.map((s) => [s.terminalId, s])));
  return {
    service,
    publish,
    faces,
    notified,
    list: () => list,
    attention: () => attention,
    places,
    titles,
    machines,
    advance: (ms: number) => (now += ms),
  };
}

describe('coding agents from program-status reports', () => {
  it('a blocked Claude (any case) with a question: label, face, warning attention and "Agent needs you"', () => {
    const a = agents();
    a.publish(status('TE-1', { state: 'blocked', blockedOn: 'question', app: 'Claude' }));
    expect(a.list().map((x) => [x.name, recordLabel(x.report), x.task])).toEqual([
      ['Claude Code', 'Has a question', 'build'],
    ]);
    expect(a.faces).toEqual([`${FACE_KEY} TE-1 asking 75`]);
    expect(a.attention()).toBe('blocked');
    expect(a.notified).toMatchObject([
      {
        header: 'Agent needs you',
        body: 'Claude Code in tab of TE-1',
        type: 'warning',
        event: { source: 'coding_agents', id: 'question' },
      },
    ]);
  });

  it('a quiet republication does not notify; working → done resets since and notifies once', () => {
    const a = agents();
    a.publish(status('TE-1', { state: 'working' }));
    const started = a.list()[0]!.since;
    a.advance(5000);
    a.publish(status('TE-1', { state: 'working', progress: 40 }, { quiet: true }));
    expect(a.list()[0]!.since).toBe(started);
    a.publish(status('TE-1', { state: 'done' }));
    expect(a.list()[0]!.since).toBe(started + 5000);
    a.publish(status('TE-1', { state: 'error' }, { quiet: true }));
    expect(a.notified.map((n) => n.header)).toEqual(['Agent is done']);
  });

  it.each([
    ['an unknown program', status('TE-1', { state: 'blocked', app: 'vim' })],
    ['no record with the empty id', status('TE-1', null, { others: [{ state: 'error', app: 'claude' }] })],
    ['nothing running', status('TE-1', { state: 'blocked' }, { running: false })],
  ])('%s is no agent', (_what, report) => {
    const a = agents();
    a.publish(report);
    expect(a.list()).toEqual([]);
    expect(a.faces).toEqual([]);
    expect(a.notified).toEqual([]);
  });

  it('error beats blocked for the attention; an agent that goes away loses its face', () => {
    const a = agents();
    a.publish(status('TE-1', { state: 'blocked' }), status('TE-2', { state: 'error', app: 'codex' }));
    expect(a.attention()).toBe('error');
    a.publish(status('TE-1', { state: 'blocked' }, { quiet: true }));
    expect(a.attention()).toBe('blocked');
    expect(a.faces.at(-1)).toBe(`${FACE_KEY} TE-2 off`);
    a.service.stop();
    expect(a.faces.at(-1)).toBe(`${FACE_KEY} TE-1 off`);
    expect(a.list()).toEqual([]);
  });

  it('the body names the other machine; other records come highest priority first; a new title is the task', () => {
    const a = agents();
    a.publish(
      status(
        'TE-far',
        { state: 'done', app: 'CODEX' },
        { host: 'M-laptop', others: [{ state: 'idle' }, { state: 'error' }, { state: 'working' }] },
      ),
    );
    expect(a.notified[0]?.body).toBe('Codex on laptop in tab of TE-far');
    expect(a.list()[0]!.others.map((r) => r.state)).toEqual(['error', 'working', 'idle']);
    a.titles.set('TE-far', 'tests');
    a.places.next();
    expect(a.list()[0]!.task).toBe('tests');
  });

  it("the machine comes from the status's host, also for a terminal without a pane here, and follows its name", () => {
    const a = agents();
    a.publish(status('TE-1', { state: 'working' }), status('TE-elsewhere', { state: 'blocked' }, { host: 'M-laptop' }));
    const placements = () => Object.fromEntries(a.list().map((x) => [x.terminalId, x.placement]));
    expect(placements()).toEqual({ 'TE-1': { tab: { title: 'tab of TE-1' } }, 'TE-elsewhere': { machine: 'laptop' } });
    expect(a.notified.find((n) => n.terminalId === 'TE-elsewhere')?.body).toBe('Claude Code on laptop');
    a.machines.set('M-laptop', 'work laptop');
    a.places.next();
    expect(placements()['TE-elsewhere']).toEqual({ machine: 'work laptop' });
  });

  it('three working and one idle give "3 working" and "1 idle"; the counted texts', () => {
    const a = agents();
    a.publish(
      ...['TE-1', 'TE-2', 'TE-3'].map((id) => status(id, { state: 'working' })),
      status('TE-4', { state: 'idle' }),
    );
    expect(stateChips(a.list()).map((c) => c.text)).toEqual(['3 working', '1 idle']);
    a.publish(
      status('TE-1', { state: 'blocked' }),
      status('TE-2', { state: 'blocked' }),
      status('TE-3', { state: 'error' }),
    );
    expect(stateChips(a.list()).map((c) => c.text)).toEqual(['2 need you', '1 error']);
  });
});

describe('elapsed time and sharing', () => {
  it.each([
    [59_999, '59s'],
    [61_000, '1m 01s'],
    [3_599_000, '59m 59s'],
    [3_660_000, '1h 01m'],
  ])('%d ms read %s', (ms, text) => {
    expect(elapsedText(0, ms)).toBe(text);
  });

  it('follows the setting while started, says off when stopped, and logs a failure', async () => {
    const shared = new Subject<boolean>();
    const sent: boolean[] = [];
    const logged: string[] = [];
    const sharing = new CodingAgentSharing({
      shared$: shared,
      share: async (on) => {
        sent.push(on);
        if (sent.length === 3) throw new Error('no host');
      },
      log: (m) => logged.push(m),
    });
    sharing.start();
    shared.next(true);
    shared.next(true);
    shared.next(false);
    sharing.stop();
    shared.next(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([true, false, false]);
    expect(logged).toEqual(['[coding-agent] could not say whether the agents are shared:']);
  });
});
