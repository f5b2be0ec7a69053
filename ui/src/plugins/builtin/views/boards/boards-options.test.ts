import { describe, expect, it, vi } from 'vitest';
import type { MenuItem } from 'ostrelan-ui';
import { boardsConfigurationItems, boardsOptionReader, type BoardsPane } from './boards-options';
import { builtinViewPlugins } from '$plugins/builtin/views';

const status = { id: 'st', type: 'status', displayName: 'Stage' };
const select = { id: 'sel', type: 'select', displayName: 'Priority' };
const text = { id: 'txt', type: 'text', displayName: 'Note' };

function pane(
  properties: BoardsPane['workspace']['properties'],
  stored: string | null = null,
  overrides: Record<string, unknown> = {},
): BoardsPane {
  return {
    isWorkspace: true,
    workspace: { properties },
    view: { boardsColumnProperty: stored },
    requestActiveViewSemanticDemand: vi.fn(),
    viewOptionOverrides: () => overrides,
  };
}

const ids = (items: MenuItem[]) => items.map((i) => (i as { id?: string }).id ?? (i as { type: string }).type);

describe('the Boards plugin', () => {
  it('is registered with its settings and the view provider', () => {
    const plugin = builtinViewPlugins().find((p) => p.id === 'korvel.view.boards')!;
    expect(plugin.name).toBe('Boards View');
    expect(plugin.settings?.fields.map((f) => [f.key, f.default])).toEqual([
      ['cardPreview', 'none'],
      ['thumbnailOrientation', 'square'],
      ['compactProperties', true],
      ['showColoredBoardColumnBackgrounds', true],
    ]);
    expect(plugin.providers[0]).toMatchObject({
      id: 'boards',
      name: 'Boards',
      priority: 7,
      collectionOnly: true,
      defaultItemSizePreset: 'md',
    });
  });

  it('Configure view: Board columns (only with eligible properties, the effective one marked, choosing sets it and asks for cells), then the options', async () => {
    const set = vi.fn(async () => {});
    const p = pane([text, select, status], 'gone');
    const items = boardsConfigurationItems(p, { settings: { get: () => undefined, set } });
    expect(ids(items)).toEqual([
      'board-columns',
      'card-preview',
      'thumbnail-orientation',
      'separator',
      'compact-properties',
      'show-colored-board-column-backgrounds',
    ]);
    const columns = (items[0] as { items: { label: string; selected?: boolean; action(): void }[] }).items;
    expect(columns.map((c) => [c.label, c.selected])).toEqual([
      ['Priority', false],
      ['Stage', true],
    ]);
    columns[0].action();
    expect(p.view.boardsColumnProperty).toBe('sel');
    expect(p.requestActiveViewSemanticDemand).toHaveBeenCalled();
    const preview = (items[1] as { items: { id: string; selected?: boolean; action(): void }[] }).items;
    expect(preview.find((i) => i.selected)?.id).toBe('card-preview-none');
    preview[0].action();
    expect(set).toHaveBeenCalledWith('cardPreview', 'thumbnail');
    expect(ids(boardsConfigurationItems(pane([text]), {}))[0]).toBe('card-preview');
  });

  it('options read the saved view override first, then the plugin setting', () => {
    const settings = { get: (_: string, key: string) => ({ cardPreview: 'thumbnail', compactProperties: false })[key] };
    const read = boardsOptionReader(pane([], null, { cardPreview: 'note' }), settings);
    expect([read('cardPreview'), read('compactProperties'), read('thumbnailOrientation')]).toEqual(['note', false, undefined]);
  });
});
