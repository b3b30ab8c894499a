// The window's key bindings: rebuilt from every published configuration, and one key-down
// listener in the capture phase that gives a press to a panel's own key listener, leaves it to a
// text field, or turns it into an action on the bus.
import { Observable, Subject, Subscription } from 'rxjs';
import { ACTION_FIRED, ActionFiredMessage } from './action-handlers.js';
import type { AppBus } from '../ground/app-bus.js';
import { LINE_EDITOR_ACTIONS } from './catalog.js';
import {
  ActionDefinition,
  KeyBindings,
  KeyMatcher,
  KeyPress,
  Platform,
  buildKeyBindings,
  formatKeybinding,
  isFieldShortcut,
  pressCombo,
} from './keybind.js';
import type { KeyMapping } from './layouts/us-mapping.js';

export interface KeyListener {
  id: string;
  handler: (event: KeyboardEvent) => void;
  /** Whether the listener takes this press; without it, every press of its keys. */
  takes?: (event: KeyboardEvent) => boolean;
}

export interface KeybindServiceDeps {
  bus: AppBus;
  /** The published configurations. */
  config$: Observable<{ keybind?: unknown }>;
  platform: Platform;
  /** Where key presses are heard (the window). */
  target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  /** Whether a dialog or a menu is open. */
  overlayOpen: () => boolean;
  /** Whether the focused terminal is the selected one and runs a full-screen program. */
  focusedTerminalFullScreen: () => boolean;
}

const LINE_EDITOR = new Set(LINE_EDITOR_ACTIONS.map((a) => a.name));
// The terminal's own input element is not a text field for the field shortcuts.
const TERMINAL_INPUT_CLASS = 'xterm-helper-textarea';

interface MaybeField {
  tagName?: string;
  isContentEditable?: boolean;
  classList?: { contains(name: string): boolean };
}

function isTextField(target: EventTarget | null): boolean {
  const element = target as MaybeField | null;
  if (!element || typeof element.tagName !== 'string') return false;
  if (element.classList?.contains(TERMINAL_INPUT_CLASS)) return false;
  const tag = element.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable === true;
}

function keyPress(event: KeyboardEvent): KeyPress {
  return {
    key: event.key,
    code: event.code,
    ctrlKey: event.ctrlKey,
    altKey: event.altKey,
    shiftKey: event.shiftKey,
    metaKey: event.metaKey,
    altGraph: event.getModifierState?.('AltGraph') ?? false,
  };
}

export class KeybindService {
  private bindings: KeyBindings = { sequences: [], defining: new Map() };
  private readonly matcher = new KeyMatcher();
  private mapping: KeyMapping | undefined;
  private readonly listeners = new Map<string, KeyListener[]>();
  private readonly rebuilt = new Subject<void>();
  private readonly subscription: Subscription;
  private readonly onKeyDown = (event: Event) => this.handleKeyDown(event as KeyboardEvent);

  /** After each rebuild of the bindings. */
  readonly rebuilt$: Observable<void> = this.rebuilt.asObservable();

  constructor(private readonly deps: KeybindServiceDeps) {
    this.subscription = deps.config$.subscribe((config) => this.rebuild(config.keybind));
    deps.target.addEventListener('keydown', this.onKeyDown, { capture: true });
  }

  /** The key names of the keyboard layout; until set, presses use the browser's key text. */
  setMapping(mapping: KeyMapping): void {
    this.mapping = mapping;
  }

  getKeybinding(action: string): string | undefined {
    return this.bindings.defining.get(action)?.shortcut;
  }

  getActionDefinition(action: string): ActionDefinition | undefined {
    return this.bindings.defining.get(action)?.action;
  }

  getActionNames(): string[] {
    return [...this.bindings.defining.keys()];
  }

  /** The action's key as menus show it. */
  keybindingLabel(action: string): string {
    return formatKeybinding(this.getKeybinding(action), this.deps.platform);
  }

  registerListener(
    id: string,
    keys: readonly string[],
    handler: KeyListener['handler'],
    takes?: KeyListener['takes'],
  ): void {
    for (const key of keys) {
      const stack = (this.listeners.get(key) ?? []).filter((l) => l.id !== id);
      stack.push({ id, handler, takes });
      this.listeners.set(key, stack);
    }
  }

  unregisterListener(id: string): void {
    for (const [key, stack] of this.listeners) {
      const left = stack.filter((l) => l.id !== id);
      if (left.length === 0) this.listeners.delete(key);
      else this.listeners.set(key, left);
    }
  }

  dispose(): void {
    this.subscription.unsubscribe();
    this.deps.target.removeEventListener('keydown', this.onKeyDown, { capture: true });
  }

  private rebuild(lines: unknown): void {
    const list = Array.isArray(lines) ? lines.filter((l): l is string => typeof l === 'string') : [];
    this.bindings = buildKeyBindings(list);
    this.matcher.reset(this.bindings.sequences);
    this.rebuilt.next();
  }

  handleKeyDown(event: KeyboardEvent): void {
    const suppressed = this.deps.overlayOpen() || this.deps.focusedTerminalFullScreen();
    if (!suppressed) {
      const stack = this.listeners.get(event.key);
      const top = stack?.[stack.length - 1];
      if (top && (!top.takes || top.takes(event))) {
        top.handler(event);
        consume(event);
        return;
      }
    }
    const press = keyPress(event);
    if (isTextField(event.target) && isFieldShortcut(press, this.deps.platform)) return;
    const sequence = this.matcher.press(pressCombo(press, this.mapping));
    if (!sequence) return;
    const { action } = sequence;
    if (suppressed && !action.trigger?.always) return;
    const message: ActionFiredMessage = { type: ACTION_FIRED, payload: action.actionName, args: [...action.args] };
    if (action.trigger) message.trigger = { ...action.trigger };
    const { performed } = this.deps.bus.publish(message);
    const onlyWhenPerformed = action.trigger?.performable || LINE_EDITOR.has(action.actionName);
    if (action.trigger?.unconsumed || (onlyWhenPerformed && !performed)) return;
    consume(event);
  }
}

function consume(event: KeyboardEvent): void {
  event.preventDefault();
  event.stopPropagation();
}
