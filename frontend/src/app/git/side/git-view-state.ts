// What the user chose in the git view: the selection, the open diff, list and diff modes, widths,
// closed sections and the per-host forge choices. The durable part is one record in the webview's
// local storage, written whole on every change.
import { computed, linkedSignal, signal, type Signal, type WritableSignal } from '@angular/core';
import type { Commit, GitStatus, Head, StatusEntry } from '../git-model.js';

export const VIEW_RECORD_KEY = 'zelto.git.view';

export type Layout = 'compact' | 'narrow' | 'full';
export type Selection = { kind: 'wip' } | { kind: 'commit'; sha: string } | { kind: 'stash'; sha: string; ref: string };
export type DiffMode = 'hunks' | 'split' | 'unified';
export type FileListMode = 'path' | 'tree';
export type PullMode = 'fetch' | 'merge' | 'ff-only' | 'rebase';
export type RefsSection = 'local' | 'remote' | 'worktrees' | 'stashes' | 'tags';
export type WipGroup = 'conflicted' | 'unstaged' | 'staged';
export type GraphColumn = 'refs' | 'graph' | 'author' | 'date' | 'sha';
export type PanelName = 'refs' | 'detail' | 'repositories';

export type DiffSource =
  | { kind: 'unstaged' | 'staged' | 'conflicted'; file: StatusEntry }
  | { kind: 'commit'; file: StatusEntry; sha: string; parent: string | null };

export const COMPACT_BELOW = 560;
export const NARROW_BELOW = 760;

export function layoutFor(width: number): Layout {
  return width < COMPACT_BELOW ? 'compact' : width < NARROW_BELOW ? 'narrow' : 'full';
}

export interface ViewRecord {
  diffMode: DiffMode;
  fileListMode: FileListMode;
  refsVisible: boolean;
  pullMode: PullMode;
  columnWidths: Record<string, number>;
  hiddenColumns: GraphColumn[];
  closedSections: RefsSection[];
  closedWipGroups: WipGroup[];
  panelWidths: Partial<Record<PanelName, number>>;
  hosts: Record<string, string>;
}

export function defaultRecord(): ViewRecord {
  return {
    diffMode: 'hunks',
    fileListMode: 'path',
    refsVisible: true,
    pullMode: 'merge',
    columnWidths: {},
    hiddenColumns: [],
    closedSections: [],
    closedWipGroups: [],
    panelWidths: {},
    hosts: {},
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const oneOf = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
  typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
const listOf = <T extends string>(v: unknown, allowed: readonly T[]): T[] =>
  Array.isArray(v)
    ? [...new Set(v.filter((x): x is T => typeof x === 'string' && (allowed as readonly string[]).includes(x)))]
    : [];
function mapOf<T>(v: unknown, keep: (x: unknown) => x is T): Record<string, T> {
  if (!isObject(v)) return {};
  const out: Record<string, T> = {};
  for (const [k, x] of Object.entries(v)) if (keep(x)) out[k] = x;
  return out;
}
const isWidth = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;
const isText = (x: unknown): x is string => typeof x === 'string';

export const SECTIONS: readonly RefsSection[] = ['local', 'remote', 'worktrees', 'stashes', 'tags'];
export const WIP_GROUPS: readonly WipGroup[] = ['conflicted', 'unstaged', 'staged'];
export const COLUMNS: readonly GraphColumn[] = ['refs', 'graph', 'author', 'date', 'sha'];
const PANELS: readonly PanelName[] = ['refs', 'detail', 'repositories'];

/** The stored record with defaults for anything missing, unparsable or of the wrong kind. */
export function parseRecord(text: string | null): ViewRecord {
  const d = defaultRecord();
  let raw: unknown;
  try {
    raw = text === null ? null : JSON.parse(text);
  } catch {
    return d;
  }
  if (!isObject(raw)) return d;
  const panels = mapOf(raw['panelWidths'], isWidth);
  return {
    diffMode: oneOf(raw['diffMode'], ['hunks', 'split', 'unified'], d.diffMode),
    fileListMode: oneOf(raw['fileListMode'], ['path', 'tree'], d.fileListMode),
    refsVisible: typeof raw['refsVisible'] === 'boolean' ? raw['refsVisible'] : d.refsVisible,
    pullMode: oneOf(raw['pullMode'], ['fetch', 'merge', 'ff-only', 'rebase'], d.pullMode),
    columnWidths: mapOf(raw['columnWidths'], isWidth),
    hiddenColumns: listOf(raw['hiddenColumns'], COLUMNS),
    closedSections: listOf(raw['closedSections'], SECTIONS),
    closedWipGroups: listOf(raw['closedWipGroups'], WIP_GROUPS),
    panelWidths: Object.fromEntries(Object.entries(panels).filter(([k]) => (PANELS as readonly string[]).includes(k))),
    hosts: mapOf(raw['hosts'], isText),
  };
}

export interface ViewStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** What the view state reads of the shown repository. */
export interface ViewRepository {
  key: Signal<string | null>;
  head: Signal<Head>;
  status: Signal<GitStatus>;
  commits: Signal<Commit[]>;
}

interface MarkState {
  names: ReadonlySet<string>;
  anchor: string | null;
}

export interface MarkClick {
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/** A multi-selection of branch names; a change of the repository clears it. */
export class BranchMarks {
  private readonly state: WritableSignal<MarkState>;
  readonly names: Signal<ReadonlySet<string>>;

  constructor(key: Signal<string | null>) {
    this.state = linkedSignal<string | null, MarkState>({
      source: key,
      computation: () => ({ names: new Set(), anchor: null }),
    });
    this.names = computed(() => this.state().names);
  }

  private current(): MarkState {
    return this.state();
  }

  /** True when the click marked or unmarked names. */
  click(event: MarkClick, name: string, shown: readonly string[]): boolean {
    const s = this.current();
    if (event.shiftKey) {
      const from = s.anchor === null ? -1 : shown.indexOf(s.anchor);
      const to = shown.indexOf(name);
      const range = from < 0 || to < 0 ? [name] : shown.slice(Math.min(from, to), Math.max(from, to) + 1);
      this.state.set({ names: new Set([...s.names, ...range]), anchor: s.anchor });
      return true;
    }
    if (event.ctrlKey || event.metaKey) {
      const names = new Set(s.names);
      if (names.has(name)) names.delete(name);
      else names.add(name);
      this.state.set({ names, anchor: name });
      return true;
    }
    this.state.set({ names: new Set(), anchor: name });
    return false;
  }

  clear(): void {
    const s = this.current();
    this.state.set({ names: new Set(), anchor: s.anchor });
  }

  retain(shown: readonly string[]): void {
    const s = this.current();
    const keep = new Set(shown);
    const names = new Set([...s.names].filter((n) => keep.has(n)));
    if (names.size !== s.names.size) this.state.set({ ...s, names });
  }
}

export class GitViewState {
  private readonly record = signal<ViewRecord>(defaultRecord());

  readonly chosen = signal<Selection>({ kind: 'wip' });
  readonly layout = signal<Layout>('full');
  readonly diff = signal<DiffSource | null>(null);
  readonly refsDrawerOpen = signal(false);
  readonly newBranchAt = signal<string | null>(null);
  readonly refsFilter = signal('');
  readonly reveal = signal<string | null>(null);
  readonly localMarks: BranchMarks;
  readonly remoteMarks: BranchMarks;

  readonly diffMode = computed(() => this.record().diffMode);
  readonly fileListMode = computed(() => this.record().fileListMode);
  readonly refsWanted = computed(() => this.record().refsVisible);
  readonly pullMode = computed(() => this.record().pullMode);
  readonly columnWidths = computed(() => this.record().columnWidths);
  readonly hiddenColumns = computed<ReadonlySet<GraphColumn>>(() => new Set(this.record().hiddenColumns));
  readonly panelWidths = computed(() => this.record().panelWidths);
  readonly closedSections = computed<ReadonlySet<RefsSection>>(() => new Set(this.record().closedSections));
  readonly closedWipGroups = computed<ReadonlySet<WipGroup>>(() => new Set(this.record().closedWipGroups));
  readonly hosts = computed(() => this.record().hosts);

  readonly compact = computed(() => this.layout() === 'compact');
  readonly wipVisible = computed(() => {
    const s = this.repo.status();
    const changes = s.staged.length + s.unstaged.length + s.untracked.length + s.conflicted.length;
    return changes > 0 || this.repo.head().sha === null;
  });
  readonly selection = computed<Selection>(() => {
    if (this.compact()) return { kind: 'wip' };
    const chosen = this.chosen();
    const sha = this.repo.head().sha;
    if (chosen.kind === 'wip' && !this.wipVisible() && sha !== null) return { kind: 'commit', sha };
    return chosen;
  });
  readonly refsVisible = computed(() => {
    switch (this.layout()) {
      case 'full':
        return this.refsWanted();
      case 'narrow':
        return this.refsDrawerOpen();
      default:
        return false;
    }
  });
  readonly hasMarks = computed(() => this.localMarks.names().size > 0 || this.remoteMarks.names().size > 0);

  constructor(
    private readonly repo: ViewRepository,
    private readonly storage: ViewStorage | null,
  ) {
    this.localMarks = new BranchMarks(repo.key);
    this.remoteMarks = new BranchMarks(repo.key);
    let stored: string | null = null;
    try {
      stored = storage?.getItem(VIEW_RECORD_KEY) ?? null;
    } catch {
      stored = null;
    }
    this.record.set(parseRecord(stored));
  }

  /** Changes persisted fields and writes the whole record. */
  update(change: Partial<ViewRecord>): void {
    const next = { ...this.record(), ...change };
    this.record.set(next);
    try {
      this.storage?.setItem(VIEW_RECORD_KEY, JSON.stringify(next));
    } catch {
      // a full or missing storage only loses the choice
    }
  }

  setHost(host: string, forge: string): void {
    this.update({ hosts: { ...this.record().hosts, [host]: forge } });
  }

  setLayout(layout: Layout): void {
    if (layout === this.layout()) return;
    this.layout.set(layout);
    this.refsDrawerOpen.set(false);
    if (layout === 'compact') {
      this.chosen.set({ kind: 'wip' });
      this.newBranchAt.set(null);
    }
  }

  toggleRefs(): void {
    if (this.layout() === 'full') this.update({ refsVisible: !this.refsWanted() });
    else this.refsDrawerOpen.update((open) => !open);
  }

  select(selection: Selection): void {
    this.chosen.set(selection);
    this.diff.set(null);
    this.reveal.set(null);
  }

  revealCommit(sha: string): void {
    this.select({ kind: 'commit', sha });
    this.reveal.set(sha);
  }

  stepSelection(step: 1 | -1): void {
    if (this.compact()) return;
    const list: Selection[] = [
      ...(this.wipVisible() ? [{ kind: 'wip' } as Selection] : []),
      ...this.repo.commits().map((c) => ({ kind: 'commit', sha: c.sha }) as Selection),
    ];
    const current = this.selection();
    if (current.kind === 'stash') return;
    const at = list.findIndex(
      (s) => s.kind === current.kind && (s.kind === 'wip' || (current.kind === 'commit' && s.sha === current.sha)),
    );
    if (at < 0) return;
    const next = list[at + step];
    if (next) this.select(next);
  }

  /** Escape: undoes the newest transient choice; false when there was none. */
  back(): boolean {
    if (this.newBranchAt() !== null) {
      this.newBranchAt.set(null);
      return true;
    }
    if (this.refsFilter() !== '') {
      this.refsFilter.set('');
      return true;
    }
    if (this.hasMarks()) {
      this.clearMarks();
      return true;
    }
    if (this.diff() !== null) {
      this.closeDiff();
      return true;
    }
    return false;
  }

  clearMarks(): void {
    this.localMarks.clear();
    this.remoteMarks.clear();
  }

  toggleFileListMode(): void {
    this.update({ fileListMode: this.fileListMode() === 'path' ? 'tree' : 'path' });
  }

  openDiff(source: DiffSource): void {
    this.diff.set(source);
  }

  closeDiff(): void {
    this.diff.set(null);
  }

  setDiffMode(mode: DiffMode): void {
    this.update({ diffMode: mode });
  }

  setPullMode(mode: PullMode): void {
    this.update({ pullMode: mode });
  }

  toggleColumn(column: GraphColumn): void {
    const hidden = new Set(this.record().hiddenColumns);
    if (hidden.has(column)) hidden.delete(column);
    else hidden.add(column);
    this.update({ hiddenColumns: COLUMNS.filter((c) => hidden.has(c)) });
  }

  setColumnWidth(column: string, width: number | null): void {
    const widths = { ...this.record().columnWidths };
    if (width === null) delete widths[column];
    else widths[column] = Math.round(width);
    this.update({ columnWidths: widths });
  }

  setPanelWidth(panel: PanelName, width: number | null): void {
    const widths = { ...this.record().panelWidths };
    if (width === null) delete widths[panel];
    else widths[panel] = Math.round(width);
    this.update({ panelWidths: widths });
  }

  toggleSection(section: RefsSection): void {
    const closed = new Set(this.record().closedSections);
    if (closed.has(section)) closed.delete(section);
    else closed.add(section);
    this.update({ closedSections: SECTIONS.filter((s) => closed.has(s)) });
  }

  toggleWipGroup(group: WipGroup): void {
    const closed = new Set(this.record().closedWipGroups);
    if (closed.has(group)) closed.delete(group);
    else closed.add(group);
    this.update({ closedWipGroups: WIP_GROUPS.filter((g) => closed.has(g)) });
  }
}
