import { describe, expect, it } from 'vitest';
import { ViewRegistry } from '$plugins/host/view-registry.svelte';
import { buildViewCommands, refreshViewCommands, VIEW_COMMANDS_PROVIDER_ID } from '$features/explorer/views/manager/view-commands';
import type { CommandContext } from '$app_core/commands/types';
import type { AnyComponent } from '$plugins/host/types';
import { BUILTIN_VIEWS, builtinViewPlugins } from '.';

const Fake = (() => {}) as unknown as AnyComponent;

describe('built-in views', () => {
  it('declares the seven views in registration order and registers only those with a component', () => {
    expect(BUILTIN_VIEWS.map((v) => [v.providerId, v.name, v.priority, v.preset ?? null, v.pluginId, v.pluginName])).toEqual([
      ['details', 'Details', 1, null, 'korvel.view.details', 'Details View'],
      ['thumbnails', 'Grid', 2, 'md', 'korvel.view.grid', 'Grid View'],
      ['masonry', 'Masonry', 3, 'md', 'korvel.view.masonry', 'Masonry View'],
      ['column', 'Columns', 5, null, 'korvel.view.column', 'Columns View'],
      ['boards', 'Boards', 7, 'md', 'korvel.view.boards', 'Boards View'],
      ['gallery', 'Gallery', 4, 'sm', 'korvel.view.gallery', 'Gallery View'],
      ['calendar', 'Calendar', 8, null, 'korvel.view.calendar', 'Calendar View'],
    ]);
    expect(builtinViewPlugins({})).toEqual([]);
    const plugins = builtinViewPlugins({ gallery: Fake, details: Fake, boards: Fake });
    expect(plugins.map((p) => [p.id, p.version, p.providers[0].id])).toEqual([
      ['korvel.view.details', '1.0.0', 'details'],
      ['korvel.view.boards', '1.0.0', 'boards'],
      ['korvel.view.gallery', '1.0.0', 'gallery'],
    ]);
    expect(plugins[1].providers[0]).toMatchObject({ type: 'view', collectionOnly: true, defaultItemSizePreset: 'md', component: Fake });
  });

  it('view commands follow the registry: priority order, collection-only views only with properties, the action sets the mode', async () => {
    const registry = new ViewRegistry();
    for (const p of builtinViewPlugins({ gallery: Fake, details: Fake, boards: Fake })) registry.register(p.providers[0] as never, p.id);
    const [mode] = buildViewCommands(registry);
    expect(mode.id).toBe('core.view.mode');
    expect(mode.children!.map((c) => [c.id, c.label, c.description])).toEqual([
      ['core.view.details', 'Details View', 'Switch to details view'],
      ['core.view.gallery', 'Gallery View', 'Switch to gallery view'],
      ['core.view.boards', 'Boards View', 'Switch to boards view'],
    ]);
    const pane = { id: 'p', view: { viewMode: 'details' } };
    const ctx = (hasPropertySchema: boolean) => ({ pane, hasPropertySchema }) as unknown as CommandContext;
    expect(mode.children!.map((c) => c.when!(ctx(false)))).toEqual([true, true, false]);
    expect(mode.children![2].when!(ctx(true))).toBe(true);
    await mode.children![1].action(ctx(false));
    expect(pane.view.viewMode).toBe('gallery');
    expect(mode.presentation!(ctx(false)).icon).toBe(registry.getView('gallery')!.icon);

    const refreshed: string[][] = [];
    const target = {
      getProviderName: (id: string) => (id === VIEW_COMMANDS_PROVIDER_ID ? 'View Commands' : undefined),
      refreshProviderCommands: (_: string, cmds: (typeof mode)[]) => refreshed.push(cmds[0].children!.map((c) => c.id)),
    };
    registry.onChange(() => refreshViewCommands(registry, target));
    registry.unregister('gallery');
    expect(refreshed).toEqual([['core.view.details', 'core.view.boards']]);
  });
});

describe('the Grid and Masonry plugins', () => {
  it('are registered with their settings and Configure view rows', () => {
    const plugins = builtinViewPlugins();
    const grid = plugins.find((p) => p.id === 'korvel.view.grid')!;
    const masonry = plugins.find((p) => p.id === 'korvel.view.masonry')!;
    expect(grid.settings?.title).toBe('Grid');
    expect(grid.settings?.fields.map((f) => f.key)).toEqual([
      'cardPreview',
      'thumbnailOrientation',
      'compactProperties',
      'propertiesOnHover',
      'showColoredGroupBackgrounds',
      'displayAsCards',
    ]);
    expect(masonry.settings?.title).toBe('Masonry');
    expect(grid.providers[0]).toMatchObject({ id: 'thumbnails', name: 'Grid', defaultItemSizePreset: 'md' });
    expect(typeof (masonry.providers[0] as { getConfigurationItems?: unknown }).getConfigurationItems).toBe('function');
  });
});
