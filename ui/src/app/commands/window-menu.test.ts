import { describe, expect, it, vi } from 'vitest';
import {
  WindowMenuHost,
  buildWindowMenuCatalog,
  collectWindowMenuCommandIds,
  windowMenuCommandEnabled,
  windowMenuSubmenuEnabled,
  type WindowMenuHostDeps,
  type WindowMenuState,
} from './window-menu';

const state = (s: Partial<WindowMenuState> = {}): WindowMenuState => ({
  hasExplorerFolder: false,
  hasActiveTab: false,
  hasDocks: false,
  leftDockVisible: false,
  rightDockVisible: false,
  bottomDockVisible: false,
  ...s,
});

/** An in-memory framework menu: items by id with what was sent to them. */
function fakeMenu() {
  let rid = 0;
  const items = new Map<
    string,
    {
      kind: string;
      text: string;
      accelerator?: string;
      bindAccelerator?: boolean;
      action?: () => void;
      enabled: boolean[];
      checked: boolean[];
    }
  >();
  const predefined: string[] = [];
  const handle = (id: string) => ({
    rid: ++rid,
    id,
    setEnabled: vi.fn(async (v: boolean) => void items.get(id)!.enabled.push(v)),
    setChecked: vi.fn(async (v: boolean) => void items.get(id)!.checked.push(v)),
  });
  const menu = {
    clearActions: vi.fn(),
    item: vi.fn(async (o: { id: string; text: string; accelerator?: string; bindAccelerator?: boolean; action?: () => void }) => {
      items.set(o.id, {
        kind: 'item',
        text: o.text,
        accelerator: o.accelerator,
        bindAccelerator: o.bindAccelerator,
        action: o.action,
        enabled: [],
        checked: [],
      });
      return handle(o.id);
    }),
    checkItem: vi.fn(async (o: { id: string; text: string; accelerator?: string; action?: () => void }) => {
      items.set(o.id, { kind: 'check', text: o.text, accelerator: o.accelerator, action: o.action, enabled: [], checked: [] });
      return handle(o.id);
    }),
    predefined: vi.fn(async (kind: string) => (predefined.push(kind), { rid: ++rid })),
    submenu: vi.fn(async (o: { id: string; text: string }) => {
      items.set(o.id, { kind: 'submenu', text: o.text, enabled: [], checked: [] });
      return handle(o.id);
    }),
    menuBar: vi.fn(async () => ({ rid: ++rid })),
    setAsWindowMenu: vi.fn(async () => ({ width: 120, height: 30 })),
  };
  return { menu, items, predefined };
}

function deps(over: Partial<WindowMenuHostDeps> = {}) {
  const fake = fakeMenu();
  let s = state();
  const execute = vi.fn(async () => true);
  const d: WindowMenuHostDeps = {
    platform: () => 'linux',
    hasCommand: (id) => id !== 'core.file.newCsv',
    isCommandEnabled: () => true,
    accelerator: (id) => (id === 'core.panel.left.toggle' ? 'CmdOrCtrl+B' : undefined),
    execute,
    state: () => s,
    subscribe: () => [],
    barStyle: () => ({ height: 36, color: 'rgb(1, 2, 3)' }),
    available: () => true,
    menu: fake.menu as never,
    ...over,
  };
  return { d, fake, execute, setState: (n: Partial<WindowMenuState>) => (s = state(n)) };
}

describe('the catalog', () => {
  it('puts Settings and Quit at the end of File on Linux and in the Korvel menu on macOS', () => {
    const linux = buildWindowMenuCatalog('linux');
    expect(linux.map((m) => m.label)).toEqual(['File', 'Edit', 'View']);
    expect(linux[0].items.slice(-4)).toEqual([
      { type: 'separator' },
      { type: 'command', commandId: 'core.settings.open', label: 'Settings' },
      { type: 'separator' },
      { type: 'predefined', item: 'Quit' },
    ]);
    const mac = buildWindowMenuCatalog('mac');
    expect(mac[0].label).toBe('Korvel');
    expect(mac[0].items.filter((e) => e.type === 'predefined').map((e) => (e as { item: string }).item)).toEqual([
      'About',
      'Hide',
      'HideOthers',
      'ShowAll',
      'Quit',
    ]);
    expect(collectWindowMenuCommandIds(linux)).toEqual([
      'core.file.newFolder',
      'core.file.newMarkdown',
      'core.file.newCsv',
      'core.tab.close',
      'core.settings.open',
      'core.panel.left.toggle',
      'core.panel.right.toggle',
      'core.panel.bottom.toggle',
    ]);
  });

  it('enables rows by the window state', () => {
    const none = state();
    expect(windowMenuCommandEnabled('core.file.newFolder', none)).toBe(false);
    expect(windowMenuSubmenuEnabled('window-menu.file.newFile', none)).toBe(false);
    expect(windowMenuCommandEnabled('core.tab.close', none)).toBe(false);
    expect(windowMenuCommandEnabled('core.panel.left.toggle', none)).toBe(false);
    expect(windowMenuCommandEnabled('core.settings.open', none)).toBe(true);
    const all = state({ hasExplorerFolder: true, hasActiveTab: true, hasDocks: true });
    expect(windowMenuCommandEnabled('core.file.newCsv', all)).toBe(true);
    expect(windowMenuCommandEnabled('core.panel.bottom.toggle', all)).toBe(true);
  });
});

describe('the host', () => {
  it('builds the menu with key texts, syncs enabled and checked states, and runs a row once', async () => {
    const { d, fake, execute, setState } = deps();
    setState({ hasDocks: true, leftDockVisible: true, hasActiveTab: true });
    document.documentElement.style.removeProperty('--kor-window-menu-inset');
    const height = window.innerHeight;
    const host = new WindowMenuHost(d);
    await host.install();
    expect(fake.menu.setAsWindowMenu).toHaveBeenCalledWith(expect.anything(), { height: 36, color: 'rgb(1, 2, 3)' });
    // The bar has its own row: the page keeps no room for it. The variable tells that the bar is in
    // place once the window has given the row its room and so moved the page down.
    expect(document.documentElement.style.getPropertyValue('--kor-window-menu-inset')).toBe('');
    Object.defineProperty(window, 'innerHeight', { value: height - 30, configurable: true });
    window.dispatchEvent(new Event('resize'));
    await vi.waitFor(() => expect(document.documentElement.style.getPropertyValue('--kor-window-menu-inset')).toBe('0px'));
    Object.defineProperty(window, 'innerHeight', { value: height, configurable: true });
    const left = fake.items.get('core.panel.left.toggle')!;
    expect(left).toMatchObject({ kind: 'check', text: 'Left Dock', accelerator: 'CmdOrCtrl+B', enabled: [true], checked: [true] });
    expect(left.bindAccelerator).toBeUndefined(); // the page's shortcut runs it
    // No page shortcut closes the window: the native menu binds the key it shows.
    expect(fake.items.get('window-menu.closeWindow')).toMatchObject({ accelerator: 'CmdOrCtrl+Shift+W', bindAccelerator: true });
    expect(fake.items.get('core.file.newCsv')!.enabled).toEqual([false]); // not registered in this window
    expect(fake.items.get('core.file.newFolder')!.enabled).toEqual([false]);
    expect(fake.items.get('window-menu.file.newFile')!.enabled).toEqual([false]);
    expect(fake.items.get('core.tab.close')!.enabled).toEqual([true]);
    expect(fake.predefined).toEqual([
      'Separator',
      'Separator',
      'Separator',
      'Quit',
      'Undo',
      'Redo',
      'Separator',
      'Cut',
      'Copy',
      'Paste',
      'SelectAll',
    ]);

    setState({ hasDocks: true, leftDockVisible: false, hasActiveTab: true });
    left.action!();
    await vi.waitFor(() => expect(left.checked).toEqual([true, false]));
    expect(execute).toHaveBeenCalledTimes(1);
    expect(execute).toHaveBeenCalledWith('core.panel.left.toggle');
    // Values already sent are not sent again.
    await host.syncEnabled();
    expect(left.enabled).toEqual([true]);
    expect(left.checked).toEqual([true, false]);
  });

  it('sends a value again after the native call failed', async () => {
    const { d, fake, setState } = deps();
    setState({ hasDocks: true });
    const host = new WindowMenuHost(d);
    await host.install();
    const close = fake.items.get('core.tab.close')!;
    expect(close.enabled).toEqual([false]);
    // The next enable of "Close Tab" fails once.
    const tabItem = (await Promise.all(fake.menu.item.mock.results.map((r) => r.value))).find(
      (h: { id: string }) => h.id === 'core.tab.close',
    ) as {
      setEnabled: ReturnType<typeof vi.fn>;
    };
    tabItem.setEnabled.mockImplementationOnce(async () => Promise.reject(new Error('gone')));
    setState({ hasDocks: true, hasActiveTab: true });
    await host.syncEnabled();
    await host.syncEnabled();
    expect(tabItem.setEnabled.mock.calls.map((c) => c[0])).toEqual([false, true, true]);
  });

  it('does nothing without a desktop shell, joins a running installation, and stops when destroyed meanwhile', async () => {
    const off = deps({ available: () => false });
    await new WindowMenuHost(off.d).install();
    expect(off.fake.menu.menuBar).not.toHaveBeenCalled();

    const { d, fake } = deps();
    const host = new WindowMenuHost(d);
    const a = host.install();
    expect(host.install()).toBe(a);
    host.destroy();
    await a;
    expect(fake.menu.setAsWindowMenu).not.toHaveBeenCalled();
    expect(host.installed).toBe(false);
  });
});
