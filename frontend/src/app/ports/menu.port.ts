// Native menus: the application menu and pop-up menus, made through the window shell's menu service.
import { Native, NativeChannel } from './native.js';
import { Logger, NativeLog, errorText } from './log.js';
import { MenuKind, ResourceId, menu, resources } from './bridge/services.js';

export interface MenuItemOptions {
  id?: string;
  text?: string;
  enabled?: boolean;
  accelerator?: string;
  /** Runs when the item is chosen. */
  action?: (id: string) => void;
  [key: string]: unknown;
}

export interface MenuOptions {
  id?: string;
  items?: NativeMenuObject[];
  [key: string]: unknown;
}

export interface SubmenuOptions extends MenuOptions {
  text: string;
  enabled?: boolean;
}

export interface PredefinedItemOptions {
  /** "Separator", "Copy", "Paste", "SelectAll", "Quit", ... */
  item: string | Record<string, unknown>;
  text?: string;
}

/** A menu object the shell keeps until it is closed. */
export class NativeMenuObject {
  constructor(
    readonly rid: ResourceId,
    readonly id: string,
    readonly kind: MenuKind,
    private readonly native: Native,
    /** @internal the click channel, closed with the object */
    readonly channel: NativeChannel | null = null,
  ) {}

  append(...items: NativeMenuObject[]): Promise<void> {
    return menu.append(
      this.rid,
      this.kind,
      items.map((i) => [i.rid, i.kind]),
      this.native,
    );
  }

  /** Shows the menu at a position of this window (physical pixels), or at the pointer. */
  popup(at?: { x: number; y: number }): Promise<void> {
    return menu.popup(this.rid, this.kind, this.native.label, at ?? null, this.native);
  }
}

export class NativeMenuFactory {
  private made: NativeMenuObject[] = [];

  constructor(
    private readonly native: Native,
    private readonly log: Logger = new NativeLog(native),
  ) {}

  new(options: MenuOptions = {}): Promise<NativeMenuObject> {
    return this.make('Menu', options);
  }

  newItem(options: MenuItemOptions): Promise<NativeMenuObject> {
    return this.make('MenuItem', options);
  }

  newPredefinedItem(options: PredefinedItemOptions): Promise<NativeMenuObject> {
    return this.make('Predefined', { ...options });
  }

  newSubmenu(options: SubmenuOptions): Promise<NativeMenuObject> {
    return this.make('Submenu', options);
  }

  /** Installs `m` as the application menu and closes the one installed before; false when it failed. */
  async setAsAppMenu(m: NativeMenuObject): Promise<boolean> {
    let previous: [ResourceId, string] | null;
    try {
      previous = await menu.setAsAppMenu(m.rid, this.native);
    } catch (e) {
      this.log.warn(`Could not set the application menu: ${errorText(e)}`);
      return false;
    }
    if (Array.isArray(previous) && previous[0] !== m.rid) {
      const rid = previous[0];
      const kept = this.made.find((o) => o.rid === rid);
      this.made = this.made.filter((o) => o.rid !== rid);
      await this.release(kept ?? rid);
    }
    return true;
  }

  /** Closes every object made here. */
  async releaseAll(): Promise<void> {
    const made = this.made;
    this.made = [];
    await Promise.all(made.map((o) => this.release(o)));
  }

  private async make(kind: MenuKind, options: Record<string, unknown>): Promise<NativeMenuObject> {
    const { action, items, ...rest } = options as MenuItemOptions & MenuOptions;
    const channel = typeof action === 'function' ? this.native.channel<string>((id) => action(String(id))) : null;
    const sent: Record<string, unknown> = { ...rest };
    if (Array.isArray(items)) sent['items'] = items.map((i) => [i.rid, i.kind]);
    try {
      const [rid, id] = await menu.create(kind, sent, channel, this.native);
      const made = new NativeMenuObject(rid, id, kind, this.native, channel);
      this.made.push(made);
      return made;
    } catch (e) {
      channel?.close();
      throw e;
    }
  }

  private async release(o: NativeMenuObject | ResourceId): Promise<void> {
    const rid = typeof o === 'number' ? o : o.rid;
    if (typeof o !== 'number') o.channel?.close();
    try {
      await resources.close(rid, this.native);
    } catch (e) {
      this.log.warn(`Could not release a native menu object: ${errorText(e)}`);
    }
  }
}
