// The Boards view's plugin settings, how the view reads them (the active saved view's override, else
// the plugin setting, else the default) and its rows of the Configure view panel.
import type { MenuItem } from 'ostrelan-ui';
import type { PluginSettingsSchema } from '$plugins/host/settings.svelte';
import { resolvePropertyIcon } from '$features/workspace/ui/field-menu/property-icons';
import {
  eligibleBoardColumnProperties,
  propertyDisplayName,
  resolveBoardsColumnPropertyId,
  setBoardColumnProperty,
  type BoardColumnPane,
  type BoardProperty,
} from '$features/explorer/views/manager/board-columns.logic';
import { BOARDS_PLUGIN_ID, readBoardsOptions } from './boards.logic';

export const BOARDS_SETTINGS: PluginSettingsSchema = {
  title: 'Boards View',
  fields: [
    {
      key: 'cardPreview',
      type: 'select',
      default: 'none',
      label: 'Preview',
      description: 'Show the file thumbnail, note content, or no preview above Board card properties.',
      options: [
        { value: 'thumbnail', label: 'Thumbnail' },
        { value: 'note', label: 'Note content' },
        { value: 'none', label: 'None' },
      ],
    },
    {
      key: 'thumbnailOrientation',
      type: 'select',
      default: 'square',
      label: 'Thumbnail orientation',
      description: 'Choose a landscape, square, or portrait frame for thumbnails on Board cards.',
      options: [
        { value: 'landscape', label: 'Landscape' },
        { value: 'square', label: 'Square' },
        { value: 'portrait', label: 'Portrait' },
      ],
    },
    {
      key: 'compactProperties',
      type: 'boolean',
      default: true,
      label: 'Compact properties',
      description: 'Show populated properties inline with their icons and wrap them across Board cards.',
    },
    {
      key: 'showColoredBoardColumnBackgrounds',
      type: 'boolean',
      default: true,
      label: 'Colored columns',
      description: "Tint board columns and cards with each option's color.",
    },
  ],
};

/** What the board reads and changes of its pane. */
export interface BoardsPane extends BoardColumnPane {
  isWorkspace?: boolean;
  workspace: { properties: readonly BoardProperty[] };
  viewOptionOverrides?(pluginId: string): Record<string, unknown>;
  viewOptionOverride?(pluginId: string, key: string): unknown;
}

/** The "Board columns" entries: one per eligible property, the effective one marked. */
export function buildBoardColumnsChoiceItems(pane: BoardsPane): MenuItem[] {
  const properties = pane.workspace.properties;
  const effective = resolveBoardsColumnPropertyId(properties, pane.view.boardsColumnProperty);
  return eligibleBoardColumnProperties(properties).map((p) => ({
    type: 'action' as const,
    id: `board-columns-${p.id}`,
    label: propertyDisplayName(p),
    icon: resolvePropertyIcon(p as never),
    selected: p.id === effective,
    action: () => setBoardColumnProperty(pane, p.id),
  }));
}

export const BOARD_ORIENTATION_ICONS = Object.freeze({
  landscape: 'ostrelan-mono:landscape',
  square: 'ostrelan-mono:square',
  portrait: 'ostrelan-mono:portrait',
});

export interface BoardsSettingsApi {
  settings?: { get(key: string): unknown; set(key: string, value: unknown): unknown };
}

/** The Configure view rows of the Boards view. */
export function boardsConfigurationItems(pane: BoardsPane, api: BoardsSettingsApi): MenuItem[] {
  const get = (k: string) => api.settings?.get(k);
  const set = (k: string, v: unknown) =>
    void Promise.resolve(api.settings?.set(k, v)).catch((e) => console.error(`Boards option ${k} could not be saved`, e));
  const o = readBoardsOptions(get);
  const items: MenuItem[] = [];
  const choices = buildBoardColumnsChoiceItems(pane);
  if (choices.length > 0)
    items.push({
      type: 'submenu',
      id: 'board-columns',
      label: 'Board columns',
      icon: 'material-symbols:view-kanban-outline',
      items: choices,
    } as MenuItem);
  const previews: { value: 'thumbnail' | 'note' | 'none'; label: string }[] = [
    { value: 'thumbnail', label: 'Thumbnail' },
    { value: 'note', label: 'Note content' },
    { value: 'none', label: 'None' },
  ];
  items.push({
    type: 'submenu',
    id: 'card-preview',
    label: 'Preview',
    icon: 'material-symbols:image-outline',
    items: previews.map((v) => ({
      type: 'action' as const,
      id: `card-preview-${v.value}`,
      label: v.label,
      selected: v.value === o.cardPreview,
      disabled: v.value === 'note' && pane.isWorkspace !== true,
      preventClose: true,
      action: () => set('cardPreview', v.value),
    })),
  } as MenuItem);
  items.push({
    type: 'group',
    id: 'thumbnail-orientation',
    label: 'Thumbnail orientation',
    icon: BOARD_ORIENTATION_ICONS[o.thumbnailOrientation],
    items: (['landscape', 'square', 'portrait'] as const).map((value) => ({
      type: 'action' as const,
      id: `thumbnail-orientation-${value}`,
      label: value === 'landscape' ? 'Landscape' : value === 'square' ? 'Square' : 'Portrait',
      icon: BOARD_ORIENTATION_ICONS[value],
      selected: o.thumbnailOrientation === value,
      preventClose: true,
      action: () => set('thumbnailOrientation', value),
    })),
  } as MenuItem);
  items.push({ type: 'separator' } as MenuItem);
  items.push({
    type: 'boolean',
    id: 'compact-properties',
    label: 'Compact properties',
    icon: 'material-symbols:wrap-text',
    value: o.compactProperties,
    preventClose: true,
    onchange: (v: boolean) => set('compactProperties', v),
  } as MenuItem);
  items.push({
    type: 'boolean',
    id: 'show-colored-board-column-backgrounds',
    label: 'Colored columns',
    icon: 'material-symbols:palette-outline',
    value: o.showColoredBoardColumnBackgrounds,
    preventClose: true,
    onchange: (v: boolean) => set('showColoredBoardColumnBackgrounds', v),
  } as MenuItem);
  return items;
}

/** Reads an option of the board: the active saved view's override, else the plugin setting. */
export function boardsOptionReader(pane: BoardsPane, settings: { get(pluginId: string, key: string): unknown }): (key: string) => unknown {
  return (key) => {
    const overrides = typeof pane.viewOptionOverrides === 'function' ? pane.viewOptionOverrides(BOARDS_PLUGIN_ID) : undefined;
    if (overrides && key in overrides && overrides[key] !== undefined) return overrides[key];
    const one = typeof pane.viewOptionOverride === 'function' ? pane.viewOptionOverride(BOARDS_PLUGIN_ID, key) : undefined;
    return one !== undefined ? one : settings.get(BOARDS_PLUGIN_ID, key);
  };
}
