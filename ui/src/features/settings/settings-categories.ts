// The settings window's categories in sidebar order. A category is shown once its page exists; the
// pages register here (`SETTINGS_PAGES`), so each settings page is added by filling its slot.
import type { Component } from 'svelte';
import ShortcutsCategory from './ShortcutsCategory.svelte';
import ContextMenusCategory from './ContextMenusCategory.svelte';
import ToolbarCategory from './ToolbarCategory.svelte';
import GeneralPage from './pages/GeneralPage.svelte';
import AppearancePage from './pages/AppearancePage.svelte';
import AboutPage from './pages/AboutPage.svelte';
import EditorPage from './pages/EditorPage.svelte';
import VisibilityPage from './pages/VisibilityPage.svelte';
import OpenBehaviorPage from './pages/OpenBehaviorPage.svelte';
import MediaPage from './pages/MediaPage.svelte';
import PluginCategoryPage from './pages/PluginCategoryPage.svelte';
import CommunityPluginsPage from './plugins/CommunityPluginsPage.svelte';
import DeveloperPage from './pages/DeveloperPage.svelte';
import UpdatesSettingsPage from '$features/updater/UpdatesSettingsPage.svelte';

export type SettingsSectionId =
  | 'general'
  | 'appearance'
  | 'updates'
  | 'about'
  | 'editor'
  | 'shortcuts'
  | 'toolbar'
  | 'contextMenus'
  | 'visibility'
  | 'openBehavior'
  | 'media'
  | 'pluginCommunity'
  | 'pluginViewModes'
  | 'pluginPreviews'
  | 'pluginMetadata'
  | 'pluginPanels'
  | 'pluginCommands'
  | 'developer';

export interface SettingsCategory {
  id: SettingsSectionId;
  group: string;
  label: string;
}

export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = [
  { id: 'general', group: 'General', label: 'General' },
  { id: 'appearance', group: 'General', label: 'Appearance' },
  { id: 'updates', group: 'General', label: 'Updates' },
  { id: 'about', group: 'General', label: 'About' },
  { id: 'editor', group: 'Editors', label: 'Markdown Editor' },
  { id: 'shortcuts', group: 'Commands', label: 'Shortcuts' },
  { id: 'toolbar', group: 'Commands', label: 'Path Bar' },
  { id: 'contextMenus', group: 'Commands', label: 'Context Menus' },
  { id: 'visibility', group: 'Files', label: 'Visibility' },
  { id: 'openBehavior', group: 'Files', label: 'Open Behavior' },
  { id: 'media', group: 'Files', label: 'Media' },
  { id: 'pluginCommunity', group: 'Plugins', label: 'Community plugins' },
  { id: 'pluginViewModes', group: 'Plugins', label: 'View Modes' },
  { id: 'pluginPreviews', group: 'Plugins', label: 'Previews' },
  { id: 'pluginMetadata', group: 'Plugins', label: 'Metadata' },
  { id: 'pluginPanels', group: 'Plugins', label: 'Panels' },
  { id: 'pluginCommands', group: 'Plugins', label: 'Commands' },
  { id: 'developer', group: 'Developer', label: 'Debug' },
];

export const SETTINGS_ICONS: Partial<Record<SettingsSectionId, string>> = {
  general: 'tabler:settings',
  appearance: 'tabler:palette',
  updates: 'tabler:refresh',
  about: 'tabler:info-circle',
  editor: 'tabler:markdown',
  shortcuts: 'ostrelan-mono:command',
  toolbar: 'tabler:route',
  contextMenus: 'ostrelan-mono:overflow-vertical',
  visibility: 'tabler:eye',
  openBehavior: 'tabler:external-link',
  media: 'tabler:photo',
  pluginCommunity: 'tabler:users',
  pluginViewModes: 'tabler:layout-grid',
  pluginPreviews: 'tabler:photo-search',
  pluginMetadata: 'tabler:tags',
  pluginPanels: 'tabler:layout-sidebar',
  pluginCommands: 'tabler:terminal-2',
  developer: 'tabler:bug',
};

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export const SETTINGS_PAGES: Partial<Record<SettingsSectionId, Component<any>>> = {
  general: GeneralPage,
  appearance: AppearancePage,
  updates: UpdatesSettingsPage,
  about: AboutPage,
  editor: EditorPage,
  shortcuts: ShortcutsCategory,
  toolbar: ToolbarCategory,
  contextMenus: ContextMenusCategory,
  visibility: VisibilityPage,
  openBehavior: OpenBehaviorPage,
  media: MediaPage,
  pluginCommunity: CommunityPluginsPage,
  pluginViewModes: PluginCategoryPage,
  pluginPreviews: PluginCategoryPage,
  pluginMetadata: PluginCategoryPage,
  pluginPanels: PluginCategoryPage,
  pluginCommands: PluginCategoryPage,
  developer: DeveloperPage,
};

/** Properties of the pages that serve several categories. */
export const SETTINGS_PAGE_PROPS: Partial<Record<SettingsSectionId, Record<string, unknown>>> = {
  pluginViewModes: {
    pageId: 'pluginViewModes',
    title: 'View Modes',
    providerType: 'view',
    emptyTitle: 'No view mode plugins',
    emptyDescription: 'View mode plugins will appear here when installed and active.',
  },
  pluginPreviews: {
    pageId: 'pluginPreviews',
    title: 'Previews',
    providerType: 'preview',
    emptyTitle: 'No preview plugins',
    emptyDescription: 'Preview and thumbnail plugins appear here when installed and active.',
  },
  pluginMetadata: {
    pageId: 'pluginMetadata',
    title: 'Metadata',
    providerType: 'metadata',
    emptyTitle: 'No metadata plugins',
    emptyDescription: 'Metadata plugins appear here when installed and active.',
  },
  pluginPanels: {
    pageId: 'pluginPanels',
    title: 'Panels',
    providerType: 'module',
    emptyTitle: 'No panel plugins',
    emptyDescription: 'Panel modules appear here when installed and active.',
  },
  pluginCommands: {
    pageId: 'pluginCommands',
    title: 'Commands',
    providerType: 'command',
    emptyTitle: 'No command plugins',
    emptyDescription: 'Command plugins appear here when installed and active.',
  },
};

/** The categories that have a page, in sidebar order. */
export function availableCategories(): SettingsCategory[] {
  return SETTINGS_CATEGORIES.filter((c) => SETTINGS_PAGES[c.id]);
}

/** The page a requested category selects: the part before a colon, trimmed; null when blank. */
export function requestedCategory(raw: string | null | undefined): string | null {
  const id = (raw ?? '').split(':')[0].trim();
  return id || null;
}

/** The category to show: the requested one when it has a page, else the first that has one. */
export function resolveCategory(raw: string | null | undefined, current?: SettingsSectionId): SettingsSectionId | null {
  const id = requestedCategory(raw);
  const available = availableCategories();
  const hit = available.find((c) => c.id === id);
  if (hit) return hit.id;
  if (current && available.some((c) => c.id === current)) return current;
  return available[0]?.id ?? null;
}
