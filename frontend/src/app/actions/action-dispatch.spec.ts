import { afterEach, describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import { ActionFiredMessage, ActionHandlers, TriggerFlags } from './action-handlers';
import { ActionDispatcher, ActionRunner, CliActionListener, publishRunnableActions } from './action-dispatch';
import { AppBus } from '../ground/app-bus';
import { ActionNameRegistry, CATALOG_NAMES, defaultKeybindLines } from './catalog';
import { KeybindService } from './keybind.service';
import {
  ActionSession,
  ActionTargetSource,
  registerTerminalActions,
  unescapeSendText,
} from './terminal-action-handlers';
import { LogOnlyReportRuntime, WarningReport, setErrorReportRuntime } from '../ground/error-report';

const NONE: TriggerFlags = { broadcast: false, workspace: false, unconsumed: false, performable: false, always: false };

afterEach(() => setErrorReportRuntime(new LogOnlyReportRuntime(null)));

function warnings(): WarningReport[] {
  const list: WarningReport[] = [];
  setErrorReportRuntime({ reportException: () => {}, reportWarning: (r) => list.push(r) });
  return list;
}

// A key press as the capture listener sees it.
function keyDown(code: string, key: string, mods: string[] = [], target: unknown = null) {
  const e = {
    code,
    key,
    target,
    ctrlKey: mods.includes('Ctrl'),
    altKey: mods.includes('Alt'),
    shiftKey: mods.includes('Shift'),
    metaKey: mods.includes('Meta'),
    getModifierState: () => false,
    consumed: false,
    preventDefault() {
      this.consumed = true;
    },
    stopPropagation() {},
  };
  return e;
}

function keybinds(lines: string[], state: { overlay?: boolean; fullScreen?: boolean } = {}) {
  const bus = new AppBus();
  const config$ = new Subject<{ keybind?: unknown }>();
  const fired: ActionFiredMessage[] = [];
  bus.on('ActionFired').subscribe((m) => fired.push(m));
  const service = new KeybindService({
    bus,
    config$,
    platform: 'linux',
    target: { addEventListener() {}, removeEventListener() {} },
    overlayOpen: () => state.overlay ?? false,
    focusedTerminalFullScreen: () => state.fullScreen ?? false,
  });
  config$.next({ keybind: lines });
  const press = (...a: Parameters<typeof keyDown>) => {
    const e = keyDown(...a);
    service.handleKeyDown(e as unknown as KeyboardEvent);
    return e.consumed;
  };
  return { bus, service, fired, press, config$ };
}

describe('send_text unescaping', () => {
  it.each<[string[], string]>([
    [['echo hi\\r'], 'echo hi\r'],
    [['a', 'b'], 'a:b'],
    [['\\x03'], '\x03'],
    [['\\x7f\\x80'], '\x7f\\x80'],
    [['\\e[A\\t\\n\\\\x41'], '\x1b[A\t\n\\x41'],
    [['C:\\Users\\q'], 'C:\\Users\\q'],
    [[], ''],
  ])('%j types %j', (args, text) => {
    expect(unescapeSendText(args)).toBe(text);
  });
});

function session(overrides: Partial<ActionSession> = {}) {
  const log: string[] = [];
  const s: ActionSession = {
    runtimeStatus: 'running',
    hasSelection: false,
    copy: () => 'selected',
    cut: () => 'cut text',
    paste: (t) => void log.push(`paste ${t}`),
    clearBuffer: () => void log.push('clear'),
    writeRaw: (t) => void log.push(`write ${t}`),
    runEditorAction: (op) => {
      log.push(op);
      return true;
    },
    terminateForegroundJob: async () => {
      log.push('terminate');
    },
    ...overrides,
  };
  return { s, log };
}

function terminals(sessions: Record<string, ActionSession | undefined>, focused?: string, image: string | null = null) {
  const bus = new AppBus();
  const handlers = new ActionHandlers(bus, () => CATALOG_NAMES);
  const clipboard = {
    written: [] as string[],
    writeText: async (t: string) => void clipboard.written.push(t),
    readText: async () => 'clip',
    readImageFromClipboard: async () => image,
  };
  const source: ActionTargetSource = {
    windowTerminals: () => Object.keys(sessions).filter((id) => sessions[id]),
    workspaceTerminals: () => Object.keys(sessions).slice(0, 1),
    focusedTerminal: () => focused,
    inActiveTab: () => true,
    session: (id) => sessions[id],
    title: (id) => `Terminal ${id}`,
  };
  registerTerminalActions({ handlers, targets: source, clipboard });
  const fire = (name: string, fields: Partial<ActionFiredMessage> = {}) =>
    bus.publish({ type: 'ActionFired', payload: name, ...fields } as ActionFiredMessage);
  return { handlers, fire, clipboard };
}

describe('terminal actions', () => {
  it('types send_text into running sessions only, and does nothing for an empty text', () => {
    const a = session();
    const b = session({ runtimeStatus: 'exited' });
    const t = terminals({ a: a.s, b: b.s }, 'a');
    expect(t.fire('send_text', { args: ['echo hi\\r'] }).performed).toBe(true);
    expect(a.log).toEqual(['write echo hi\r']);
    expect(t.fire('send_text', { args: [''] }).performed).toBe(false);
    expect(t.fire('send_text', { args: ['x'], terminalId: 'b' }).performed).toBe(false);
    expect(b.log).toEqual([]);
  });

  it('clears every terminal on broadcast but never counts that as performed', () => {
    const a = session();
    const b = session();
    const t = terminals({ a: a.s, b: b.s, gone: undefined }, 'a');
    const result = t.fire('clear_buffer', { trigger: { ...NONE, broadcast: true } });
    expect([result.performed, a.log, b.log]).toEqual([false, ['clear'], ['clear']]);
    expect(t.fire('clear_buffer', { terminalId: 'gone' }).performed).toBe(false);
  });

  it('copies only with a selection when the binding is performable', async () => {
    const none = session();
    const t = terminals({ a: none.s }, 'a');
    expect(t.fire('copy', { trigger: { ...NONE, always: true, performable: true } }).performed).toBe(false);
    expect(t.fire('copy', { trigger: { ...NONE, always: true } }).performed).toBe(true);
    const picked = terminals({ a: session({ hasSelection: true }).s }, 'a');
    expect(picked.fire('copy', { trigger: { ...NONE, performable: true } }).performed).toBe(true);
    await Promise.resolve();
    expect(picked.clipboard.written).toEqual(['selected']);
    expect(terminals({}, undefined).fire('copy').performed).toBe(false);
  });

  it.each([
    [null, 'paste clip'],
    ['/tmp/img/a.png', 'paste /tmp/img/a.png'],
    ['/tmp/my images/a.png', 'paste "/tmp/my images/a.png"'],
  ])('pastes the clipboard image %j as its saved path, else the text', async (image, pasted) => {
    const a = session();
    terminals({ a: a.s }, 'a', image).fire('paste');
    await new Promise((r) => setTimeout(r, 0));
    expect(a.log).toEqual([pasted]);
  });

  it('counts a line-editor action as performed only where an editor carried it out', () => {
    const plain = session({ runEditorAction: () => false });
    expect(terminals({ a: plain.s }, 'a').fire('go_to_start_of_line').performed).toBe(false);
    const shell = session();
    expect(terminals({ a: shell.s }, 'a').fire('go_to_start_of_line').performed).toBe(true);
    expect(shell.log).toEqual(['goToStartOfLine']);
  });

  it('reports a failed termination with the terminal', async () => {
    const list = warnings();
    const t = terminals(
      {
        a: session({
          terminateForegroundJob: async () => {
            throw new Error('denied');
          },
        }).s,
      },
      'a',
    );
    expect(t.fire('terminate_processes').performed).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(list.map((w) => w.message)).toEqual(['Could not terminate the processes of Terminal a: denied']);
  });
});

describe('runner and command line', () => {
  function setup() {
    const bus = new AppBus();
    const registry = new ActionNameRegistry();
    registry.fill(['open_git', 'open_remote'], (n) => n === 'open_remote');
    const fired: ActionFiredMessage[] = [];
    bus.on('ActionFired').subscribe((m) => fired.push(m));
    const kb = keybinds(defaultKeybindLines());
    const dispatcher = new ActionDispatcher(bus, kb.service, registry);
    const runner = new ActionRunner(dispatcher, registry);
    return { bus, registry, fired, dispatcher, runner, kb };
  }

  it.each([
    ['new_tab', 'dispatched', []],
    ['open_remote', 'dispatched', []],
    ['open_git', 'inactive', ['CLI action "open_git" is not active.']],
    ['nope', 'unknown', ['CLI action "nope" is unknown.']],
  ])('classifies %s as %s and logs %j', (name, status, logged) => {
    const t = setup();
    expect(t.runner.classify(name)).toBe(status);
    const list = warnings();
    let notices: ((n: string) => void) | undefined;
    let actions: ((n: string) => void) | undefined;
    new CliActionListener(t.bus, t.runner, {
      register: async (h) => {
        actions = h;
        return () => {};
      },
      registerNotice: async (h) => {
        notices = h;
        return () => {};
      },
    });
    actions!(name);
    expect(list.map((w) => w.message)).toEqual(logged);
    expect(t.fired.length).toBe(status === 'dispatched' ? 1 : 0);
    expect(notices).toBeDefined();
  });

  it('splits a command-line action at every colon and turns a notice into a warning', () => {
    const t = setup();
    const notes: unknown[] = [];
    t.bus.on('Notification').subscribe((m) => notes.push(m.payload));
    const listener = new CliActionListener(t.bus, t.runner, {
      register: async () => () => {},
      registerNotice: async () => () => {},
    });
    listener.action('send_text:echo hi:there\\r');
    expect(t.fired.map((m) => [m.payload, m.args, m.trigger])).toEqual([
      ['send_text', ['echo hi', 'there\\r'], undefined],
    ]);
    listener.notice('--set is ignored');
    expect(notes).toEqual([{ header: 'Command line', body: '--set is ignored', type: 'warning' }]);
  });

  it('publishes the runnable sets and ignores a refusal', async () => {
    const t = setup();
    const calls: [readonly string[], readonly string[]][] = [];
    await publishRunnableActions(t.runner, {
      set: async (d, i) => {
        calls.push([d, i]);
        throw new Error('gone');
      },
    });
    expect(calls[0]![0]).toEqual([...CATALOG_NAMES, 'open_remote']);
    expect(calls[0]![1]).toEqual(['open_git']);
  });

  it('lists catalog names, then bound names, then declared names, each once', () => {
    const t = setup();
    const entries = t.dispatcher.entries();
    const names = entries.map((e) => e.actionDefinition.actionName);
    expect(names.slice(0, 78)).toEqual(CATALOG_NAMES);
    expect(names.slice(78)).toEqual([
      'open_remote',
      'open_process_info',
      'open_coding_agents',
      'open_git',
      'open_terminal_search',
      'open_command_palette',
      'open_notification',
      'open_workspace',
    ]);
    const copy = entries[0]!;
    expect([copy.label, copy.keybinding, copy.actionDefinition.trigger?.performable]).toEqual(['Copy', 'Ctrl+C', true]);
    expect(entries.find((e) => e.actionDefinition.actionName === 'send_text')?.keybinding).toBe('');
    expect(entries.find((e) => e.actionDefinition.actionName === 'open_git')?.label).toBeUndefined();
  });
});

describe('key presses', () => {
  it('consumes a performable press only when the action did something', () => {
    const kb = keybinds(defaultKeybindLines());
    let selection = false;
    const handlers = new ActionHandlers(kb.bus);
    handlers.handle('copy', () => selection);
    expect(kb.press('KeyC', 'c', ['Ctrl'])).toBe(false);
    selection = true;
    expect(kb.press('KeyC', 'c', ['Ctrl'])).toBe(true);
    expect(kb.fired.map((m) => m.payload)).toEqual(['copy', 'copy']);
  });

  it('lets Home through when no line editor takes it, and an unconsumed binding always', () => {
    const kb = keybinds([...defaultKeybindLines(), 'unconsumed:Ctrl+Alt+U=new_tab']);
    const handlers = new ActionHandlers(kb.bus);
    handlers.handle('go_to_start_of_line', () => false);
    handlers.handle('new_tab', () => true);
    handlers.handle('quit', () => true);
    expect(kb.press('Home', 'Home')).toBe(false);
    expect(kb.press('KeyU', 'u', ['Ctrl', 'Alt'])).toBe(false);
    // The later line took new_tab over from Ctrl+T.
    expect(kb.press('KeyT', 't', ['Ctrl'])).toBe(false);
    expect(kb.press('KeyQ', 'q', ['Ctrl'])).toBe(true);
    expect(kb.fired.map((m) => m.payload)).toEqual(['go_to_start_of_line', 'new_tab', 'quit']);
  });

  it('while a dialog is open or a full-screen program runs, only always bindings fire', () => {
    for (const state of [{ overlay: true }, { fullScreen: true }]) {
      const kb = keybinds(defaultKeybindLines(), state);
      new ActionHandlers(kb.bus).handle('clear_buffer', () => true);
      expect(kb.press('KeyC', 'c', ['Ctrl', 'Alt'])).toBe(false);
      kb.press('KeyW', 'w', ['Ctrl']);
      expect(kb.fired.map((m) => m.payload)).toEqual(['close_terminal']);
    }
  });

  it('leaves field shortcuts to a text field but not to the terminal input', () => {
    const kb = keybinds(defaultKeybindLines());
    const field = { tagName: 'INPUT', classList: { contains: () => false } };
    const terminalInput = {
      tagName: 'TEXTAREA',
      classList: { contains: (c: string) => c === 'xterm-helper-textarea' },
    };
    kb.press('KeyA', 'a', ['Ctrl'], field);
    kb.press('KeyT', 't', ['Ctrl'], field);
    kb.press('KeyA', 'a', ['Ctrl'], terminalInput);
    expect(kb.fired.map((m) => m.payload)).toEqual(['new_tab', 'select_all']);
  });

  it('gives a press to the top listener of its key that takes it', () => {
    const kb = keybinds(defaultKeybindLines());
    const heard: string[] = [];
    kb.service.registerListener('list', ['Enter'], () => heard.push('list'));
    kb.service.registerListener(
      'search',
      ['Enter'],
      () => heard.push('search'),
      (e) => e.shiftKey,
    );
    expect(kb.press('Enter', 'Enter')).toBe(false);
    expect(kb.press('Enter', 'Enter', ['Shift'])).toBe(true);
    kb.service.unregisterListener('search');
    kb.press('Enter', 'Enter');
    expect(heard).toEqual(['search', 'list']);
    // A listener's press fires no binding.
    kb.service.registerListener('panel', ['Home'], () => heard.push('panel'));
    kb.press('Home', 'Home');
    expect(kb.fired).toEqual([]);
  });

  it('rebuilds on every configuration and drops a pending chord', () => {
    const kb = keybinds(['Ctrl+K>Ctrl+C=clear_buffer', 'Ctrl+C=copy']);
    kb.press('KeyK', 'k', ['Ctrl']);
    kb.config$.next({ keybind: ['Ctrl+K>Ctrl+C=clear_buffer', 'Ctrl+C=copy'] });
    kb.press('KeyC', 'c', ['Ctrl']);
    expect(kb.fired.map((m) => m.payload)).toEqual(['copy']);
    kb.config$.next({});
    expect(kb.service.getActionNames()).toEqual([]);
  });
});
