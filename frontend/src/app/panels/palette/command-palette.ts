// The command palette: every action the window knows as an entry sorted by label, filtered by the
// typed text on label or name, with a selection that wraps; Enter closes the panel and then runs the
// selected action once the keyboard is back in the terminal, a click runs one and leaves it open.
import { computed, signal } from '@angular/core';
import type { Observable, Subscription } from 'rxjs';
import type { ActionEntry, DispatchRequest } from '../../actions/action-dispatch.js';
import type { SideMenuEntryRuntime, SideMenuLifecycle } from '../../actions/feature-definitions.js';

export interface PaletteEntry {
  /** The action name. */
  id: string;
  label: string;
  /** The key, as text; empty when none. */
  keybinding: string;
  actionDefinition: ActionEntry['actionDefinition'];
}

/** The entries of the dispatcher's list, in label order. */
export function paletteEntries(entries: readonly ActionEntry[]): PaletteEntry[] {
  return entries
    .map((e) => ({
      id: e.actionDefinition.actionName,
      label: e.label ?? e.actionDefinition.actionName.replace(/_/g, ' '),
      keybinding: e.keybinding,
      actionDefinition: e.actionDefinition,
    }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

/** Entries whose label, or name with blanks for "_", contains the query, without regard to case. */
export function filterPalette(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const q = query.toLowerCase();
  if (q === '') return [...entries];
  return entries.filter((e) => e.label.toLowerCase().includes(q) || e.id.replace(/_/g, ' ').toLowerCase().includes(q));
}

/** A step from `index` through `count` entries, wrapping at both ends. */
export function wrapIndex(index: number, step: number, count: number): number {
  if (count === 0) return 0;
  return (((index + step) % count) + count) % count;
}

export interface CommandPaletteDeps {
  dispatcher: {
    entries(): ActionEntry[];
    readonly actionEntries$: Observable<ActionEntry[]>;
    dispatchAction(request: DispatchRequest): unknown;
  };
  /** Runs after the current task (defaults to `queueMicrotask`). */
  later?: (run: () => void) => void;
}

export class CommandPaletteService {
  private readonly entries = signal<readonly PaletteEntry[]>([]);
  readonly query = signal('');
  readonly selectedIndex = signal(0);
  readonly filteredCommandList = computed(() => filterPalette(this.entries(), this.query()));
  readonly selectedEntry = computed<PaletteEntry | undefined>(() => this.filteredCommandList()[this.selectedIndex()]);
  private following: Subscription | null = null;

  constructor(private readonly deps: CommandPaletteDeps) {}

  /** Follows the dispatcher's list (the feature went on). */
  start(): void {
    if (this.following) return;
    this.take(this.deps.dispatcher.entries());
    this.following = this.deps.dispatcher.actionEntries$.subscribe((list) => this.take(list));
  }

  stop(): void {
    this.following?.unsubscribe();
    this.following = null;
    this.handleSideMenuClose();
  }

  filterCommands(query: string): void {
    this.query.set(query);
    this.selectedIndex.set(0);
  }

  move(step: number): void {
    this.selectedIndex.set(wrapIndex(this.selectedIndex(), step, this.filteredCommandList().length));
  }

  fireSelectedAction(entry: PaletteEntry | undefined = this.selectedEntry()): void {
    if (!entry) return;
    const { actionName, trigger, args } = entry.actionDefinition;
    this.deps.dispatcher.dispatchAction({ actionName, ...(trigger ? { trigger } : {}), args });
  }

  /** Enter: the panel closes, and the action runs once the keyboard went back. */
  runSelectedAndClose(dismiss: () => void): void {
    const entry = this.selectedEntry();
    dismiss();
    if (entry) (this.deps.later ?? queueMicrotask)(() => this.fireSelectedAction(entry));
  }

  handleSideMenuClose(): void {
    this.filterCommands('');
  }

  private take(list: readonly ActionEntry[]): void {
    this.entries.set(paletteEntries(list));
    this.selectedIndex.set(0);
  }
}

export const PALETTE_KEYS = ['ArrowDown', 'ArrowUp', 'Enter'] as const;

/** The palette entry's life: following the actions while on, its keys while it has the keyboard. */
export function commandPaletteLifecycle(
  palette: CommandPaletteService,
  runtime: SideMenuEntryRuntime,
): SideMenuLifecycle {
  return {
    onModeChange: (mode) => (mode === 'on' ? palette.start() : palette.stop()),
    onFocus: () =>
      runtime.registerKeybindListener(PALETTE_KEYS, (event) => {
        if (event.key === 'ArrowDown') palette.move(1);
        else if (event.key === 'ArrowUp') palette.move(-1);
        else palette.runSelectedAndClose(() => runtime.dismiss());
      }),
    onClose: () => palette.handleSideMenuClose(),
  };
}
