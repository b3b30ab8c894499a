import { describe, expect, it } from 'vitest';
import { BehaviorSubject } from 'rxjs';
import type { ProcessDetails, ProcessTreeSnapshot } from '../../ports/hosts.port';
import type { Binding, SessionHandle } from '../../terminals/side-panel-session';
import { ProcessInfoCore } from './process-info.service';
import { buildProcessTree, filterProcessTree, formatBytes, formatRunTime, type ProcessNode } from './process-tree';

function proc(processId: number, parentProcessId: number | null, name: string): ProcessDetails {
  return {
    processId,
    parentProcessId,
    name,
    currentWorkingDirectory: null,
    status: 'Sleeping',
    runTimeSeconds: 1,
    memoryBytes: 100,
  };
}

function snapshot(descendants: ProcessDetails[], root = 1): ProcessTreeSnapshot {
  return { rootProcessId: root, rootProcess: proc(root, null, 'bash'), descendants };
}

/** The tree as "name(children...)" texts. */
function shape(nodes: readonly ProcessNode[]): string[] {
  return nodes.map((n) =>
    n.childProcessNodes.length === 0
      ? n.processDetails.name
      : `${n.processDetails.name}(${shape(n.childProcessNodes).join(' ')})`,
  );
}

describe('process texts', () => {
  it.each([
    [null, '-'],
    [0, '0 B'],
    [512, '512.0 B'],
    [1536, '1.50 KB'],
    [12_884_902, '12.3 MB'],
    [1024 ** 3 * 2.5, '2.50 GB'],
  ])('%s bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [undefined, '-'],
    [3725, '1h 2m 5s'],
    [120, '2m 0s'],
    [7.9, '7s'],
    [3600, '1h 0m 0s'],
  ])('%s seconds read %s', (seconds, text) => expect(formatRunTime(seconds)).toBe(text));
});

describe('the tree and its filter', () => {
  // bash(1) → make(20) → cc(120) → as(121); bash → sleep(30); 99's parent is not in the list
  const list = [
    proc(20, 1, 'make'),
    proc(120, 20, 'cc'),
    proc(121, 120, 'as'),
    proc(30, 1, 'sleep'),
    proc(98, 99, 'lost'),
  ];

  it('hangs children under their parents and leaves out those whose parent is unknown', () => {
    expect(shape(buildProcessTree(snapshot(list)))).toEqual(['make(cc(as))', 'sleep']);
  });

  it.each([
    ['12', ['make(cc(as))']],
    ['  CC ', ['make(cc(as))']],
    ['as', ['make(cc(as))']],
    ['sle', ['sleep']],
    ['', ['make(cc(as))', 'sleep']],
    ['nothing', []],
  ])('"%s" keeps the matches with their children and the parents leading to them', (filter, kept) => {
    expect(shape(filterProcessTree(buildProcessTree(snapshot(list)), filter))).toEqual(kept);
  });

  it('a parent kept for a matching child shows only the matching branch', () => {
    const wide = [proc(20, 1, 'make'), proc(21, 20, 'cc'), proc(22, 20, 'ld')];
    expect(shape(filterProcessTree(buildProcessTree(snapshot(wide)), 'ld'))).toEqual(['make(ld)']);
  });
});

describe('the process panel state', () => {
  function session(terminalId: string, trees: (ProcessTreeSnapshot | Error)[], ended: number[] = []) {
    const calls: string[] = [];
    const handle = {
      processTree: async () => {
        calls.push(terminalId);
        const next = trees.length > 1 ? trees.shift()! : trees[0]!;
        if (next instanceof Error) throw next;
        return next;
      },
      terminateProcess: async (pid: number) => {
        if (!ended.includes(pid)) throw new Error('processNotFound');
      },
    } as unknown as SessionHandle;
    const binding: Binding = {
      status: 'active',
      identity: { terminalId, sessionToken: 't' },
      mode: 'following',
      handle,
    };
    return { binding, calls };
  }

  function panel(first: Binding) {
    const bindings = new BehaviorSubject<Binding>(first);
    const ticks: (() => void)[] = [];
    let holds = 0;
    let releases = 0;
    const core = new ProcessInfoCore({
      binding: {
        boundSession$: bindings,
        get current() {
          return bindings.value;
        },
        hold: () => holds++,
        release: () => releases++,
      },
      setInterval: (run) => ticks.push(run),
      clearInterval: () => ticks.splice(0),
    });
    return { core, bindings, tick: () => ticks.forEach((t) => t()), counts: () => ({ holds, releases }) };
  }

  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('loads the bound terminal at once, follows a new binding, and keeps the last tree through a failed read', async () => {
    const first = snapshot([proc(20, 1, 'make')]);
    const a = session('TE-a', [first, new Error('gone')]);
    const { core, bindings, tick } = panel(a.binding);
    core.start();
    expect(core.loading()).toBe(true);
    await settle();
    expect(core.snapshot()).toBe(first);
    expect(core.loading()).toBe(false);

    tick();
    await settle();
    expect(core.hasError()).toBe(true);
    expect(core.snapshot()).toBe(first);

    const second = snapshot([proc(30, 1, 'sleep')]);
    const b = session('TE-b', [second]);
    bindings.next(b.binding);
    await settle();
    expect(core.snapshot()).toBe(second);
    expect(core.hasError()).toBe(false);

    bindings.next({
      status: 'closed',
      identity: b.binding.status === 'active' ? b.binding.identity : { terminalId: '', sessionToken: '' },
    });
    expect(core.snapshot()).toBeNull();
    tick();
    expect(a.calls.length + b.calls.length).toBe(3);
  });

  it('a failed end is reported for its terminal only, and a held panel lets go when it closes', async () => {
    const a = session('TE-a', [snapshot([proc(20, 1, 'make')])], [30]);
    const { core, bindings, counts } = panel(a.binding);
    core.start();
    await core.terminate(20);
    expect(core.terminateFailed()).toBe(20);
    expect(core.terminating().size).toBe(0);
    await core.terminate(30);
    expect(core.terminateFailed()).toBeNull();
    await core.terminate(20);
    bindings.next(session('TE-b', [snapshot([])]).binding);
    expect(core.terminateFailed()).toBeNull();

    bindings.next({ ...a.binding, mode: 'held' } as Binding);
    expect(core.held()).toBe(true);
    core.stop();
    expect(counts()).toEqual({ holds: 0, releases: 1 });
  });
});
