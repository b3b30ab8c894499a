import { describe, expect, it } from 'vitest';
import {
  ACTION_CATALOG,
  ActionNameRegistry,
  CATALOG_NAMES,
  PANEL_ACTIONS,
  PANEL_KEYBIND_LINES,
  actionLabel,
  defaultKeybindLines,
} from './catalog';
import { keybindingDiagnostics } from './keybind-diagnostics';

describe('action catalog', () => {
  it('holds the general, line-editor and numbered rows in order, each once', () => {
    expect(CATALOG_NAMES).toHaveLength(78);
    expect(new Set(CATALOG_NAMES).size).toBe(78);
    expect(CATALOG_NAMES.slice(0, 3)).toEqual(['copy', 'paste', 'cut']);
    expect(CATALOG_NAMES[33]).toBe('open_about');
    expect(CATALOG_NAMES.slice(34, 36)).toEqual(['clear_line', 'clear_line_to_end']);
    expect(CATALOG_NAMES[49]).toBe('select_text_to_start_of_line');
    expect(CATALOG_NAMES.slice(50, 52)).toEqual(['open_shell_1', 'open_shell_2']);
    expect(CATALOG_NAMES[77]).toBe('select_workspace_default');
    expect(ACTION_CATALOG.every((r) => r.description.length > 0)).toBe(true);
  });

  it.each([
    ['open_settings', 'Settings'],
    ['open_config', 'Open Settings File'],
    ['load_config', 'Reload Settings'],
    ['clear_restore_data', 'Delete Restore Data'],
    ['open_about', 'About Zelto'],
    ['select_workspace_default', 'Select Workspace Default'],
    ['open_shell_3', 'Open Shell 3'],
    ['new_tab', 'New Tab'],
    ['open_git', 'open git'],
  ])('labels %s as %s', (name, label) => {
    expect(actionLabel(name)).toBe(label);
  });

  it("gives 77 default lines: the catalog's keys in order, then the panels'", () => {
    const lines = defaultKeybindLines();
    expect(lines).toHaveLength(77);
    expect(lines.slice(0, 3)).toEqual([
      'always:performable:Ctrl+C=copy',
      'always:Ctrl+V=paste',
      'always:performable:Ctrl+X=cut',
    ]);
    expect(lines).toContain('Ctrl+Alt+C=clear_buffer');
    expect(lines).toContain('Shift+Tab=cycle_tab');
    expect(lines.slice(69)).toEqual(PANEL_KEYBIND_LINES);
  });

  it('writes macOS keys with Command, keeps written cells, and leaves out rows without an entry', () => {
    const mac = defaultKeybindLines('macos');
    expect(mac).toContain('always:performable:Command+C=copy');
    expect(mac).toContain('always:Control+Shift+W=close_tab');
    expect(mac).toContain('always:Command+R=split_right');
    expect(mac).toContain('Option+Right=go_to_next_word');
    expect(mac.some((l) => l.endsWith('=cycle_tab') || l.endsWith('=select_text_right'))).toBe(false);
  });

  it('holds the panel actions as declared and inactive until the feature registry fills it', () => {
    const registry = new ActionNameRegistry();
    expect(registry.getAll()).toEqual(PANEL_ACTIONS);
    expect(registry.has('open_git')).toBe(true);
    expect(registry.isActive('open_git')).toBe(false);
    registry.fill(['open_git', 'open_remote'], (n) => n === 'open_git');
    expect([registry.isActive('open_git'), registry.isActive('open_remote'), registry.has('open_workspace')]).toEqual([
      true,
      false,
      false,
    ]);
  });
});

describe('keybinding diagnostics', () => {
  it('warns of names neither the catalog nor a feature declares, and not of the defaults', () => {
    const registry = new ActionNameRegistry();
    const keybind = [...defaultKeybindLines(), 'Ctrl+Alt+J=nope', 'always:Ctrl+Alt+K=send_text:x', 'broken'];
    expect(keybindingDiagnostics({ keybind }, registry)).toEqual([
      { level: 'warning', message: 'Unknown action "nope" in keybind = Ctrl+Alt+J=nope' },
    ]);
    expect(keybindingDiagnostics({}, registry)).toEqual([]);
  });
});
