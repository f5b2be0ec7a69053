// The window menu: menus, submenus, items, check items and predefined items made in the native half
// and attached to the calling window as its menu bar. Choosing an item runs its `action` here; the
// native side binds the key texts it shows only for items marked `bindAccelerator` (the page's own
// shortcuts handle every other key).
import { invoke } from './core';
import { listen, type UnlistenFn } from './event';

export const MENU_EVENT = 'korvel://menu-event';

export type PredefinedMenuItemKind =
  'Separator' | 'About' | 'Undo' | 'Redo' | 'Cut' | 'Copy' | 'Paste' | 'SelectAll' | 'Hide' | 'HideOthers' | 'ShowAll' | 'Quit';

type Kind = 'Menu' | 'Submenu' | 'MenuItem' | 'Check' | 'Predefined';

const actions = new Map<string, () => void>();
let listening: Promise<UnlistenFn> | null = null;

function ensureListening(): Promise<UnlistenFn> {
  if (!listening) {
    listening = listen<{ id: string }>(MENU_EVENT, (e) => {
      const run = actions.get(String(e.payload?.id ?? ''));
      if (run) run();
    });
    listening.catch(() => {
      listening = null;
    });
  }
  return listening;
}

async function create(kind: Kind, options: Record<string, unknown>): Promise<number> {
  const r = await invoke<{ rid: number; id: string }>('plugin:menu|new', { kind, options });
  return r.rid;
}

export class MenuItemHandle {
  constructor(
    readonly rid: number,
    readonly id: string,
  ) {}
  setEnabled(enabled: boolean): Promise<void> {
    return invoke('plugin:menu|set_enabled', { rid: this.rid, enabled });
  }
  isEnabled(): Promise<boolean> {
    return invoke('plugin:menu|is_enabled', { rid: this.rid });
  }
}

export class CheckMenuItemHandle extends MenuItemHandle {
  setChecked(checked: boolean): Promise<void> {
    return invoke('plugin:menu|set_checked', { rid: this.rid, checked });
  }
  isChecked(): Promise<boolean> {
    return invoke('plugin:menu|is_checked', { rid: this.rid });
  }
}

export interface ItemOptions {
  id: string;
  text: string;
  enabled?: boolean;
  /** Shown beside the label ("CmdOrCtrl+Shift+N"); bound to the key only with `bindAccelerator`. */
  accelerator?: string;
  /** The accelerator runs the item from the keyboard: only for an item that no page shortcut runs. */
  bindAccelerator?: boolean;
  action?: () => void;
}

type AnyItem = { rid: number };

async function item(kind: 'MenuItem' | 'Check', o: ItemOptions & { checked?: boolean }): Promise<number> {
  await ensureListening();
  const rid = await create(kind, {
    id: o.id,
    text: o.text,
    enabled: o.enabled ?? true,
    accelerator: o.accelerator ?? null,
    ...(o.bindAccelerator ? { bindAccelerator: true } : {}),
    ...(kind === 'Check' ? { checked: o.checked ?? false } : {}),
  });
  if (o.action) actions.set(o.id, o.action);
  return rid;
}

export const menu = {
  async item(o: ItemOptions): Promise<MenuItemHandle> {
    return new MenuItemHandle(await item('MenuItem', o), o.id);
  },
  async checkItem(o: ItemOptions & { checked?: boolean }): Promise<CheckMenuItemHandle> {
    return new CheckMenuItemHandle(await item('Check', o), o.id);
  },
  /**
   * A predefined item. "SelectAll" with an `id` and `action` runs the web view's text command only while
   * a text field has the focus; elsewhere the native half sends the item's event and `action` runs.
   */
  async predefined(kind: PredefinedMenuItemKind, text?: string, options?: { id: string; action: () => void }): Promise<AnyItem> {
    if (options) {
      await ensureListening();
      actions.set(options.id, options.action);
    }
    return { rid: await create('Predefined', { item: kind, text: text ?? null, ...(options ? { id: options.id } : {}) }) };
  },
  async submenu(o: { id: string; text: string; enabled?: boolean; items: AnyItem[] }): Promise<MenuItemHandle> {
    const rid = await create('Submenu', { id: o.id, text: o.text, enabled: o.enabled ?? true, items: o.items.map((i) => i.rid) });
    return new MenuItemHandle(rid, o.id);
  },
  async menuBar(items: AnyItem[]): Promise<AnyItem> {
    return { rid: await create('Menu', { items: items.map((i) => i.rid) }) };
  },
  /**
   * Shows the menu bar in the calling window, in a row of its own above the page (at least `height`
   * pixels high, its titles in `color`, else in the window's colours). Answers the row's size.
   */
  setAsWindowMenu(bar: AnyItem, style: { height?: number; color?: string } = {}): Promise<{ width: number; height: number }> {
    return invoke('plugin:menu|set_as_window_menu', { rid: bar.rid, height: style.height ?? null, color: style.color ?? null });
  },
  /** Forgets the page-side actions (a new menu is being built). */
  clearActions(): void {
    actions.clear();
  },
};
