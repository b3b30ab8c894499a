import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ContextMenuItem } from '../../ground/context-menu';
import type { NotificationRecord } from '../../ground/notification-record';
import type { RunAnswerSet } from '../access/git-access';
import type { Branch, Commit, Worktree } from '../git-model';
import { emptyRefs } from '../git-model';
import { GitOperations } from '../operations/git-operations';
import { gitOk, newRepository, nodePlace, readPlace, tempFolder, type NodePlace } from '../testing/node-place';
import type { BranchChoiceData, BranchChoiceResult, PromptData } from './dialog-data';
import {
  GitActions,
  cleanSeparators,
  keptReason,
  unmergedMessage,
  worktreeProposal,
  type ActionsDeps,
} from './git-actions';

const answers = (): RunAnswerSet => ({
  answers: { credential: async () => null, prompt: async () => null, credentialRejected: () => undefined },
  refused: () => false,
  asked: () => false,
  rejectedFor: () => null,
});

interface Script {
  confirm?: (message: string) => boolean;
  choose?: (data: BranchChoiceData) => BranchChoiceResult | undefined;
}

function actionsFor(place: NodePlace, script: Script = {}, extra: Partial<ActionsDeps> = {}) {
  const asked: string[] = [];
  const prompts: { title: string; data: PromptData }[] = [];
  const choices: BranchChoiceData[] = [];
  const menus: ContextMenuItem[][] = [];
  const notices: NotificationRecord[] = [];
  const ops = new GitOperations({
    here: () => place,
    shownKey: () => place.key,
    refresh: async () => void (await readPlace(place)),
    forRun: answers,
    openAccess: () => undefined,
    machineName: (h) => h,
    notify: (n) => void notices.push(n),
    redact: (t) => t,
  });
  const deps: ActionsDeps = {
    repo: {
      key: () => place.key,
      root: () => place.root,
      head: () => place.head,
      refs: () => place.refs,
      remotes: () => place.remotes,
      worktrees: () => [],
      stashes: () => [],
      commits: () => [],
      refresh: async () => undefined,
      loadCommitMessage: async () => 'm',
    },
    ops,
    view: {
      pullMode: () => 'merge',
      setPullMode: () => undefined,
      hiddenColumns: () => new Set(),
      toggleColumn: () => undefined,
      revealCommit: () => undefined,
      newBranchAt: Object.assign(() => null, { set: () => undefined }),
      clearMarks: () => undefined,
      openDiff: () => undefined,
    },
    tiles: { terminalIn: async () => null, refresh: async () => undefined },
    menu: { openAtPoint: (_at, { items }) => void menus.push([...items]) },
    dialogs: {
      confirm: async (message) => {
        asked.push(message);
        return script.confirm?.(message) ?? true;
      },
      prompt: async (title, data) => {
        prompts.push({ title, data });
        return undefined;
      },
      chooseBranches: async (data) => {
        choices.push(data);
        return script.choose?.(data);
      },
    },
    copy: async () => undefined,
    openPath: async () => undefined,
    pickFolder: async () => null,
    showTerminal: async () => undefined,
    openTabAt: async () => undefined,
    bound: () => null,
    workingPlace: () => place,
    openAccess: () => undefined,
    withConflictMarkers: async () => [],
    notify: (n) => void notices.push(n),
    logError: () => undefined,
    ...extra,
  };
  return { actions: new GitActions(deps), asked, prompts, choices, menus, notices };
}

let tmp: ReturnType<typeof tempFolder>;
beforeEach(() => (tmp = tempFolder()));
afterEach(() => tmp.remove());

const branches = async (root: string) =>
  (await gitOk(root, 'branch', '--format=%(refname:short)')).split('\n').filter(Boolean);
const remoteBranches = async (bare: string) =>
  (await gitOk(bare, 'branch', '--format=%(refname:short)')).split('\n').filter(Boolean);

/** main with "feature" merged, "topic" with a commit of its own, both pushed to a bare origin with upstreams. */
async function withOrigin() {
  const origin = join(tmp.path, 'origin.git');
  await gitOk(tmp.path, 'init', '-q', '--bare', '-b', 'main', origin);
  const root = await newRepository(tmp.path);
  await gitOk(root, 'remote', 'add', 'origin', origin);
  await gitOk(root, 'branch', 'feature');
  await gitOk(root, 'switch', '-q', '-c', 'topic');
  await gitOk(root, 'commit', '-q', '--allow-empty', '-m', 'topic work');
  await gitOk(root, 'switch', '-q', 'main');
  await gitOk(root, 'push', '-q', '-u', 'origin', 'main', 'feature', 'topic');
  return { root, origin, place: await readPlace(nodePlace(root)) };
}

describe('git actions: deleting branches', () => {
  it('offers the checked-out and default branches only with their kept reasons', async () => {
    const { place } = await withOrigin();
    await gitOk(place.root, 'switch', '-q', 'feature');
    await readPlace(place);
    // a choice that brings the kept ones back anyway deletes only the others
    const { actions, choices } = actionsFor(place, {
      choose: (data) => ({ names: data.items.map((i) => i.name), alsoRemote: false }),
    });
    await actions.deleteBranches(['main', 'feature', 'topic']);
    expect(choices[0]!.items.map((i) => [i.name, i.keptReason])).toEqual([
      ['main', 'default branch'],
      ['feature', 'checked out'],
      ['topic', null],
    ]);
    expect(choices[0]!.items[2]!.detail).toBe('0 d');
    expect(await branches(place.root)).toEqual(['feature', 'main']);
  });

  it('"No" at the unmerged question deletes only the merged; the remote branch of a kept branch stays', async () => {
    const { root, origin, place } = await withOrigin();
    let offered: string[][] = [];
    const { actions, asked } = actionsFor(place, {
      confirm: () => false,
      choose: (data) => {
        offered = [['feature', 'topic'], ['topic'], []].map((chosen) => data.remoteOption!.remoteBranchesFor(chosen));
        return { names: data.items.map((i) => i.name), alsoRemote: true };
      },
    });
    await actions.deleteBranches(['feature', 'topic']);
    expect(offered).toEqual([['origin/feature', 'origin/topic'], ['origin/topic'], []]);
    expect(asked).toEqual([unmergedMessage(['topic'], 'main', 'Delete them anyway? Otherwise only the others go.')]);
    expect(await branches(root)).toEqual(['main', 'topic']);
    expect(await remoteBranches(origin)).toEqual(['main', 'topic']);
  });

  it('a remote branch goes only when its local branch really went', async () => {
    const { root, origin, place } = await withOrigin();
    const { actions } = actionsFor(place, {
      choose: (data) => ({ names: data.items.map((i) => i.name), alsoRemote: true }),
    });
    // "feature" gets checked out in a worktree behind the view's back: git keeps it, so its remote branch stays
    await gitOk(root, 'worktree', 'add', '-q', join(tmp.path, 'wt'), 'feature');
    await actions.deleteBranches(['feature', 'topic']);
    expect(await branches(root)).toEqual(['feature', 'main']);
    expect(await remoteBranches(origin)).toEqual(['feature', 'main']);
  });
});

describe('git actions: pushing', () => {
  it('a branch without upstream in a repository without remotes asks for a remote instead', async () => {
    const root = await newRepository(tmp.path);
    const place = await readPlace(nodePlace(root));
    const { actions, prompts } = actionsFor(place);
    await actions.pushCurrentBranch();
    expect(prompts.map((p) => [p.title, p.data.fields.map((f) => [f.label, f.value])])).toEqual([
      [
        'Add a remote',
        [
          ['Name', 'origin'],
          ['URL', ''],
        ],
      ],
    ]);
    expect(place.calls).toEqual([]);
  });
});

describe('git actions: files', () => {
  it('opens a file from the root; the refusal of a program becomes "Open file failed"', async () => {
    const opened: string[] = [];
    const refusal = { code: 'io', message: 'Not allowed to open /r/run.sh: it is a program' };
    const { actions, notices } = actionsFor(
      nodePlace('/r'),
      {},
      {
        openPath: async (path) => {
          opened.push(path);
          throw refusal;
        },
      },
    );
    await actions.openFile('run.sh');
    expect(opened).toEqual(['/r/run.sh']);
    expect(notices).toEqual([{ header: 'Open file failed', body: refusal.message, type: 'error', source: 'git' }]);
  });

  it('"Mark resolved" asks first when files still hold markers, and marks nothing on no', async () => {
    const root = await newRepository(tmp.path);
    const place = nodePlace(root);
    const { actions, asked } = actionsFor(
      place,
      { confirm: () => false },
      { withConflictMarkers: async (_k, paths) => [...paths] },
    );
    await actions.markResolved(['a.txt', 'b.txt']);
    expect(asked).toEqual(['2 files still contain conflict markers. Mark them resolved anyway?']);
    expect(place.calls).toEqual([]);
  });
});

describe('git actions: menus', () => {
  const commit: Commit = { sha: 'a'.repeat(40), parents: [], author: '', email: '', timestamp: 0, subject: '' };
  const branch: Branch = {
    name: 'main',
    sha: commit.sha,
    upstream: null,
    ahead: 0,
    behind: 0,
    upstreamGone: false,
    lastCommitAt: 0,
    tipIsMerge: false,
  };
  const worktree: Worktree = {
    path: '/r',
    head: commit.sha,
    branch: 'main',
    isMain: true,
    isCurrent: true,
    locked: false,
    prunable: false,
  };
  const event = () => ({ preventDefault() {}, stopPropagation() {}, clientX: 1, clientY: 1 }) as unknown as MouseEvent;

  it('never has a separator at an end or two in a row when the optional parts are absent', async () => {
    const place = nodePlace('/r');
    place.refs = { ...emptyRefs(), branches: [branch] };
    place.head = { sha: commit.sha, branch: 'main' };
    const { actions, menus } = actionsFor(place);
    actions.openCommitMenu(event(), commit);
    actions.openBranchMenu(event(), branch);
    actions.openRemoteBranchMenu(event(), {
      name: 'o/x',
      remote: 'o',
      shortName: 'x',
      sha: commit.sha,
      lastCommitAt: 0,
    });
    actions.openRemoteMenu(event(), { name: 'o', url: '' });
    actions.openTagMenu(event(), { name: 't', sha: commit.sha });
    actions.openStashMenu(event(), { index: 0, ref: 'stash@{0}', sha: 's', message: 'm', timestamp: 0 });
    await actions.openWorktreeMenu(event(), worktree);
    for (const group of ['conflicted', 'staged', 'unstaged'] as const)
      actions.openWipFileMenu(event(), { path: 'f', status: 'M', isDirectory: false }, group);
    actions.openCommitFileMenu(event(), { path: 'f', status: 'D', isDirectory: false }, commit.sha);
    actions.openBranchesMenu(event(), ['a', 'b']);
    actions.openRemoteBranchesMenu(event(), ['o/a']);
    actions.openColumnMenu(event());
    actions.openPullMenu(event());
    expect(menus.length).toBe(15);
    for (const items of menus) {
      const kinds = items.map((i) => i.type ?? 'item');
      expect(kinds[0]).not.toBe('separator');
      expect(kinds[kinds.length - 1]).not.toBe('separator');
      expect(kinds.join(',')).not.toContain('separator,separator');
    }
    const labels = (n: number) => menus[n]!.map((i) => ('label' in i ? i.label : '—'));
    // the tag menu without remotes, and the head commit's menu without reset items
    expect(labels(4)).toEqual([
      'Checkout the commit at t',
      'Create branch here',
      '—',
      'Delete t locally',
      '—',
      'Copy tag name',
    ]);
    expect(labels(0)).toEqual([
      'Checkout this commit',
      '—',
      'Create branch here',
      'Create worktree here…',
      'Create tag here',
      '—',
      'Cherry pick commit',
      'Revert commit',
      '—',
      'Copy commit sha',
      'Copy commit message',
    ]);
    expect(labels(6)).toEqual(['Go to worktree', 'Copy worktree path']);
  });

  it('cleans separators and names the rules of proposals and kept reasons', () => {
    const s: ContextMenuItem = { type: 'separator' };
    const a: ContextMenuItem = { label: 'a' };
    expect(cleanSeparators([s, a, s, s, a, s])).toEqual([a, s, a]);
    expect(worktreeProposal('/home/u/zelto', 'fix/a b\\c')).toBe('../zelto-fix-a-b-c');
    expect(
      keptReason({ ...branch, name: 'x', worktree: '/w/zelto-x' }, { sha: null, branch: 'main' }, emptyRefs()),
    ).toBe('in worktree zelto-x');
    expect(
      keptReason({ ...branch, name: 'trunk' }, { sha: null, branch: 'main' }, { defaultBranches: ['trunk'] }),
    ).toBe('default branch');
  });
});
