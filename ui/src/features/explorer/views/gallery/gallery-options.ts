// The Gallery view's options: its plugin settings (the filmstrip side, borders between tiles,
// coloured group backgrounds), how they read, and the rows the Configure view panel shows for them.
import type { MenuItem } from 'ostrelan-ui';
import type { PluginSettingsSchema } from '$plugins/host/settings.svelte';
import { FILMSTRIP_SIDES, normalizeFilmstripSide, type FilmstripSide } from './gallery.logic';

export const GALLERY_PLUGIN_ID = 'korvel.view.gallery';

const SIDE_LABELS: Record<FilmstripSide, string> = { top: 'Top', bottom: 'Bottom', left: 'Left', right: 'Right' };
const SIDE_ICONS: Record<FilmstripSide, string> = {
  top: 'ostrelan-mono:panel-top',
  bottom: 'ostrelan-mono:panel-bottom',
  left: 'ostrelan-mono:panel-left',
  right: 'ostrelan-mono:panel-right',
};

export const GALLERY_SETTINGS: PluginSettingsSchema = {
  title: 'Gallery View',
  fields: [
    {
      key: 'filmstripSide',
      type: 'select',
      default: 'bottom',
      label: 'Filmstrip side',
      description: 'Dock the Filmstrip to the top, bottom, left, or right of Gallery.',
      options: FILMSTRIP_SIDES.map((value) => ({ value, label: SIDE_LABELS[value] })),
    },
    {
      key: 'showBorders',
      type: 'boolean',
      default: false,
      label: 'Show borders',
      description: 'Show borders between thumbnails in the gallery Filmstrip.',
    },
    {
      key: 'showColoredGroupBackgrounds',
      type: 'boolean',
      default: true,
      label: 'Colored Group Backgrounds',
      description: 'Use colored backgrounds and indicators when grouping files in the Filmstrip.',
    },
  ],
};

export interface GalleryOptions {
  filmstripSide: FilmstripSide;
  showBorders: boolean;
  showColoredGroupBackgrounds: boolean;
}

/** The options in effect from the settings a view reads (anything unusable reads as the default). */
export function readGalleryOptions(get: (key: string) => unknown): GalleryOptions {
  const bool = (key: string, fallback: boolean) => {
    const v = get(key);
    return typeof v === 'boolean' ? v : fallback;
  };
  return {
    filmstripSide: normalizeFilmstripSide(get('filmstripSide')),
    showBorders: bool('showBorders', false),
    showColoredGroupBackgrounds: bool('showColoredGroupBackgrounds', true),
  };
}

/** What the configuration rows need of the settings they change. */
export interface GallerySettingsAccess {
  get(key: string): unknown;
  set(key: string, value: unknown): Promise<void>;
}

/** The Configure view rows of Gallery; every row leaves the menu open. */
export function galleryConfigurationItems(settings: GallerySettingsAccess): MenuItem[] {
  const options = readGalleryOptions((k) => settings.get(k));
  const set = (key: string, value: unknown) =>
    void settings.set(key, value).catch((e) => console.error(`Gallery option ${key} could not be saved`, e));
  return [
    {
      type: 'submenu',
      id: 'filmstrip-side',
      label: 'Filmstrip side',
      icon: SIDE_ICONS[options.filmstripSide],
      items: FILMSTRIP_SIDES.map((side) => ({
        id: `filmstrip-side-${side}`,
        label: SIDE_LABELS[side],
        icon: SIDE_ICONS[side],
        selected: options.filmstripSide === side,
        preventClose: true,
        action: () => set('filmstripSide', side),
      })),
    },
    {
      type: 'boolean',
      id: 'show-borders',
      label: 'Show borders',
      value: options.showBorders,
      preventClose: true,
      onchange: (v) => set('showBorders', v),
    },
    {
      type: 'boolean',
      id: 'show-colored-group-backgrounds',
      label: 'Colored Group Backgrounds',
      value: options.showColoredGroupBackgrounds,
      preventClose: true,
      onchange: (v) => set('showColoredGroupBackgrounds', v),
    },
  ];
}
