// The built-in file views, one plugin each, in registration order. A view is registered once its
// component exists: give its row a component in BUILTIN_VIEW_COMPONENTS and it is on.
import type { AnyComponent, FileBrowserViewProvider, KorvelPlugin } from '$plugins/host/types';
import type { ItemSizePreset } from '$features/explorer/views/manager/view-modes';
import { DetailsView } from '$features/explorer/views/details';
import {
  DETAILS_SETTINGS,
  detailsConfigurationItems,
  type DetailsConfigurationTarget,
} from '$features/explorer/views/details/details-options';
import { GALLERY_SETTINGS, galleryConfigurationItems } from '$features/explorer/views/gallery/gallery-options';
import {
  GRID_SETTINGS,
  MASONRY_SETTINGS,
  gridConfigurationItems,
  masonryConfigurationItems,
} from '$features/explorer/views/cards/card-options';
import { BOARDS_SETTINGS, boardsConfigurationItems, type BoardsPane } from '$plugins/builtin/views/boards/boards-options';
import type { PluginSettingsSchema } from '$plugins/host/settings.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';
import { CALENDAR_SETTINGS } from './calendar/calendar-settings';
import { calendarConfigurationItems } from './calendar/calendar-options';

export interface BuiltinViewDefinition {
  providerId: string;
  name: string;
  priority: number;
  icon: string;
  preset?: ItemSizePreset;
  pluginId: string;
  pluginName: string;
  collectionOnly?: boolean;
}

/** Every built-in view, in registration order. ("tree", priority 6, is declared nowhere: there is no tree view.) */
export const BUILTIN_VIEWS: readonly BuiltinViewDefinition[] = [
  {
    providerId: 'details',
    name: 'Details',
    priority: 1,
    icon: 'material-symbols:view-list-outline',
    pluginId: 'korvel.view.details',
    pluginName: 'Details View',
  },
  {
    providerId: 'thumbnails',
    name: 'Grid',
    priority: 2,
    icon: 'material-symbols:grid-view-outline',
    preset: 'md',
    pluginId: 'korvel.view.grid',
    pluginName: 'Grid View',
  },
  {
    providerId: 'masonry',
    name: 'Masonry',
    priority: 3,
    icon: 'material-symbols:dashboard-outline',
    preset: 'md',
    pluginId: 'korvel.view.masonry',
    pluginName: 'Masonry View',
  },
  {
    providerId: 'column',
    name: 'Columns',
    priority: 5,
    icon: 'material-symbols:view-column-outline',
    pluginId: 'korvel.view.column',
    pluginName: 'Columns View',
  },
  {
    providerId: 'boards',
    name: 'Boards',
    priority: 7,
    icon: 'material-symbols:view-kanban-outline',
    preset: 'md',
    pluginId: 'korvel.view.boards',
    pluginName: 'Boards View',
    collectionOnly: true,
  },
  {
    providerId: 'gallery',
    name: 'Gallery',
    priority: 4,
    icon: 'material-symbols:view-carousel-outline',
    preset: 'sm',
    pluginId: 'korvel.view.gallery',
    pluginName: 'Gallery View',
  },
  {
    providerId: 'calendar',
    name: 'Calendar',
    priority: 8,
    icon: 'material-symbols:calendar-month-outline',
    pluginId: 'korvel.view.calendar',
    pluginName: 'Calendar View',
  },
];

/**
 * The components of the views that exist, by provider id. Details is the view a window starts with;
 * the others' code loads when a pane first shows them (a restored pane's view is in before the window
 * shows it) or once the first rows are painted.
 */
export const BUILTIN_VIEW_COMPONENTS: Partial<Record<string, AnyComponent>> = {
  details: DetailsView as unknown as AnyComponent,
  gallery: lazyComponent(() => import('$features/explorer/views/gallery/GalleryView.svelte')),
  column: lazyComponent(() => import('$features/explorer/views/column-view/ColumnView.svelte')),
  thumbnails: lazyComponent(() => import('$features/explorer/views/cards/GridView.svelte')),
  masonry: lazyComponent(() => import('$features/explorer/views/cards/MasonryView.svelte')),
  boards: lazyComponent(() => import('$plugins/builtin/views/boards/BoardsView.svelte')),
  calendar: lazyComponent(() => import('./calendar/CalendarView.svelte')),
};

/** What some views bring besides their component: plugin settings and Configure view rows. */
export interface BuiltinViewExtras {
  settings?: PluginSettingsSchema;
  getConfigurationItems?: FileBrowserViewProvider['getConfigurationItems'];
}

export const BUILTIN_VIEW_EXTRAS: Partial<Record<string, BuiltinViewExtras>> = {
  details: {
    settings: DETAILS_SETTINGS,
    getConfigurationItems: (pane, api) =>
      detailsConfigurationItems(pane as DetailsConfigurationTarget, api as Parameters<typeof detailsConfigurationItems>[1]),
  },
  gallery: {
    settings: GALLERY_SETTINGS,
    getConfigurationItems: (_pane: unknown, api: unknown) => {
      const settings = (api as { settings?: { get(key: string): unknown; set(key: string, value: unknown): Promise<void> } } | undefined)
        ?.settings;
      return settings ? galleryConfigurationItems(settings) : [];
    },
  },
  thumbnails: {
    settings: GRID_SETTINGS,
    getConfigurationItems: gridConfigurationItems as FileBrowserViewProvider['getConfigurationItems'],
  },
  masonry: {
    settings: MASONRY_SETTINGS,
    getConfigurationItems: masonryConfigurationItems as FileBrowserViewProvider['getConfigurationItems'],
  },
  boards: {
    settings: BOARDS_SETTINGS,
    getConfigurationItems: (pane, api) =>
      boardsConfigurationItems(pane as BoardsPane, (api ?? {}) as Parameters<typeof boardsConfigurationItems>[1]),
  },
  calendar: {
    settings: CALENDAR_SETTINGS,
    getConfigurationItems: calendarConfigurationItems as FileBrowserViewProvider['getConfigurationItems'],
  },
};

/** The view provider a definition declares. */
export function builtinViewProvider(def: BuiltinViewDefinition, component: AnyComponent | undefined): FileBrowserViewProvider {
  return {
    type: 'view',
    id: def.providerId,
    name: def.name,
    priority: def.priority,
    icon: def.icon,
    ...(component ? { component } : {}),
    ...(def.collectionOnly ? { collectionOnly: true } : {}),
    ...(def.preset ? { defaultItemSizePreset: def.preset } : {}),
    ...(BUILTIN_VIEW_EXTRAS[def.providerId]?.getConfigurationItems
      ? { getConfigurationItems: BUILTIN_VIEW_EXTRAS[def.providerId]!.getConfigurationItems }
      : {}),
  };
}

/** The plugins of the built-in views whose components exist, in registration order. */
export function builtinViewPlugins(components: Partial<Record<string, AnyComponent>> = BUILTIN_VIEW_COMPONENTS): KorvelPlugin[] {
  return BUILTIN_VIEWS.filter((def) => components[def.providerId]).map((def) => ({
    id: def.pluginId,
    name: def.pluginName,
    version: '1.0.0',
    ...(BUILTIN_VIEW_EXTRAS[def.providerId]?.settings ? { settings: BUILTIN_VIEW_EXTRAS[def.providerId]!.settings } : {}),
    providers: [builtinViewProvider(def, components[def.providerId])],
  }));
}
