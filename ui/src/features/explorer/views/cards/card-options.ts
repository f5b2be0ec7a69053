// The options of the Grid and Masonry views: their plugin settings schemas, how a view reads them
// (a stored value outside its list reads as the default), and the rows they contribute to the
// Configure view panel. Every row leaves the menu open.
import type { MenuItem } from 'ostrelan-ui';
import type { PluginSettingsSchema } from '$plugins/host/settings.svelte';
import { readCardPreview, readOrientation, type CardPreview, type ThumbnailOrientation } from './grid-layout.logic';

export const GRID_PLUGIN_ID = 'korvel.view.grid';
export const MASONRY_PLUGIN_ID = 'korvel.view.masonry';

export const GRID_SETTINGS: PluginSettingsSchema = {
  title: 'Grid',
  fields: [
    {
      key: 'cardPreview',
      type: 'select',
      default: 'thumbnail',
      label: 'Preview',
      description: 'Show the file thumbnail, note content, or no preview above tile properties.',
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
      description: 'Choose a landscape, square, or portrait frame for thumbnails in Grid view.',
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
      description: 'Show populated properties inline with their icons and wrap them across the thumbnail tile.',
    },
    {
      key: 'propertiesOnHover',
      type: 'boolean',
      default: false,
      label: 'Properties on hover',
      description:
        'Hide the filename and properties overlay until the card is hovered or focused (Preview Thumbnail or Note content only).',
    },
    {
      key: 'showColoredGroupBackgrounds',
      type: 'boolean',
      default: false,
      label: 'Colored groups',
      description: 'Use colored backgrounds and indicators when grouping files.',
    },
    {
      key: 'displayAsCards',
      type: 'boolean',
      default: true,
      label: 'Show card chrome',
      description: 'Show tile backgrounds and borders with the wider card sizing.',
    },
  ],
};

export const MASONRY_SETTINGS: PluginSettingsSchema = {
  title: 'Masonry',
  fields: [
    {
      key: 'cardPreview',
      type: 'select',
      default: 'thumbnail',
      label: 'Preview',
      description: 'Show the file thumbnail or Workspace Folder note content.',
      options: [
        { value: 'thumbnail', label: 'Thumbnail' },
        { value: 'note', label: 'Note content' },
      ],
    },
    {
      key: 'compactProperties',
      type: 'boolean',
      default: true,
      label: 'Compact properties',
      description: 'Show populated properties inline with their icons and wrap them across the card.',
    },
    {
      key: 'propertiesOnHover',
      type: 'boolean',
      default: true,
      label: 'Properties on hover',
      description: 'Hide the filename and properties overlay until the card is hovered or focused.',
    },
    {
      key: 'showColoredGroupBackgrounds',
      type: 'boolean',
      default: false,
      label: 'Colored groups',
      description: 'Use colored backgrounds and indicators when grouping files.',
    },
  ],
};

/** Reads one option: `get` answers the saved view's override or the plugin setting. */
export type OptionReader = (key: string) => unknown;

export interface GridOptions {
  cardPreview: CardPreview;
  thumbnailOrientation: ThumbnailOrientation;
  compactProperties: boolean;
  propertiesOnHover: boolean;
  showColoredGroupBackgrounds: boolean;
  displayAsCards: boolean;
}

export interface MasonryOptions {
  cardPreview: Exclude<CardPreview, 'none'>;
  compactProperties: boolean;
  propertiesOnHover: boolean;
  showColoredGroupBackgrounds: boolean;
}

const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

export function readGridOptions(get: OptionReader): GridOptions {
  return {
    cardPreview: readCardPreview(get('cardPreview')),
    thumbnailOrientation: readOrientation(get('thumbnailOrientation')),
    compactProperties: bool(get('compactProperties'), true),
    propertiesOnHover: bool(get('propertiesOnHover'), false),
    showColoredGroupBackgrounds: bool(get('showColoredGroupBackgrounds'), false),
    displayAsCards: bool(get('displayAsCards'), true),
  };
}

export function readMasonryOptions(get: OptionReader): MasonryOptions {
  return {
    cardPreview: readCardPreview(get('cardPreview'), ['thumbnail', 'note']) as MasonryOptions['cardPreview'],
    compactProperties: bool(get('compactProperties'), true),
    propertiesOnHover: bool(get('propertiesOnHover'), true),
    showColoredGroupBackgrounds: bool(get('showColoredGroupBackgrounds'), false),
  };
}

/** The view API's settings as the configuration rows use them. */
export interface ViewSettingsApi {
  settings?: { get(key: string): unknown; set(key: string, value: unknown): unknown };
}

export const ORIENTATION_ICONS: Readonly<Record<ThumbnailOrientation, string>> = Object.freeze({
  landscape: 'ostrelan-mono:landscape',
  square: 'ostrelan-mono:square',
  portrait: 'ostrelan-mono:portrait',
});

function previewSubmenu(
  values: { value: CardPreview; label: string }[],
  current: CardPreview,
  inWorkspace: boolean,
  set: (v: CardPreview) => void,
): MenuItem {
  return {
    type: 'submenu',
    id: 'card-preview',
    label: 'Preview',
    icon: 'material-symbols:image-outline',
    items: values.map((v) => ({
      type: 'action' as const,
      id: `card-preview-${v.value}`,
      label: v.label,
      selected: v.value === current,
      disabled: v.value === 'note' && !inWorkspace,
      preventClose: true,
      action: () => set(v.value),
    })),
  };
}

function switchItem(id: string, label: string, icon: string, value: boolean, set: (v: boolean) => void): MenuItem {
  return { type: 'boolean', id, label, icon, value, preventClose: true, onchange: (next) => set(next) };
}

/** The Configure view rows of the Grid view. */
export function gridConfigurationItems(pane: { isWorkspace?: boolean }, api: ViewSettingsApi): MenuItem[] {
  const get: OptionReader = (k) => api.settings?.get(k);
  const set = (k: string, v: unknown) =>
    void Promise.resolve(api.settings?.set(k, v)).catch((e) => console.error(`Grid option ${k} could not be saved`, e));
  const o = readGridOptions(get);
  const orientation = {
    type: 'group',
    id: 'thumbnail-orientation',
    label: 'Thumbnail orientation',
    icon: ORIENTATION_ICONS[o.thumbnailOrientation],
    items: (['landscape', 'square', 'portrait'] as const).map((value) => ({
      type: 'action' as const,
      id: `thumbnail-orientation-${value}`,
      label: value === 'landscape' ? 'Landscape' : value === 'square' ? 'Square' : 'Portrait',
      icon: ORIENTATION_ICONS[value],
      selected: o.thumbnailOrientation === value,
      preventClose: true,
      action: () => set('thumbnailOrientation', value),
    })),
  } as MenuItem;
  return [
    previewSubmenu(
      [
        { value: 'thumbnail', label: 'Thumbnail' },
        { value: 'note', label: 'Note content' },
        { value: 'none', label: 'None' },
      ],
      o.cardPreview,
      pane.isWorkspace === true,
      (v) => set('cardPreview', v),
    ),
    orientation,
    { type: 'separator' },
    switchItem('compact-properties', 'Compact properties', 'material-symbols:wrap-text', o.compactProperties, (v) =>
      set('compactProperties', v),
    ),
    switchItem('properties-on-hover', 'Properties on hover', 'material-symbols:mouse-outline', o.propertiesOnHover, (v) =>
      set('propertiesOnHover', v),
    ),
    switchItem('show-colored-group-backgrounds', 'Colored groups', 'material-symbols:palette-outline', o.showColoredGroupBackgrounds, (v) =>
      set('showColoredGroupBackgrounds', v),
    ),
    switchItem('display-as-cards', 'Show card chrome', 'material-symbols:crop-square-outline', o.displayAsCards, (v) =>
      set('displayAsCards', v),
    ),
  ];
}

/** The Configure view rows of the Masonry view. */
export function masonryConfigurationItems(pane: { isWorkspace?: boolean }, api: ViewSettingsApi): MenuItem[] {
  const get: OptionReader = (k) => api.settings?.get(k);
  const set = (k: string, v: unknown) =>
    void Promise.resolve(api.settings?.set(k, v)).catch((e) => console.error(`Masonry option ${k} could not be saved`, e));
  const o = readMasonryOptions(get);
  return [
    previewSubmenu(
      [
        { value: 'thumbnail', label: 'Thumbnail' },
        { value: 'note', label: 'Note content' },
      ],
      o.cardPreview,
      pane.isWorkspace === true,
      (v) => set('cardPreview', v),
    ),
    { type: 'separator' },
    switchItem('compact-properties', 'Compact properties', 'material-symbols:wrap-text', o.compactProperties, (v) =>
      set('compactProperties', v),
    ),
    switchItem('properties-on-hover', 'Properties on hover', 'material-symbols:mouse-outline', o.propertiesOnHover, (v) =>
      set('propertiesOnHover', v),
    ),
    switchItem('show-colored-group-backgrounds', 'Colored groups', 'material-symbols:palette-outline', o.showColoredGroupBackgrounds, (v) =>
      set('showColoredGroupBackgrounds', v),
    ),
  ];
}

/** A pane that may hold option overrides of its active saved view. */
interface OverridingPane {
  viewOptionOverride?(pluginId: string, key: string): unknown;
}

/**
 * Reads a view option: the active saved view's override when the pane has one, else the plugin's
 * stored setting, else (through the readers above) the built-in default.
 */
export function viewOptionReader(pane: object, pluginId: string, settings: { get(pluginId: string, key: string): unknown }): OptionReader {
  const p = pane as OverridingPane;
  return (key) => {
    const override = typeof p.viewOptionOverride === 'function' ? p.viewOptionOverride(pluginId, key) : undefined;
    return override !== undefined ? override : settings.get(pluginId, key);
  };
}
