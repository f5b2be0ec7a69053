import { describe, expect, it } from 'vitest';
import type { MenuItem } from 'ostrelan-ui';
import { gridConfigurationItems, masonryConfigurationItems, readGridOptions, readMasonryOptions, viewOptionReader } from './card-options';

const api = (stored: Record<string, unknown>) => {
  const writes: [string, unknown][] = [];
  return { writes, settings: { get: (k: string) => stored[k], set: (k: string, v: unknown) => void writes.push([k, v]) } };
};

describe('card view options', () => {
  it('reads defaults for missing or foreign values', () => {
    expect(readGridOptions(() => undefined)).toEqual({
      cardPreview: 'thumbnail',
      thumbnailOrientation: 'square',
      compactProperties: true,
      propertiesOnHover: false,
      showColoredGroupBackgrounds: false,
      displayAsCards: true,
    });
    expect(readGridOptions((k) => ({ cardPreview: 'none', thumbnailOrientation: 'diagonal', displayAsCards: 'yes' })[k]).cardPreview).toBe(
      'none',
    );
    expect(readGridOptions((k) => ({ thumbnailOrientation: 'diagonal' })[k]).thumbnailOrientation).toBe('square');
    // Masonry has no "none": it reads as a thumbnail; hover captions are on by default.
    expect(readMasonryOptions((k) => ({ cardPreview: 'none' })[k])).toMatchObject({ cardPreview: 'thumbnail', propertiesOnHover: true });
  });

  it('a saved view override wins over the plugin setting', () => {
    const pane = { viewOptionOverride: (_: string, k: string) => (k === 'cardPreview' ? 'none' : undefined) };
    const read = viewOptionReader(pane, 'korvel.view.grid', { get: (_: string, k: string) => (k === 'cardPreview' ? 'note' : true) });
    expect(read('cardPreview')).toBe('none');
    expect(read('compactProperties')).toBe(true);
  });

  it('Grid rows: preview submenu (note only in a Workspace Folder), orientation group, separator, four switches that write their keys', () => {
    const a = api({ thumbnailOrientation: 'portrait' });
    const items = gridConfigurationItems({ isWorkspace: false }, a) as (MenuItem & { id?: string; items?: MenuItem[] })[];
    expect(items.map((i) => i.id ?? i.type)).toEqual([
      'card-preview',
      'thumbnail-orientation',
      'separator',
      'compact-properties',
      'properties-on-hover',
      'show-colored-group-backgrounds',
      'display-as-cards',
    ]);
    const preview = items[0].items as { id: string; disabled?: boolean; selected?: boolean; preventClose?: boolean; action(): void }[];
    expect(preview.map((p) => [p.id, !!p.disabled, !!p.selected, p.preventClose])).toEqual([
      ['card-preview-thumbnail', false, true, true],
      ['card-preview-note', true, false, true],
      ['card-preview-none', false, false, true],
    ]);
    const orientation = items[1].items as { id: string; icon: string; selected?: boolean; action(): void }[];
    expect(orientation.map((o) => [o.id, o.icon, !!o.selected])).toEqual([
      ['thumbnail-orientation-landscape', 'ostrelan-mono:landscape', false],
      ['thumbnail-orientation-square', 'ostrelan-mono:square', false],
      ['thumbnail-orientation-portrait', 'ostrelan-mono:portrait', true],
    ]);
    preview[2].action();
    orientation[0].action();
    (items[6] as { onchange(v: boolean): void }).onchange(false);
    expect(a.writes).toEqual([
      ['cardPreview', 'none'],
      ['thumbnailOrientation', 'landscape'],
      ['displayAsCards', false],
    ]);
    expect((gridConfigurationItems({ isWorkspace: true }, a)[0] as { items: { disabled?: boolean }[] }).items[1].disabled).toBe(false);
  });

  it('Masonry rows: preview without "None", then three switches', () => {
    const items = masonryConfigurationItems({}, api({})) as (MenuItem & { id?: string; items?: { id: string }[] })[];
    expect(items.map((i) => i.id ?? i.type)).toEqual([
      'card-preview',
      'separator',
      'compact-properties',
      'properties-on-hover',
      'show-colored-group-backgrounds',
    ]);
    expect(items[0].items!.map((i) => i.id)).toEqual(['card-preview-thumbnail', 'card-preview-note']);
  });
});
