import { describe, expect, it } from 'vitest';
import { validatePluginSettingsSchema } from '$plugins/host/settings.svelte';
import { builtinViewPlugins } from '$plugins/builtin/views';
import type { AnyComponent, FileBrowserViewProvider } from '$plugins/host/types';
import { GALLERY_SETTINGS, galleryConfigurationItems, readGalleryOptions } from './gallery-options';

describe('gallery options', () => {
  it.each([
    [{}, { filmstripSide: 'bottom', showBorders: false, showColoredGroupBackgrounds: true }],
    [
      { filmstripSide: 'left', showBorders: true, showColoredGroupBackgrounds: false },
      { filmstripSide: 'left', showBorders: true, showColoredGroupBackgrounds: false },
    ],
    [
      { filmstripSide: 'diagonal', showBorders: 'yes' },
      { filmstripSide: 'bottom', showBorders: false, showColoredGroupBackgrounds: true },
    ],
  ])('%j reads as %j', (stored, expected) => {
    expect(readGalleryOptions((k) => (stored as Record<string, unknown>)[k])).toEqual(expected);
  });

  it('is a valid settings schema carried by the Gallery plugin and provider', async () => {
    expect(() => validatePluginSettingsSchema(GALLERY_SETTINGS)).not.toThrow();
    const [plugin] = builtinViewPlugins({ gallery: (() => {}) as unknown as AnyComponent });
    expect(plugin.settings?.title).toBe('Gallery View');
    const values: Record<string, unknown> = { filmstripSide: 'right' };
    const api = { settings: { get: (k: string) => values[k], set: async (k: string, v: unknown) => void (values[k] = v) } };
    const items = (plugin.providers[0] as FileBrowserViewProvider).getConfigurationItems!({}, api) as ReturnType<
      typeof galleryConfigurationItems
    >;
    expect(items.map((i) => ('id' in i ? i.id : i.type))).toEqual(['filmstrip-side', 'show-borders', 'show-colored-group-backgrounds']);
    const side = items[0] as Extract<(typeof items)[number], { type: 'submenu' }>;
    expect(
      side.items.map((e) => ['id' in e ? e.id : '', 'selected' in e ? e.selected : null, 'preventClose' in e ? e.preventClose : null]),
    ).toEqual([
      ['filmstrip-side-top', false, true],
      ['filmstrip-side-bottom', false, true],
      ['filmstrip-side-left', false, true],
      ['filmstrip-side-right', true, true],
    ]);
    (side.items[2] as { action(): void }).action();
    (items[1] as { onchange(v: boolean): void }).onchange(true);
    await Promise.resolve();
    expect(values).toEqual({ filmstripSide: 'left', showBorders: true });
  });
});
