import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import type { ActionEntry, DispatchRequest } from '../../actions/action-dispatch';
import { CATALOG_NAMES, catalogRow } from '../../actions/catalog';
import type { SideMenuEntryRuntime } from '../../actions/feature-definitions';
import { CommandPaletteService, commandPaletteLifecycle } from './command-palette';

function entry(name: string, keybinding = ''): ActionEntry {
  return {
    actionDefinition: { actionName: name, trigger: undefined, args: [] },
    label: catalogRow(name)?.label,
    keybinding,
  };
}

function palette(names: readonly string[] = CATALOG_NAMES) {
  const published = new Subject<ActionEntry[]>();
  const fired: DispatchRequest[] = [];
  const later: (() => void)[] = [];
  const service = new CommandPaletteService({
    dispatcher: {
      entries: () => names.map((n) => entry(n)),
      actionEntries$: published,
      dispatchAction: (r) => fired.push(r),
    },
    later: (run) => later.push(run),
  });
  return { service, published, fired, later };
}

describe('the command palette', () => {
  it('"new" finds New Window by its label and new_tab by its name, in label order', () => {
    const { service } = palette();
    service.start();
    service.filterCommands('new');
    const found = service.filteredCommandList();
    expect(found.map((e) => e.id)).toEqual(expect.arrayContaining(['new_window', 'new_tab']));
    expect(found.find((e) => e.id === 'new_window')?.label).toBe('New Window');
    const labels = found.map((e) => e.label);
    expect(labels).toEqual([...labels].sort((a, b) => a.localeCompare(b)));
  });

  it('an action without a label is listed and found by its name with blanks', () => {
    const { service } = palette(['open_coding_agents', 'new_tab']);
    service.start();
    service.filterCommands('CODING AG');
    expect(service.filteredCommandList().map((e) => e.label)).toEqual(['open coding agents']);
  });

  it('arrows wrap at both ends, a new query or a new list selects the first entry', () => {
    const { service, published } = palette(['new_tab', 'new_window', 'quit']);
    service.start();
    service.move(-1);
    expect(service.selectedEntry()?.id).toBe('quit');
    service.move(1);
    expect(service.selectedEntry()?.id).toBe('new_tab');
    service.move(1);
    service.filterCommands('new');
    expect(service.selectedIndex()).toBe(0);
    service.move(1);
    published.next([entry('zoom_in'), entry('new_tab')]);
    expect(service.selectedIndex()).toBe(0);
  });

  it('Enter dismisses the panel first and runs the entry in the next microtask; closing clears the query', () => {
    const { service, fired, later } = palette(['new_tab', 'new_window']);
    const steps: string[] = [];
    let keys: ((e: KeyboardEvent) => void) | undefined;
    const runtime = {
      registerKeybindListener: (_k: readonly string[], handler: (e: KeyboardEvent) => void) => (keys = handler),
      dismiss: () => steps.push(`dismissed, fired ${fired.length}`),
    } as unknown as SideMenuEntryRuntime;
    const life = commandPaletteLifecycle(service, runtime);
    life.onModeChange?.('on');
    life.onFocus?.();
    service.filterCommands('window');
    keys!({ key: 'Enter' } as KeyboardEvent);
    expect(steps).toEqual(['dismissed, fired 0']);
    later.forEach((run) => run());
    expect(fired).toEqual([{ actionName: 'new_window', args: [] }]);
    life.onClose?.();
    expect(service.query()).toBe('');
  });
});
