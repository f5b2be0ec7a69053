import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { FakeNative, flush } from '../testing/fake-native';
import { setToastPresenter, type ToastRequest } from '../shell/notify';
import { ModuleRegistry } from '$plugins/host/module-registry.svelte';
import { ModuleManager } from './module-manager.svelte';
import type { ModuleProvider } from '$plugins/host/types';
import ModulePanel from './ModulePanel.svelte';
import { openSettingsWindow } from '../window/settings-window';
import { registerHelpSpots } from '../shell/help-spots';
import { helpById } from '$features/help/help-spots';

let native: FakeNative;
let toasts: ToastRequest[];

// The tab bars are help spots (the pages register the help feature's attachment).
beforeAll(() => registerHelpSpots(helpById));
beforeEach(() => {
  native = new FakeNative().install();
  toasts = [];
  setToastPresenter((t) => void toasts.push(t));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setToastPresenter(null);
  native.uninstall();
  vi.restoreAllMocks();
});

const provider = (p: Partial<ModuleProvider> & { id: string; name: string }): ModuleProvider => ({
  type: 'module',
  icon: 'mdi:puzzle-outline',
  allowedPositions: ['left', 'right', 'bottom'],
  defaultPosition: 'left',
  ...p,
});

// A module surface that throws while it renders.
const Broken = (() => {
  throw new Error('the module broke');
}) as unknown as ModuleProvider['component'];

async function docks(providers: ModuleProvider[] = []) {
  const registry = new ModuleRegistry();
  for (const p of [
    provider({ id: 'korvel.module.navigator', name: 'Navigator' }),
    provider({ id: 'korvel.module.workspace-list', name: 'Workspaces' }),
    provider({ id: 'korvel.module.property-browser', name: 'Properties' }),
    provider({ id: 'korvel.module.preview', name: 'Preview' }),
    provider({ id: 'korvel.module.page', name: 'Page' }),
    ...providers,
  ])
    registry.register(p);
  const settled: Array<[string, string[]]> = [];
  const modules = new ModuleManager({
    registry,
    storageReady: async () => {},
    loadArrangement: async () => null,
    saveArrangement: async () => {},
    backupStore: async () => '',
    reportArrangementRecovery: () => {},
    requestLayoutSettled: () => {},
    endModuleInstance: () => {},
    log: () => {},
  });
  modules.init();
  await modules.ready();
  return { registry, modules, settled, onSettled: (reason: string, ids: string[]) => void settled.push([reason, ids]) };
}

const dock = (position: string) => document.querySelector<HTMLElement>(`[data-dock="${position}"]`);
const nextFrames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));

describe('dock panels', () => {
  it('a module that fails to render shows its error in its place and in a toast; the dock goes on', async () => {
    const d = await docks([provider({ id: 'korvel.module.broken', name: 'Broken Module', component: Broken })]);
    d.modules.addModule('right', 'broken');
    render(ModulePanel, { position: 'right', modules: d.modules, registry: d.registry, controller: undefined, menu: undefined });
    await nextFrames();
    await vi.waitFor(() => expect(within(dock('right')!).getByRole('alert').textContent).toContain('Broken Module failed to load'));
    expect(within(dock('right')!).getByRole('alert').textContent).toContain('the module broke');
    expect(toasts).toEqual([expect.objectContaining({ kind: 'error', title: 'Broken Module failed to load' })]);
    expect(within(dock('right')!).getByRole('button', { name: 'Hide Right Dock' })).toBeTruthy();
  });

  it('the window controls sit at the end of the right dock first bar, also when that dock is empty', async () => {
    const d = await docks();
    render(ModulePanel, { position: 'right', modules: d.modules, registry: d.registry, controller: undefined, menu: undefined });
    render(ModulePanel, { position: 'left', modules: d.modules, registry: d.registry, controller: undefined, menu: undefined });
    const bar = dock('right')!.querySelector('.kor-module-tabbar')!;
    expect(within(bar as HTMLElement).getByRole('group', { name: 'Window controls' })).toBeTruthy();
    expect(bar.lastElementChild?.getAttribute('aria-label')).toBe('Window controls');
    expect(within(dock('left')!).queryByRole('group', { name: 'Window controls' })).toBeNull();

    for (const m of ['preview-default', 'page-default']) d.modules.removeModule(m);
    await flush();
    expect(within(dock('right')!).getByText('Nothing here')).toBeTruthy();
    expect(within(dock('right')!).getByRole('group', { name: 'Window controls' })).toBeTruthy();
    expect(within(dock('right')!).getByRole('button', { name: 'Hide Right Dock' })).toBeTruthy();
  });

  it('the dock toggle reports its state; hiding slides the dock out and then tells that the layout settled', async () => {
    const d = await docks();
    render(ModulePanel, {
      position: 'left',
      modules: d.modules,
      registry: d.registry,
      controller: undefined,
      menu: undefined,
      onSettled: d.onSettled,
    });
    const toggle = screen.getByRole('button', { name: 'Hide Left Dock' });
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(toggle);
    expect(d.modules.leftPanel.collapsed).toBe(true);
    await vi.waitFor(() => expect(dock('left')).toBeNull());
    expect(d.settled).toEqual([['panel-transition', ['left']]]);
    d.modules.togglePanel('left');
    await vi.waitFor(() =>
      expect(d.settled).toEqual([
        ['panel-transition', ['left']],
        ['panel-transition', ['left']],
      ]),
    );
    expect(dock('left')).not.toBeNull();
  });

  it('the footer: Settings opens the settings window; Help shows only once a help module is registered', async () => {
    native.on('open_settings_window_cmd', () => null);
    const d = await docks();
    const onOpenHelp = vi.fn();
    render(ModulePanel, {
      position: 'left',
      modules: d.modules,
      registry: d.registry,
      controller: undefined,
      menu: undefined,
      onOpenSettings: () => void openSettingsWindow(),
      onOpenHelp,
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await vi.waitFor(() => expect(native.callsOf('open_settings_window_cmd')).toHaveLength(1));
    expect(screen.queryByRole('button', { name: 'Help' })).toBeNull();

    d.registry.register(provider({ id: 'korvel.module.help', name: 'Help', allowedPositions: ['center'], allowMultiple: false }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Help' }));
    expect(onOpenHelp).toHaveBeenCalledOnce();

    native.on('open_settings_window_cmd', () => {
      throw 'the display went away';
    });
    expect(await openSettingsWindow()).toBe(false);
    expect(toasts.at(-1)).toEqual(
      expect.objectContaining({ kind: 'error', title: 'Could not open the settings window', description: 'the display went away' }),
    );
  });
});
