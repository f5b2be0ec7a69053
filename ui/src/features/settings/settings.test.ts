import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import type { Component } from 'svelte';
import { dispatchLocal } from '$framework';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { ConfigManager } from '$app_core/config/config-manager.svelte';
import { initializeCore, resetCoreForTests } from '$app_core/core/core.svelte';
import { registerCoreComposition } from '../../routes/core-composition';
import { SETTINGS_CATEGORIES, availableCategories, resolveCategory } from './settings-categories';
import { writeDefaultGroupBy, writeDefaultPrimarySort, writeDefaultSortOrder } from './settings-writes';
import { runResetFlow, type ResetHost } from './reset-flow';
import { openSettingsWindow } from '$app_core/window/settings-window';
import SettingsApp from './SettingsApp.svelte';
import GeneralPage from './pages/GeneralPage.svelte';
import AppearancePage from './pages/AppearancePage.svelte';
import EditorPage from './pages/EditorPage.svelte';
import VisibilityPage from './pages/VisibilityPage.svelte';
import MediaPage from './pages/MediaPage.svelte';
import DeveloperPage from './pages/DeveloperPage.svelte';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

// The first activation of the plugins imports every built-in plugin's modules (editors, viewers): the
// test environment transforms them on first import, which is not what these tests measure, so that
// happens once before them.
beforeAll(async () => {
  await import('$plugins/builtin/register-builtin');
}, 120000);

let native: FakeNative;
let saved: Array<Record<string, Record<string, unknown>>>;
let isMac = false;

beforeEach(() => {
  native = new FakeNative().install();
  saved = [];
  isMac = false;
  native.on('get_config_cmd', () => ({ schema_version: 4, explorer: { default_new_tab_dir: '/data/start' } }));
  native.on('set_config_cmd', ({ cfg }) => {
    saved.push(cfg as Record<string, Record<string, unknown>>);
    return null;
  });
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  native.on('get_system_paths_cmd', () => ({ home: '/home/u' }));
  native.on('get_app_version_cmd', () => '1.4.0');
  native.on('get_ffmpeg_status_cmd', () => ({ available: true, path: '/usr/bin/ffmpeg', version: 'ffmpeg version 5.1', bundled: false }));
  native.on('get_exiftool_status_cmd', () => {
    throw 'not found';
  });
  native.on('is_macos_cmd', () => isMac);
  native.on('get_config_path_cmd', () => '/h/.korvel/config.toml');
  native.on('apply_window_transparency_cmd', () => null);
  native.on('plugin:window|set_effects', () => null);
  resetCoreForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  native.uninstall();
  resetCoreForTests();
  vi.restoreAllMocks();
});

async function loadedConfig(): Promise<ConfigManager> {
  const config = new ConfigManager();
  config.init();
  await config.ready();
  return config;
}

const row = (label: string) => document.querySelector<HTMLElement>(`[data-setting="${label}"]`)!;
const radio = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="radio"]')].find((r) => r.textContent?.includes(label))!;
const button = (name: string) => screen.getByRole('button', { name });

describe('the category table and navigation', () => {
  it('lists every category in sidebar order with its group; the sidebar shows those with a page', () => {
    expect(SETTINGS_CATEGORIES.map((c) => `${c.group}/${c.id}/${c.label}`)).toEqual([
      'General/general/General',
      'General/appearance/Appearance',
      'General/updates/Updates',
      'General/about/About',
      'Editors/editor/Markdown Editor',
      'Commands/shortcuts/Shortcuts',
      'Commands/toolbar/Path Bar',
      'Commands/contextMenus/Context Menus',
      'Files/visibility/Visibility',
      'Files/openBehavior/Open Behavior',
      'Files/media/Media',
      'Plugins/pluginCommunity/Community plugins',
      'Plugins/pluginViewModes/View Modes',
      'Plugins/pluginPreviews/Previews',
      'Plugins/pluginMetadata/Metadata',
      'Plugins/pluginPanels/Panels',
      'Plugins/pluginCommands/Commands',
      'Developer/developer/Debug',
    ]);
    expect(availableCategories().map((c) => c.id)).toEqual(SETTINGS_CATEGORIES.map((c) => c.id));
    expect(resolveCategory('appearance:anything')).toBe('appearance');
    expect(resolveCategory(' media ')).toBe('media');
    expect(resolveCategory('nonsense')).toBe('general');
    expect(resolveCategory('   ', 'about')).toBe('about');
  });

  it('asks the native side for the window at a category; the path bar page with its target', async () => {
    native.on('open_settings_window_cmd', () => null);
    await openSettingsWindow();
    await openSettingsWindow('appearance');
    await openSettingsWindow('toolbar', 'pathbar');
    await openSettingsWindow('media', 'pathbar');
    expect(native.callsOf('open_settings_window_cmd').map((c) => c.args)).toEqual([
      {},
      { initialCategory: 'appearance' },
      { initialCategory: 'toolbar:pathbar' },
      { initialCategory: 'media' },
    ]);
  });

  it('opens at the asked category, follows the navigate event and the sidebar, and ignores a blank category', async () => {
    initializeCore();
    render(SettingsApp, { initialCategory: 'editor:x' });
    const current = () => document.querySelector('[data-settings-category]')!.getAttribute('data-settings-category');
    expect(current()).toBe('editor');
    expect(screen.getByText('Enable spellcheck')).toBeTruthy();
    dispatchLocal('korvel-settings-navigate', { category: 'visibility' });
    await flush();
    expect(current()).toBe('visibility');
    expect(await screen.findByText('Show Hidden Files')).toBeTruthy();
    dispatchLocal('korvel-settings-navigate', { category: '  ' });
    dispatchLocal('korvel-settings-navigate', {});
    await flush();
    expect(current()).toBe('visibility');
    await fireEvent.click(document.querySelector('[data-category="about"]')!);
    expect(current()).toBe('about');
    expect(await screen.findByText(/ffmpeg version 5\.1/)).toBeTruthy();
    expect(screen.getByText(/Using system install \(PATH\)/)).toBeTruthy();
    expect(await screen.findByText(/ExifTool is unavailable\. Reinstall Korvel or repair your installation\./)).toBeTruthy();
    expect(screen.getByText(/\(v1\.4\.0\)/)).toBeTruthy();
    const groups = [...document.querySelectorAll('.kor-settings-app__group')].map((g) => g.textContent);
    expect(groups).toEqual(['General', 'Editors', 'Commands', 'Files', 'Plugins', 'Developer']);
    await fireEvent.click(document.querySelector('[data-category="pluginPreviews"]')!);
    // The page lists the active preview plugins, or its empty state when there are none.
    await waitFor(() => expect(document.querySelector('[data-settings-category="pluginPreviews"]')).toBeTruthy());
    // The first activation loads every built-in plugin's modules (the file views among them).
    await waitFor(
      () =>
        expect(document.querySelector('[data-empty-state="preview"], .kor-settings-plugins__list, .kor-settings-plugins li')).toBeTruthy(),
      { timeout: 10000 },
    );
  });
});

type Case = {
  name: string;
  page: Component<{ config?: ConfigManager }>;
  act: () => Promise<unknown> | unknown;
  section: string;
  key: string;
  want: unknown;
};

describe('each control writes its preference', () => {
  const cases: Case[] = [
    {
      name: 'New Tab Behavior: Duplicate',
      page: GeneralPage,
      act: () => fireEvent.click(radio('Duplicate Current Tab')),
      section: 'explorer',
      key: 'new_tab_behavior',
      want: 'duplicate',
    },
    {
      name: 'Default sort order: Descending',
      page: GeneralPage,
      act: () => fireEvent.click(radio('Descending')),
      section: 'explorer',
      key: 'default_sort_criteria',
      want: [{ property: 'name', order: 'desc' }],
    },
    {
      name: 'Default Directory: Reset to home',
      page: GeneralPage,
      act: () => fireEvent.click(button('Reset to home')),
      section: 'explorer',
      key: 'default_new_tab_dir',
      want: '',
    },
    {
      name: 'Color Scheme: Dark',
      page: AppearancePage,
      act: () => fireEvent.click(radio('Dark')),
      section: 'appearance',
      key: 'color_scheme',
      want: 'dark',
    },
    {
      name: 'Window Transparency off',
      page: AppearancePage,
      act: () => fireEvent.click(row('Window Transparency')),
      section: 'appearance',
      key: 'window_transparency',
      want: false,
    },
    {
      name: 'Enable spellcheck',
      page: EditorPage,
      act: () => fireEvent.click(row('Enable spellcheck')),
      section: 'editor',
      key: 'spellcheck',
      want: true,
    },
    {
      name: 'Show Hidden Files',
      page: VisibilityPage,
      act: () => fireEvent.click(row('Show Hidden Files')),
      section: 'explorer',
      key: 'show_hidden_files',
      want: true,
    },
    {
      name: 'Show Parent Directory',
      page: VisibilityPage,
      act: () => fireEvent.click(row('Show Parent Directory')),
      section: 'explorer',
      key: 'show_parent_dir',
      want: true,
    },
    {
      name: 'Show File Extensions',
      page: VisibilityPage,
      act: () => fireEvent.click(row('Show File Extensions')),
      section: 'explorer',
      key: 'show_file_extensions',
      want: false,
    },
    {
      name: 'Folders First',
      page: VisibilityPage,
      act: () => fireEvent.click(row('Folders First')),
      section: 'explorer',
      key: 'folders_first',
      want: false,
    },
    {
      name: 'Always hide: typed lines, left with an empty line',
      page: VisibilityPage,
      act: () => fireEvent.change(document.querySelector('textarea')!, { target: { value: ' *.tmp \r\n\n.cache\n*.tmp\n' } }),
      section: 'explorer',
      key: 'hidden_file_globs',
      want: ['*.tmp', '.cache'],
    },
    {
      name: 'Always hide: Reset to default',
      page: VisibilityPage,
      act: () => fireEvent.click(button('Reset to default')),
      section: 'explorer',
      key: 'hidden_file_globs',
      want: ['.DS_Store'],
    },
    {
      name: 'Enable Cache off',
      page: MediaPage,
      act: () => fireEvent.click(row('Enable Cache')),
      section: 'thumbnails',
      key: 'enabled',
      want: false,
    },
    {
      name: 'Size slider at its end',
      page: MediaPage,
      act: () => fireEvent.input(document.querySelector('[data-slider="size"] input')!, { target: { value: '512' } }),
      section: 'thumbnails',
      key: 'size',
      want: 512,
    },
    {
      name: 'Quality slider',
      page: MediaPage,
      act: () => fireEvent.input(document.querySelector('[data-slider="quality"] input')!, { target: { value: '95' } }),
      section: 'thumbnails',
      key: 'quality',
      want: 95,
    },
  ];

  it.each(cases)('$name writes $key', async ({ page, act, section, key, want }) => {
    const config = await loadedConfig();
    render(page, { config });
    await flush();
    await act();
    await vi.waitFor(() => expect(saved.at(-1)?.[section]?.[key]).toEqual(want));
    expect(saved).toHaveLength(1);
  });

  it('the sort and grouping choices keep the other half of the criterion; None writes no grouping', async () => {
    native.on('get_config_cmd', () => ({
      explorer: { default_sort_criteria: [{ property: 'size', order: 'desc' }], default_group_by: 'type' },
    }));
    const config = await loadedConfig();
    await writeDefaultPrimarySort(config, 'modified');
    expect(saved.at(-1)!.explorer).toMatchObject({
      default_sort_criteria: [{ property: 'modified', order: 'desc' }],
      sort_mode: 'modified',
      sort_order: 'desc',
    });
    await writeDefaultSortOrder(config, 'asc');
    expect(saved.at(-1)!.explorer).toMatchObject({ default_sort_criteria: [{ property: 'modified', order: 'asc' }], sort_order: 'asc' });
    await writeDefaultGroupBy(config, '');
    expect(saved.at(-1)!.explorer.default_group_by).toBeNull();
    await writeDefaultGroupBy(config, 'extension');
    expect(saved.at(-1)!.explorer.default_group_by).toBe('extension');
  });

  it('the Media page clears the thumbnail and the metadata caches, and ignores their failures', async () => {
    native.on('clear_thumbnails_cache_cmd', () => null);
    native.on('clear_metadata_disk_cache_cmd', () => {
      throw 'disk gone';
    });
    const config = await loadedConfig();
    render(MediaPage, { config });
    await flush();
    expect(screen.getByText('Remove cached raw file metadata from disk. Extractors will run again on the next read.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear metadata cache' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Clear Cache' }));
    await vi.waitFor(() => expect(native.callsOf('clear_metadata_disk_cache_cmd')).toHaveLength(1));
    expect(native.callsOf('clear_thumbnails_cache_cmd')).toHaveLength(1);
    await flush();
    expect(screen.getByRole('button', { name: 'Clear metadata cache' })).toBeTruthy();
  });

  it('the Full Disk Access reminder shows only on macOS', async () => {
    initializeCore();
    const config = await loadedConfig();
    render(DeveloperPage, { config });
    await flush();
    expect(await screen.findByText('/h/.korvel/config.toml')).toBeTruthy();
    expect(screen.queryByText('Full Disk Access')).toBeNull();
    cleanup();
    isMac = true;
    render(DeveloperPage, { config });
    const fda = await vi.waitFor(() => {
      const r = row('Remind to enable Full Disk Access');
      if (!r) throw new Error('no reminder row yet');
      return r;
    });
    await fireEvent.click(fda);
    await vi.waitFor(() => expect(saved.at(-1)?.privacy?.show_full_disk_access_reminder).toBe(false));
  });
});

describe('reset of all user data', () => {
  function host(typed: string | undefined, sure = true, fail?: string) {
    const seen: string[] = [];
    const h: ResetHost = {
      prompt: async (o) => (seen.push(`prompt:${o.title}`), typed),
      confirm: async (o) => (seen.push(`confirm:${o.title}`), sure),
      alert: async (o) => void seen.push(`alert:${o.title}:${o.message}`),
      reset: async () => {
        seen.push('reset');
        if (fail) throw new Error(fail);
      },
      restart: async () => void seen.push('restart'),
    };
    return { h, seen };
  }
  const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));

  it('needs exactly RESET and the confirmation; a failure is shown', async () => {
    for (const typed of ['reset', ' RESET', undefined]) {
      const { h, seen } = host(typed);
      expect(await runResetFlow(h, msg)).toBe(false);
      expect(seen).toEqual(['prompt:Type RESET to continue']);
    }
    let r = host('RESET', false);
    expect(await runResetFlow(r.h, msg)).toBe(false);
    expect(r.seen).toEqual(['prompt:Type RESET to continue', 'confirm:Reset all user data?']);
    r = host('RESET', true, 'Failed to remove home: busy');
    expect(await runResetFlow(r.h, msg)).toBe(false);
    expect(r.seen.at(-1)).toBe('alert:Reset failed:Failed to remove home: busy');
    r = host('RESET');
    expect(await runResetFlow(r.h, msg)).toBe(true);
    expect(r.seen.slice(-2)).toEqual(['reset', 'restart']);
  });
});

describe('a plugin page with the plugin’s own settings interface', () => {
  it('shows the custom interface, and the schema controls with a retry when it fails to render', async () => {
    const [{ getPluginManager }, { default: PluginCategoryPage }, { default: Ok }, { default: Broken }] = await Promise.all([
      import('$plugins/host/plugin-manager'),
      import('./pages/PluginCategoryPage.svelte'),
      import('./pages/testing/CustomSettingsOk.svelte'),
      import('./pages/testing/CustomSettingsBroken.svelte'),
    ]);
    initializeCore();
    const manager = getPluginManager();
    const settingsSchema = {
      title: 'Greeter',
      fields: [{ key: 'greeting', label: 'Greeting', type: 'string' as const, default: 'hello' }],
    };
    const plugin = (id: string, settingsComponent: Component<never>) => ({
      id,
      name: id,
      version: '1.0.0',
      providers: [{ type: 'command', id: `${id}.cmd`, name: 'Greet', commands: [] }],
      settings: settingsSchema,
      settingsComponent,
    });
    for (const [id, c] of [
      ['acme.ok', Ok],
      ['acme.broken', Broken],
    ] as const) {
      manager.register(plugin(id, c as Component<never>) as never);
      await manager.activate(id);
    }
    try {
      const props = { title: 'Commands', providerType: 'command', pageId: 'commands', emptyTitle: 'None', emptyDescription: 'None' };
      render(PluginCategoryPage, props);
      await fireEvent.click(await screen.findByText('acme.ok'));
      expect(await screen.findByText('Custom panel: hello')).toBeTruthy();
      expect(document.querySelector('[data-setting="greeting"]')).toBeNull();
      await fireEvent.click(screen.getByText('acme.broken'));
      expect(
        await screen.findByText('The custom settings interface could not be rendered. Schema controls are available below.'),
      ).toBeTruthy();
      expect(document.querySelector('[data-setting="greeting"]')).toBeTruthy();
      expect(console.error).toHaveBeenCalledWith('Custom settings component failed for "acme.broken"', expect.anything());
      await fireEvent.click(screen.getByTitle('Retry custom settings'));
      expect(await screen.findByText('Retry custom interface')).toBeTruthy();
      expect(vi.mocked(console.error).mock.calls.filter((c) => c[0] === 'Custom settings component failed for "acme.broken"').length).toBe(
        2,
      );
    } finally {
      for (const id of ['acme.ok', 'acme.broken']) {
        await manager.deactivate(id).catch(() => {});
        manager.unregister(id);
      }
    }
  });
});
