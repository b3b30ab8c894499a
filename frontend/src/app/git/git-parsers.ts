// Parsers of git's machine output. Every parser takes output of any shape and keeps what it can
// read; none throws.
import type {
  Branch,
  ChangeSummary,
  Commit,
  CommitDetail,
  ConflictStages,
  EntryStatus,
  GitErrorKind,
  GitStatus,
  Refs,
  Stash,
  StatusEntry,
  StoppedOperation,
  Tag,
  Worktree,
  RefLabel,
  Head,
  OperationKind,
} from './git-model.js';
import { emptyRefs, emptyStatus } from './git-model.js';
import { samePath } from './git-helpers.js';

const US = '\x1f';
const RS = '\x1e';
const CONFLICT_CODES = new Set(['DD', 'AU', 'UD', 'UA', 'DU', 'AA', 'UU']);

/** The output up to and including its last `separator`; all of it when it was not truncated. */
export function cutAtLast(text: string, separator: string, truncated: boolean): string {
  if (!truncated) return text;
  const at = text.lastIndexOf(separator);
  return at < 0 ? '' : text.slice(0, at + separator.length);
}

function letter(c: string): EntryStatus {
  return c === 'A' || c === 'D' || c === 'R' || c === 'C' ? c : 'M';
}

/** `status --porcelain=v1 -z`. */
export function parseStatus(output: string): GitStatus {
  const status = emptyStatus();
  const parts = output.split('\0');
  for (let i = 0; i < parts.length; i++) {
    const entry = parts[i];
    if (entry.length < 4) continue;
    const x = entry[0];
    const y = entry[1];
    const path = entry.slice(3);
    let oldPath: string | undefined;
    if (x === 'R' || x === 'C' || y === 'R' || y === 'C') {
      oldPath = parts[i + 1];
      i++;
    }
    const xy = x + y;
    if (xy === '??') {
      const isDirectory = path.endsWith('/');
      status.untracked.push({ path: isDirectory ? path.slice(0, -1) : path, status: '?', isDirectory });
      continue;
    }
    if (CONFLICT_CODES.has(xy)) {
      status.conflicted.push({ path, status: 'U', isDirectory: false });
      continue;
    }
    const make = (c: string): StatusEntry => {
      const s = letter(c);
      const e: StatusEntry = { path, status: s, isDirectory: false };
      if ((s === 'R' || s === 'C') && oldPath !== undefined) e.oldPath = oldPath;
      return e;
    };
    if (x !== ' ' && x !== '?') status.staged.push(make(x));
    if (y !== ' ' && y !== '?') status.unstaged.push(make(y));
  }
  return status;
}

function count(track: string, word: string): number {
  const m = new RegExp(`${word} (\\d+)`).exec(track);
  return m ? Number(m[1]) : 0;
}

function seconds(text: string | undefined): number {
  const n = Number(text);
  return text !== undefined && text.trim() !== '' && Number.isFinite(n) ? n : 0;
}

/** `for-each-ref` with the eight fields separated by U+001F. */
export function parseRefs(output: string): Refs {
  const refs = emptyRefs();
  for (const line of output.split('\n')) {
    if (!line) continue;
    const [refname = '', object = '', peeled = '', upstream = '', track = '', date, symref = '', parents] =
      line.split(US);
    if (refname.startsWith('refs/heads/')) {
      const b: Branch = {
        name: refname.slice('refs/heads/'.length),
        sha: object,
        upstream: upstream || null,
        ahead: count(track, 'ahead'),
        behind: count(track, 'behind'),
        upstreamGone: track === 'gone',
        lastCommitAt: seconds(date),
        tipIsMerge: seconds(parents) > 1,
      };
      refs.branches.push(b);
    } else if (refname.startsWith('refs/remotes/')) {
      const rest = refname.slice('refs/remotes/'.length);
      const slash = rest.indexOf('/');
      if (slash < 0) continue;
      const remote = rest.slice(0, slash);
      if (rest.endsWith('/HEAD')) {
        const prefix = `refs/remotes/${remote}/`;
        if (symref.startsWith(prefix)) refs.defaultBranches.push(symref.slice(prefix.length));
        continue;
      }
      refs.remoteBranches.push({
        name: rest,
        remote,
        shortName: rest.slice(slash + 1),
        sha: object,
        lastCommitAt: seconds(date),
      });
    } else if (refname.startsWith('refs/tags/')) {
      const tag: Tag = { name: refname.slice('refs/tags/'.length), sha: peeled || object };
      refs.tags.push(tag);
    }
  }
  return refs;
}

/** `stash list --format=%H%x1f%gd%x1f%at%x1f%gs`. */
export function parseStashes(output: string): Stash[] {
  const stashes: Stash[] = [];
  for (const line of output.split('\n')) {
    if (!line) continue;
    const [sha = '', ref = '', time, ...message] = line.split(US);
    const m = /\{(\d+)\}/.exec(ref);
    stashes.push({
      index: m ? Number(m[1]) : stashes.length,
      ref,
      sha,
      message: message.join(US),
      timestamp: seconds(time),
    });
  }
  return stashes;
}

/** Log records separated by U+001E, fields by U+001F. */
export function parseLog(output: string): Commit[] {
  const commits: Commit[] = [];
  for (const raw of output.split(RS)) {
    const record = raw.replace(/^\n+/, '');
    if (!record) continue;
    const [sha = '', parents = '', author = '', email = '', time, ...subject] = record.split(US);
    if (!sha) continue;
    commits.push({
      sha,
      parents: parents.split(' ').filter((p) => p !== ''),
      author,
      email,
      timestamp: seconds(time),
      subject: subject.join(US),
    });
  }
  return commits;
}

/** `worktree list --porcelain -z`; `root` marks the current one. */
export function parseWorktrees(output: string, root: string | null): Worktree[] {
  const worktrees: Worktree[] = [];
  let record: string[] = [];
  const flush = () => {
    const lines = record;
    record = [];
    const pathLine = lines.find((l) => l.startsWith('worktree '));
    if (pathLine === undefined) return;
    const path = pathLine.slice('worktree '.length);
    const headLine = lines.find((l) => l.startsWith('HEAD '));
    const sha = headLine?.slice(5).trim() ?? '';
    const branchLine = lines.find((l) => l.startsWith('branch '));
    const ref = branchLine?.slice('branch '.length) ?? null;
    const flag = (word: string) => lines.some((l) => l === word || l.startsWith(`${word} `));
    worktrees.push({
      path,
      head: sha && !/^0+$/.test(sha) ? sha : null,
      branch: ref === null ? null : ref.startsWith('refs/heads/') ? ref.slice('refs/heads/'.length) : ref,
      isMain: worktrees.length === 0,
      isCurrent: root !== null && samePath(path, root),
      locked: flag('locked'),
      prunable: flag('prunable'),
    });
  };
  for (const element of output.split('\0')) {
    if (element === '') flush();
    else record.push(element);
  }
  flush();
  return worktrees;
}

/** Puts into each branch the path of another worktree that has it checked out. */
export function assignWorktrees(refs: Refs, worktrees: readonly Worktree[], headBranch: string | null): Refs {
  const byBranch = new Map<string, string>();
  for (const w of worktrees) {
    if (w.branch && !w.isCurrent && !w.prunable && w.branch !== headBranch) byBranch.set(w.branch, w.path);
  }
  if (byBranch.size === 0) return refs;
  return {
    ...refs,
    branches: refs.branches.map((b) => (byBranch.has(b.name) ? { ...b, worktree: byBranch.get(b.name) } : b)),
  };
}

/** `diff-tree -r -z --name-status`. */
export function parseNameStatus(output: string): StatusEntry[] {
  const tokens = output.split('\0');
  const entries: StatusEntry[] = [];
  let i = 0;
  while (i < tokens.length) {
    const token = tokens[i++];
    if (token === '') continue;
    const s = letter(token[0] ?? 'M');
    if (s === 'R' || s === 'C') {
      const oldPath = tokens[i++];
      const path = tokens[i++];
      if (path) entries.push({ path, status: s, isDirectory: false, oldPath: oldPath ?? '' });
    } else {
      const path = tokens[i++];
      if (path) entries.push({ path, status: s, isDirectory: false });
    }
  }
  return entries;
}

/** `show -s --format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%cn%x1f%ct%x1f%B`, without the files. */
export function parseCommitHeader(output: string): Omit<CommitDetail, 'files' | 'filesError'> | null {
  const fields = output.split(US);
  if (fields.length < 8) return null;
  const [sha, parents, author, email, at, committer, ct] = fields;
  return {
    sha: sha.trim(),
    parents: parents.split(' ').filter((p) => p !== ''),
    author,
    email,
    authorTime: seconds(at),
    committer,
    commitTime: seconds(ct),
    message: fields.slice(7).join(US).trimEnd(),
  };
}

const STAGE_ENTRY = /^(\d+) ([0-9a-f]+) ([123])\t/;

/** `ls-files -u -z -- path`. */
export function parseConflictStages(output: string): ConflictStages {
  const stages: ConflictStages = new Map();
  for (const entry of output.split('\0')) {
    const m = STAGE_ENTRY.exec(entry);
    if (m) stages.set(Number(m[3]) as 1 | 2 | 3, { mode: m[1], blob: m[2] });
  }
  return stages;
}

const MERGE_WORDS = [
  'remote-tracking branches',
  'remote-tracking branch',
  'branches',
  'branch',
  'tags',
  'tag',
  'commits',
  'commit',
];

/** The branch names a merge message's first line names, joined with ", ". */
export function mergeName(message: string | null): string | null {
  if (!message) return null;
  let line = message.split('\n')[0];
  if (!line.startsWith('Merge ')) return null;
  line = line.slice('Merge '.length);
  const word = MERGE_WORDS.find((w) => line.startsWith(`${w} `));
  if (word === undefined) return null;
  line = line.slice(word.length + 1);
  const into = line.lastIndexOf(' into ');
  if (into >= 0 && !line.slice(into).includes("'")) line = line.slice(0, into);
  const names = [...line.matchAll(/'([^']*)'/g)].map((m) => m[1]);
  return names.length ? names.join(', ') : null;
}

/** The files that tell which operation stopped, in the order they decide. */
export const STOPPED_OPERATION_FILES: readonly [string, OperationKind][] = [
  ['rebase-merge/head-name', 'rebase'],
  ['rebase-apply/head-name', 'rebase'],
  ['MERGE_HEAD', 'merge'],
  ['CHERRY_PICK_HEAD', 'cherry-pick'],
  ['REVERT_HEAD', 'revert'],
];

/** From the contents of the operation files (null when absent) and MERGE_MSG. */
export function stoppedOperation(
  files: ReadonlyMap<string, string | null>,
  mergeMessage: string | null,
): StoppedOperation | null {
  for (const [file, operation] of STOPPED_OPERATION_FILES) {
    const content = files.get(file);
    if (content === null || content === undefined) continue;
    const text = content.trim();
    if (operation === 'rebase') {
      return {
        operation,
        incoming: null,
        rebasing: text.startsWith('refs/heads/') ? text.slice('refs/heads/'.length) : null,
      };
    }
    const sha = text.split(/\s+/)[0] ?? '';
    const message =
      mergeMessage === null
        ? null
        : mergeMessage
            .split('\n')
            .filter((l) => !l.startsWith('#'))
            .join('\n')
            .trim() || null;
    return {
      operation,
      incoming: sha ? { sha, message, name: operation === 'merge' ? mergeName(message) : null } : null,
      rebasing: null,
    };
  }
  return null;
}

/** Discovery's error kind for a failed `rev-parse`. */
export function classifyDiscovery(exitCode: number, stderr: string): GitErrorKind {
  if (exitCode === 0) return 'no_repo';
  if (exitCode === 124) return 'timed_out';
  if (exitCode !== 128) return 'not_installed';
  return /not a git repository/i.test(stderr) ? 'no_repo' : 'repo_unreadable';
}

function isAbsolute(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);
}

/** The git folders whose changes refresh the view. */
export function foldersToWatch(gitDir: string, commonDir: string): string[] {
  if (!isAbsolute(commonDir) || commonDir === gitDir) return [gitDir];
  if (gitDir.startsWith(`${commonDir.replace(/\/+$/, '')}/`)) return [commonDir];
  return [gitDir, commonDir];
}

type Kind = 'added' | 'modified' | 'deleted';

/** One kind per path over the four lists, counted. */
export function changeSummary(status: GitStatus): ChangeSummary {
  const kinds = new Map<string, Kind>();
  const put = (path: string, kind: Kind) => {
    const was = kinds.get(path);
    if (was === 'deleted') return;
    if (was === 'added' && kind === 'modified') return;
    kinds.set(path, kind);
  };
  const ofEntry = (e: StatusEntry): Kind =>
    e.status === 'A' || e.status === '?' ? 'added' : e.status === 'D' ? 'deleted' : 'modified';
  for (const e of status.staged) put(e.path, ofEntry(e));
  for (const e of status.unstaged) put(e.path, ofEntry(e));
  for (const e of status.untracked) put(e.path, 'added');
  for (const e of status.conflicted) put(e.path, 'modified');
  const summary = { added: 0, modified: 0, deleted: 0 };
  for (const k of kinds.values()) summary[k]++;
  return summary;
}

/** Labels per sha: branches (with their same-named remote twins folded in), remote branches, tags. */
export function refLabels(refs: Refs, head: Head): Map<string, RefLabel[]> {
  const labels = new Map<string, RefLabel[]>();
  const add = (sha: string, label: RefLabel) => {
    const list = labels.get(sha);
    if (list) list.push(label);
    else labels.set(sha, [label]);
  };
  const folded = new Set<string>();
  const branchLabels: [string, RefLabel][] = refs.branches.map((b) => {
    const twins = refs.remoteBranches.filter((r) => r.shortName === b.name && r.sha === b.sha);
    for (const t of twins) folded.add(t.name);
    const label: RefLabel = {
      kind: 'branch',
      name: b.name,
      isHead: b.name === head.branch,
      remotes: twins.map((t) => t.name),
    };
    if (b.worktree !== undefined) label.worktree = b.worktree;
    return [b.sha, label];
  });
  for (const [sha, label] of branchLabels) add(sha, label);
  for (const r of refs.remoteBranches) {
    if (!folded.has(r.name)) add(r.sha, { kind: 'remote', name: r.name, isHead: false, remotes: [] });
  }
  for (const t of refs.tags) add(t.sha, { kind: 'tag', name: t.name, isHead: false, remotes: [] });
  return labels;
}

/** The head name shown: branch, else the branch being rebased, else "HEAD" and the short sha. */
export function headName(head: Head, rebasing: string | null): string {
  if (head.branch) return head.branch;
  if (rebasing) return rebasing;
  return `HEAD ${(head.sha ?? '').slice(0, 7)}`.trim();
}
