// The managers of this folder's subsystems that the Core holds, under the names the Core uses, and the
// centre's tab and pane as the Core hands them out. The features' managers are made by the window's
// composition (routes/core-composition.ts), which names them in `CoreParts`.
import type { CorePane, CoreTab } from './composition';

/** The pane of an explorer tab, as far as the Core reads it (the explorer adds its managers). */
export type PaneContextLike = CorePane & { [key: string]: unknown };
export type TabContextLike = CoreTab & { [key: string]: unknown };

export { CoreModuleManager as ModuleManager } from '../modules/core-modules';
export { DirectoryHeaderPreferences } from '../folder-store/directory-header-preferences.svelte';
export { FolderPresentationIndex, folderPresentationIndex } from '$app_core/folder-presentation/folder-presentation-index';

// --- commands and shortcuts ----------------------------------------------------------------------

// The window's command manager; the Core hands it its panes and the session record when it is made.
export { ShortcutManager, getShortcutManager } from '../shortcuts/shortcut-manager.svelte';
export { CommandManager, getCommandManager, getCommandRegistry } from '../commands/command-manager.svelte';
