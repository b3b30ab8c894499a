import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { Commit } from '../git-model';
import { parseLog } from '../git-parsers';
import { logArgs } from '../git-reads';
import { graphColumnWidth, laneLayout, wipLayout, type LaneRow } from './graph-layout';
import { cellLines, changeCountText, conflictText, graphItems } from './graph-items';
import type { Worktree } from '../git-model';

const base = mkdtempSync(join(tmpdir(), 'zelto-graph-layout-'));
afterAll(() => rmSync(base, { recursive: true, force: true }));

// A repository built with the real git; every commit gets the next fixed time, so the date order
// of the log is the order the commits were made in.
function repository(name: string) {
  const dir = join(base, name);
  mkdirSync(dir);
  let clock = 1767225600;
  const env = {
    ...process.env,
    HOME: base,
    GIT_CONFIG_NOSYSTEM: '1',
    LC_ALL: 'C',
    GIT_AUTHOR_NAME: 'Ada Tester',
    GIT_AUTHOR_EMAIL: 'ada@example.test',
    GIT_COMMITTER_NAME: 'Ada Tester',
    GIT_COMMITTER_EMAIL: 'ada@example.test',
  };
  const git = (...args: string[]) => {
    clock += 60;
    const date = `${clock} +0000`;
    return execFileSync('git', args, {
      cwd: dir,
      encoding: 'utf8',
      env: { ...env, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date },
    });
  };
  git('init', '-q', '-b', 'main');
  const commit = (message: string) => {
    writeFileSync(join(dir, `${message.replace(/\W/g, '_')}.txt`), `${message}\n`);
    git('add', '.');
    git('commit', '-q', '-m', message);
  };
  const sha = (rev: string) => git('rev-parse', rev).trim();
  const log = (limit?: number): { commits: Commit[]; head: string } => ({
    commits: parseLog(git(...logArgs(true, limit))),
    head: sha('HEAD'),
  });
  return { dir, git, commit, sha, log };
}

const bySubject = (commits: Commit[], rows: LaneRow[]) =>
  new Map(commits.map((c, i) => [c.subject, rows[i]!] as const));

describe('lane layout over the real log', () => {
  it('keeps a linear history in lane 0 with one colour', () => {
    const r = repository('linear');
    for (const m of ['one', 'two', 'three', 'four']) r.commit(m);
    const { commits, head } = r.log();
    const rows = laneLayout(commits, head);
    expect(rows.map((x) => [x.lane, x.color, x.width])).toEqual([
      [0, 0, 1],
      [0, 0, 1],
      [0, 0, 1],
      [0, 0, 1],
    ]);
    // The head row starts the line; the root ends it.
    expect(rows[0]!.segments).toEqual([{ half: 'bottom', from: 0, to: 0, color: 0 }]);
    expect(rows[3]!.segments).toEqual([{ half: 'top', from: 0, to: 0, color: 0 }]);
  });

  it('opens a lane in a new colour for a merged branch and closes it at the parent', () => {
    const r = repository('merge');
    r.commit('base');
    r.git('switch', '-q', '-c', 'side');
    r.commit('on side');
    r.git('switch', '-q', 'main');
    r.commit('on main');
    r.git('merge', '-q', '--no-ff', '-m', 'merge side', 'side');
    const { commits, head } = r.log();
    expect(commits.map((c) => c.subject)).toEqual(['merge side', 'on main', 'on side', 'base']);
    const rows = bySubject(commits, laneLayout(commits, head));
    const merge = rows.get('merge side')!;
    expect([merge.lane, merge.color]).toEqual([0, 0]);
    expect(merge.segments).toContainEqual({ half: 'bottom', from: 0, to: 1, color: 1 });
    expect(rows.get('on main')!.segments).toContainEqual({ half: 'top', from: 1, to: 1, color: 1 });
    expect([rows.get('on side')!.lane, rows.get('on side')!.color]).toEqual([1, 1]);
    const root = rows.get('base')!;
    expect(root.lane).toBe(0);
    expect(root.segments).toEqual([
      { half: 'top', from: 0, to: 0, color: 0 },
      { half: 'top', from: 1, to: 0, color: 1 },
    ]);
    expect(root.width).toBe(2);
  });

  it('keeps the head in lane 0 when other branches are newer and draws them to its right', () => {
    const r = repository('newer');
    r.commit('a');
    r.commit('b');
    r.git('switch', '-q', '-c', 'feature');
    r.commit('c');
    r.commit('d');
    r.git('switch', '-q', 'main');
    const { commits, head } = r.log();
    expect(commits.map((c) => c.subject)).toEqual(['d', 'c', 'b', 'a']);
    const rows = laneLayout(commits, head);
    expect(rows.map((x) => [x.lane, x.color])).toEqual([
      [1, 1],
      [1, 1],
      [0, 0],
      [0, 0],
    ]);
    // Nothing is drawn in lane 0 above the head; the feature line joins it at the head's row.
    expect(rows[0]!.segments).toEqual([{ half: 'bottom', from: 1, to: 1, color: 1 }]);
    expect(rows[2]!.segments).toEqual([
      { half: 'top', from: 1, to: 0, color: 1 },
      { half: 'bottom', from: 0, to: 0, color: 0 },
    ]);
  });

  it('gives 13 concurrent lanes a column 12 lanes wide', () => {
    const r = repository('wide');
    r.commit('root');
    for (let i = 1; i <= 12; i++) {
      r.git('switch', '-q', '-c', `b${i}`, 'main');
      r.commit(`tip ${i}`);
    }
    r.git('switch', '-q', 'main');
    const { commits, head } = r.log();
    const rows = laneLayout(commits, head);
    const widest = Math.max(...rows.map((x) => x.width));
    expect(widest).toBe(13);
    expect(new Set(rows.slice(0, 12).map((x) => x.color)).size).toBe(12);
    expect(graphColumnWidth(widest)).toBe(graphColumnWidth(12));
    expect(graphColumnWidth(widest)).toBe(12 * 22 + 11);
    expect(graphColumnWidth(1)).toBe(3 * 22 + 11);
  });

  it('leaves no lane reserved when the head is not in the page', () => {
    const commits: Commit[] = [
      { sha: 'b', parents: ['a'], author: '', email: '', timestamp: 2, subject: 'b' },
      { sha: 'a', parents: [], author: '', email: '', timestamp: 1, subject: 'a' },
    ];
    expect(laneLayout(commits, 'elsewhere').map((x) => [x.lane, x.width])).toEqual([
      [0, 1],
      [0, 1],
    ]);
  });
});

describe('work-in-progress layout', () => {
  it('links the own row down to the head and places worktrees above their commits or at the top', () => {
    const r = repository('worktrees');
    for (const m of ['one', 'two', 'three', 'four']) r.commit(m);
    r.git('worktree', 'add', '-q', join(base, 'wt-old'), '-b', 'old', 'HEAD~3');
    r.git('worktree', 'add', '-q', join(base, 'wt-mid'), '-b', 'mid', 'HEAD~1');
    const { commits, head } = r.log(2);
    const rows = laneLayout(commits, head);
    const index = (sha: string) => {
      const i = commits.findIndex((c) => c.sha === sha);
      return i < 0 ? null : i;
    };
    const worktreeRows = [index(r.sha('old')), index(r.sha('mid'))];
    expect(worktreeRows).toEqual([null, 1]);
    const layout = wipLayout(rows, index(head), worktreeRows);

    expect(layout.own).toEqual({ lane: 0, through: [], passing: [], linked: true });
    expect(layout.inCommitRows[0]).toEqual([{ from: 0, to: 0, end: true }]);
    // The worktree whose head is not loaded sits at the top, beside the head link, unlinked.
    expect(layout.top).toEqual([{ worktree: 0, slot: { lane: 1, through: [], passing: [0], linked: false } }]);
    // The other sits above its commit, next to the line coming down into it, and links into it.
    expect(layout.above[1]).toEqual([
      { worktree: 1, slot: { lane: 1, through: [{ lane: 0, color: 0 }], passing: [], linked: true } },
    ]);
    expect(layout.inCommitRows[1]).toEqual([{ from: 1, to: 0, end: true }]);
    expect(layout.width).toBe(2);
  });

  it('takes the branch tip lane for a worktree on a fresh tip, and the next free lanes for more', () => {
    const rows: LaneRow[] = [
      { lane: 1, color: 1, segments: [{ half: 'bottom', from: 1, to: 1, color: 1 }], width: 2 },
      { lane: 0, color: 0, segments: [{ half: 'top', from: 1, to: 0, color: 1 }], width: 2 },
    ];
    const layout = wipLayout(rows, 1, [0, 0, null]);
    expect(layout.inCommitRows[0]).toEqual([
      { from: 0, to: 0, end: false },
      { from: 1, to: 1, end: true },
      { from: 2, to: 1, end: true },
    ]);
    expect(layout.above[0]!.map((p) => [p.slot.lane, p.slot.passing])).toEqual([
      [1, [0]],
      [2, [0, 1]],
    ]);
    expect(layout.top[0]!.slot.lane).toBe(1);
    expect(layout.width).toBe(3);
  });

  it('has no head link without a head row, and names a row that does not exist', () => {
    const rows = laneLayout([{ sha: 'a', parents: [], author: '', email: '', timestamp: 1, subject: 'a' }], null);
    const layout = wipLayout(rows, null, [null]);
    expect(layout.own).toEqual({ lane: 0, through: [], passing: [], linked: false });
    expect(layout.top[0]!.slot.lane).toBe(0);
    expect(layout.inCommitRows).toEqual([[]]);
    expect(() => wipLayout(rows, 3, [])).toThrow('No commit row 3 for a work in progress row');
    expect(() => wipLayout(rows, 0, [5])).toThrow('No commit row 5 for a work in progress row');
  });
});

describe('table rows', () => {
  const commits: Commit[] = [
    { sha: 'c2', parents: ['c1'], author: 'Ada', email: 'a@x', timestamp: 2, subject: 'two' },
    { sha: 'c1', parents: [], author: 'Ada', email: 'a@x', timestamp: 1, subject: 'one' },
  ];
  const worktree = (path: string, head: string | null, isCurrent = false): Worktree => ({
    path,
    head,
    branch: null,
    isMain: isCurrent,
    isCurrent,
    locked: false,
    prunable: false,
  });

  it('puts the own row, then worktrees outside the page, then each commit after the worktrees above it', () => {
    const { items, lanes } = graphItems({
      commits,
      rows: laneLayout(commits, 'c2'),
      headSha: 'c2',
      wipVisible: true,
      worktrees: [
        worktree('/r', 'c2', true),
        worktree('/r-old', 'gone'),
        worktree('/r-one', 'c1'),
        worktree('/r-clean', 'c1'),
      ],
      worktreeChanges: new Map([
        ['/r-old', 2],
        ['/r-one', 1],
        ['/r', 5],
      ]),
      labels: new Map(),
    });
    expect(items.map((i) => i.key)).toEqual(['wip', 'wip:/r-old', 'c2', 'wip:/r-one', 'c1']);
    expect(lanes).toBe(2);
  });

  it('words the counts and the conflicts of the own row', () => {
    expect([changeCountText(0), changeCountText(1), changeCountText(4)]).toEqual([
      ' nothing to commit ',
      '1 uncommitted change',
      '4 uncommitted changes',
    ]);
    expect(conflictText(1, 'merge', 'main')).toBe('1 file conflict was found when attempting to merge into main');
    expect(conflictText(2, 'merge', null)).toBe('2 file conflicts were found during the merge');
    expect(conflictText(3, 'cherry-pick', 'main')).toBe('3 file conflicts were found during the cherry pick');
  });
});

describe('graph cell lines', () => {
  it('draws within a lane straight and between lanes a cubic with control points half the span in', () => {
    const commit = { sha: 'm', parents: ['a', 'b'], author: '', email: '', timestamp: 0, subject: '' };
    const lines = cellLines({
      type: 'commit',
      key: 'm',
      commit,
      labels: [],
      row: {
        lane: 0,
        color: 0,
        width: 2,
        segments: [
          { half: 'top', from: 0, to: 0, color: 0 },
          { half: 'bottom', from: 0, to: 1, color: 1 },
        ],
      },
      links: [
        { from: 2, to: 2, end: false },
        { from: 1, to: 0, end: true },
      ],
    });
    expect(lines).toEqual([
      { d: 'M 57 0 L 57 28', color: null },
      { d: 'M 35 0 C 35 7 13 7 13 14', color: null },
      { d: 'M 13 0 L 13 14', color: 0 },
      { d: 'M 13 14 C 13 21 35 21 35 28', color: 1 },
    ]);
  });

  it("draws a slot's through lines and passing links across the row and its own link from the ring down", () => {
    const lines = cellLines({
      type: 'wip',
      key: 'wip',
      slot: { lane: 1, through: [{ lane: 0, color: 3 }], passing: [2], linked: true },
    });
    expect(lines).toEqual([
      { d: 'M 13 0 L 13 28', color: 3 },
      { d: 'M 57 0 L 57 28', color: null },
      { d: 'M 35 24 L 35 28', color: null },
    ]);
  });
});
