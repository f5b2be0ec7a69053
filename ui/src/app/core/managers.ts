// The managers the Core creates, re-exported from their subsystems under the names the Core uses: the
// centre (CenterLayoutManager; its tab router is `core.center.controller.centerTabs`), the Layouts
// (LayoutManager, host hooks LayoutHost), the docks (ModuleManager) and the directory column layout
// (DirectoryColumnLayoutService) in the section "centre, Layouts, docks" below, and the other
// subsystems' managers after it.

// --- thumbnails ----------------------------------------------------------------------------------

/** The page's thumbnail service (tiles and previews ask it for thumbnails). */
export * as thumbnailService from '$features/preview/services/thumbnail-service';

// --- centre, Layouts, docks ------------------------------------------------------------------------

import type { PaneContext, TabContext } from '$features/explorer/center/tab-context';
/** The pane of an explorer tab, as far as the Core reads it (the explorer adds its managers). */
export type PaneContextLike = PaneContext & { [key: string]: unknown };
export type TabContextLike = TabContext & { [key: string]: unknown };
export type { CenterCommitHooks as CenterReplaceHooks } from '$features/explorer/center/center-layout/center-replacement.logic';
export type { CenterTabRouterHost as CenterTabRouterHooks } from '$features/explorer/center/center-layout/center-tab-router';
export { CoreCenterLayoutManager as CenterLayoutManager } from '$features/explorer/center/core-center.svelte';
export { LayoutManager, type LayoutHost } from '$features/explorer/center/layouts/layout-manager.svelte';
export { CoreModuleManager as ModuleManager } from '../modules/core-modules';
export { DirectoryColumnLayoutService } from '$features/explorer/views/services/directory-column-layout.service';
export { UpdateManager } from '$features/updater/update-manager.svelte';
export { CoreFavoritesManager as FavoritesManager } from '$features/navigator/favorites-manager.svelte';
export { DriveMonitorManager } from '$features/navigator/drive-monitor.svelte';
export { DirectoryHeaderPreferences } from '../folder-store/directory-header-preferences.svelte';
export { SavedViewsService } from '$features/explorer/views/services/saved-views.service';
export { AudioManager } from '$features/audio/audio-manager.svelte';

// --- other subsystems ------------------------------------------------------------------------------

export { FolderPresentationIndex, folderPresentationIndex } from '$app_core/folder-presentation/folder-presentation-index';

export { WorkspaceTagIndexService } from '$features/workspace/global-tags/workspace-tag-index.service.svelte';
export { GlobalTagsService } from '$features/workspace/global-tags/global-tags.service.svelte';
export { TutorialManager, getTutorialManager } from '$features/tutorials/tutorial-manager.svelte';
export { HelpManager, getHelpManager } from '$features/help/help-manager.svelte';
export { NetworkBookmarksManager, getNetworkBookmarks } from '$features/network/network-bookmarks.svelte';

// --- commands and shortcuts ----------------------------------------------------------------------

// The window's command manager; the Core hands it its panes and the session record when it is made.
export { ShortcutManager, getShortcutManager } from '../shortcuts/shortcut-manager.svelte';
export { CommandManager, getCommandManager, getCommandRegistry } from '../commands/command-manager.svelte';

/** Open preview sessions of files (the preview host keeps them). */
export { previewSessionRegistry } from '$plugins/host/preview/session-registry';

// --- saved searches ------------------------------------------------------------------------------

/** The saved searches of the session record; the Core hands it the window's state store when it is made. */
export { SavedSearchesManager } from '$features/explorer/search/manager/saved-searches.svelte';
