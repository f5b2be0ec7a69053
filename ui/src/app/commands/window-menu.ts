// The window menu: a fixed catalog whose rows are commands, built as the window's native menu bar,
// showing each command's binding, running the command when chosen and keeping the rows enabled and
// checked as the window's state changes.
import {
  bridge,
  getCurrentWindow,
  menu as nativeMenu,
  type CheckMenuItemHandle,
  type MenuItemHandle,
  type PredefinedMenuItemKind,
} from '$framework';
import type { ShortcutPlatform } from '../shortcuts/shortcut-format';

export type DockCheck = 'left' | 'right' | 'bottom';

export type WindowMenuEntry =
  | { type: 'command'; commandId: string; label: string; check?: DockCheck }
  | { type: 'submenu'; id: string; label: string; items: WindowMenuEntry[] }
  | { type: 'separator' }
  | { type: 'predefined'; item: PredefinedMenuItemKind }
  | { type: 'closeWindow'; id: string; label: string; accelerator: string };

export interface WindowMenuSpec {
  id: string;
  label: string;
  items: WindowMenuEntry[];
}

export interface WindowMenuState {
  hasExplorerFolder: boolean;
  hasActiveTab: boolean;
  hasDocks: boolean;
  leftDockVisible: boolean;
  rightDockVisible: boolean;
  bottomDockVisible: boolean;
}

const sep: WindowMenuEntry = { type: 'separator' };
const cmd = (commandId: string, label: string, check?: DockCheck): WindowMenuEntry => ({
  type: 'command',
  commandId,
  label,
  ...(check ? { check } : {}),
});
const pre = (item: PredefinedMenuItemKind): WindowMenuEntry => ({ type: 'predefined', item });

export const NEW_FILE_SUBMENU_ID = 'window-menu.file.newFile';
export const SELECT_ALL_ITEM_ID = 'window-menu.edit.selectAll';

export function buildWindowMenuCatalog(platform: ShortcutPlatform): WindowMenuSpec[] {
  const mac = platform === 'mac';
  const fileRows: WindowMenuEntry[] = [
    cmd('core.file.newFolder', 'New Folder'),
    cmd('core.file.newMarkdown', 'New Markdown File'),
    { type: 'submenu', id: NEW_FILE_SUBMENU_ID, label: 'New File', items: [cmd('core.file.newCsv', 'Spreadsheet (CSV)')] },
    sep,
    cmd('core.tab.close', 'Close Tab'),
    { type: 'closeWindow', id: 'window-menu.closeWindow', label: 'Close Window', accelerator: 'CmdOrCtrl+Shift+W' },
  ];
  const menus: WindowMenuSpec[] = [];
  if (mac)
    menus.push({
      id: 'window-menu.korvel',
      label: 'Korvel',
      items: [
        pre('About'),
        sep,
        cmd('core.settings.open', 'Settings'),
        sep,
        pre('Hide'),
        pre('HideOthers'),
        pre('ShowAll'),
        sep,
        pre('Quit'),
      ],
    });
  menus.push({
    id: 'window-menu.file',
    label: 'File',
    items: mac ? fileRows : [...fileRows, sep, cmd('core.settings.open', 'Settings'), sep, pre('Quit')],
  });
  menus.push({
    id: 'window-menu.edit',
    label: 'Edit',
    items: [pre('Undo'), pre('Redo'), sep, pre('Cut'), pre('Copy'), pre('Paste'), pre('SelectAll')],
  });
  menus.push({
    id: 'window-menu.view',
    label: 'View',
    items: [
      cmd('core.panel.left.toggle', 'Left Dock', 'left'),
      cmd('core.panel.right.toggle', 'Right Dock', 'right'),
      cmd('core.panel.bottom.toggle', 'Bottom Dock', 'bottom'),
    ],
  });
  return menus;
}

export function collectWindowMenuCommandIds(menus: readonly (WindowMenuSpec | WindowMenuEntry)[]): string[] {
  const out: string[] = [];
  const walk = (entries: readonly WindowMenuEntry[]) => {
    for (const e of entries) {
      if (e.type === 'command') out.push(e.commandId);
      else if (e.type === 'submenu') walk(e.items);
    }
  };
  for (const m of menus) {
    if ('items' in m && !('type' in m)) walk(m.items);
    else walk([m as WindowMenuEntry]);
  }
  return out;
}

const NEEDS_FOLDER = new Set(['core.file.newFolder', 'core.file.newMarkdown', 'core.file.newCsv']);
const DOCK_TOGGLES = new Set(['core.panel.left.toggle', 'core.panel.right.toggle', 'core.panel.bottom.toggle']);

export function windowMenuCommandEnabled(commandId: string, state: WindowMenuState): boolean {
  if (NEEDS_FOLDER.has(commandId)) return state.hasExplorerFolder;
  if (commandId === 'core.tab.close') return state.hasActiveTab;
  if (DOCK_TOGGLES.has(commandId)) return state.hasDocks;
  return true;
}

export function windowMenuCommandChecked(check: DockCheck, state: WindowMenuState): boolean {
  if (check === 'left') return state.leftDockVisible;
  if (check === 'right') return state.rightDockVisible;
  return state.bottomDockVisible;
}

export function windowMenuSubmenuEnabled(submenuId: string, state: WindowMenuState): boolean {
  return submenuId === NEW_FILE_SUBMENU_ID ? state.hasExplorerFolder : true;
}

// --- the host --------------------------------------------------------------------------------------

/** What the host needs of the window. */
export interface WindowMenuHostDeps {
  platform(): ShortcutPlatform;
  hasCommand(id: string): boolean;
  isCommandEnabled(id: string): boolean;
  accelerator(id: string): string | undefined;
  execute(id: string): Promise<unknown>;
  state(): WindowMenuState;
  /** Subscribes to the changes that move the state; returns the removals. */
  subscribe(sync: () => void): Array<() => void>;
  /** How the bar looks: a minimum height and a text colour (else the window's colours). */
  barStyle(): { height?: number; color?: string };
  menu?: typeof nativeMenu;
  closeWindow?: () => Promise<void>;
  available?: () => boolean;
}

interface CommandItem {
  commandId: string;
  handle: MenuItemHandle | CheckMenuItemHandle;
  check?: DockCheck;
}

export const WINDOW_MENU_INSET_VAR = '--kor-window-menu-inset';

/** How long the page waits for the window to give the bar's row its room (a window that grew keeps its page). */
const PAGE_MOVE_WAIT_MS = 1500;

/** Resolves once the page's height differs from `before`, or after `timeoutMs`. */
function whenPageResized(before: number, timeoutMs: number): Promise<void> {
  if (typeof window === 'undefined' || window.innerHeight !== before) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      window.removeEventListener('resize', onResize);
      clearTimeout(timer);
      resolve();
    };
    const onResize = () => {
      if (window.innerHeight !== before) done();
    };
    const timer = setTimeout(done, timeoutMs);
    window.addEventListener('resize', onResize);
  });
}

export class WindowMenuHost {
  #deps: WindowMenuHostDeps;
  #generation = 0;
  #installing: Promise<void> | null = null;
  #items: CommandItem[] = [];
  #submenus = new Map<string, MenuItemHandle>();
  #sentEnabled = new Map<string, boolean>();
  #sentChecked = new Map<string, boolean>();
  #removals: Array<() => void> = [];
  #installed = false;

  constructor(deps: WindowMenuHostDeps) {
    this.#deps = deps;
  }

  get installed(): boolean {
    return this.#installed;
  }

  install(): Promise<void> {
    if (this.#installing) return this.#installing;
    const run = this.#install().finally(() => {
      if (this.#installing === run) this.#installing = null;
    });
    this.#installing = run;
    return run;
  }

  async #install(): Promise<void> {
    this.destroy();
    const generation = this.#generation;
    const stale = () => generation !== this.#generation;
    const available = this.#deps.available ?? (() => !!bridge());
    if (!available()) return;
    const m = this.#deps.menu ?? nativeMenu;
    try {
      m.clearActions();
      const items: CommandItem[] = [];
      const submenus = new Map<string, MenuItemHandle>();
      const build = async (entries: readonly WindowMenuEntry[]): Promise<Array<{ rid: number }>> => {
        const out: Array<{ rid: number }> = [];
        for (const e of entries) {
          if (stale()) return out;
          if (e.type === 'separator') out.push(await m.predefined('Separator'));
          else if (e.type === 'predefined' && e.item === 'SelectAll')
            // Outside a text field the menu's Select All selects the files, as the key does.
            out.push(
              await m.predefined(e.item, undefined, {
                id: SELECT_ALL_ITEM_ID,
                action: () => void this.#deps.execute('core.selection.selectAll').catch(() => {}),
              }),
            );
          else if (e.type === 'predefined') out.push(await m.predefined(e.item));
          else if (e.type === 'closeWindow')
            out.push(
              await m.item({
                id: e.id,
                text: e.label,
                accelerator: e.accelerator,
                // No page shortcut closes the window: the menu's own key does.
                bindAccelerator: true,
                action: () => void (this.#deps.closeWindow ?? (() => getCurrentWindow().close()))().catch(() => {}),
              }),
            );
          else if (e.type === 'submenu') {
            const handle = await m.submenu({ id: e.id, text: e.label, items: await build(e.items) });
            submenus.set(e.id, handle);
            out.push(handle);
          } else {
            const options = {
              id: e.commandId,
              text: e.label,
              enabled: false,
              accelerator: this.#deps.accelerator(e.commandId),
              action: () => {
                void this.#deps
                  .execute(e.commandId)
                  .catch(() => {})
                  .then(() => this.syncEnabled());
              },
            };
            const handle = e.check ? await m.checkItem({ ...options, checked: false }) : await m.item(options);
            items.push({ commandId: e.commandId, handle, check: e.check });
            out.push(handle);
          }
        }
        return out;
      };
      const tops: Array<{ rid: number }> = [];
      for (const spec of buildWindowMenuCatalog(this.#deps.platform())) {
        const rows = await build(spec.items);
        if (stale()) return;
        const handle = await m.submenu({ id: spec.id, text: spec.label, items: rows });
        tops.push(handle);
      }
      if (stale()) return;
      const bar = await m.menuBar(tops);
      const style = this.#deps.barStyle();
      const pageHeight = typeof window === 'undefined' ? 0 : window.innerHeight;
      const size = await m.setAsWindowMenu(bar, { height: style.height, color: style.color });
      if (stale()) return;
      // The bar has a row of its own above the page, so the page leaves it no room of its own; the
      // variable tells that the bar is in place. The row takes its room in a later layout of the
      // window, which moves the whole page down: the variable waits for the page to be moved.
      if (typeof document !== 'undefined' && size && typeof size.width === 'number') {
        const moved =
          typeof size.height === 'number' && size.height > 0 ? whenPageResized(pageHeight, PAGE_MOVE_WAIT_MS) : Promise.resolve();
        void moved.then(() => {
          if (!stale()) document.documentElement.style.setProperty(WINDOW_MENU_INSET_VAR, '0px');
        });
      }
      this.#items = items;
      this.#submenus = submenus;
      this.#installed = true;
      await this.syncEnabled();
      if (stale()) return;
      this.#removals = this.#deps.subscribe(() => void this.syncEnabled());
    } catch (err) {
      // No menu is better than a broken window: the failure is only logged.
      console.error('The window menu could not be installed', err);
    }
  }

  async syncEnabled(): Promise<void> {
    if (!this.#installed) return;
    const generation = this.#generation;
    const state = this.#deps.state();
    const sends: Array<Promise<void>> = [];
    const send = (cache: Map<string, boolean>, key: string, value: boolean, call: () => Promise<void>) => {
      if (cache.get(key) === value) return;
      cache.set(key, value);
      sends.push(
        call().catch(() => {
          if (generation === this.#generation) cache.delete(key);
        }),
      );
    };
    for (const item of this.#items) {
      const enabled =
        this.#deps.hasCommand(item.commandId) &&
        windowMenuCommandEnabled(item.commandId, state) &&
        this.#deps.isCommandEnabled(item.commandId);
      send(this.#sentEnabled, item.commandId, enabled, () => item.handle.setEnabled(enabled));
      if (item.check) {
        const checked = windowMenuCommandChecked(item.check, state);
        send(this.#sentChecked, item.commandId, checked, () => (item.handle as CheckMenuItemHandle).setChecked(checked));
      }
    }
    for (const [id, handle] of this.#submenus) {
      const enabled = windowMenuSubmenuEnabled(id, state);
      send(this.#sentEnabled, `submenu:${id}`, enabled, () => handle.setEnabled(enabled));
    }
    await Promise.all(sends);
  }

  destroy(): void {
    this.#generation++;
    for (const remove of this.#removals.splice(0)) {
      try {
        remove();
      } catch {
        // a removal that fails leaves nothing to do
      }
    }
    this.#items = [];
    this.#submenus.clear();
    this.#sentEnabled.clear();
    this.#sentChecked.clear();
    this.#installed = false;
  }
}
