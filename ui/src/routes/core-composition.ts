// The window's composition of its Core: the managers of the features, made in the Core's order after the
// session record, and what the Core's start sequence asks of the features and the plugins (the plugins'
// registration, the code of modules, views and thumbnails, the open previews, the page tab's preview
// provider, the help tab, the Layouts' host hooks). The frame of every route registers it before it
// makes the Core; tests that make a Core register it too.
//
// The managers keep their own classes as the Core's fields: the augmentation below names them in the
// Core's `CoreParts`, and the tab, pane, centre snapshot and help guide types its methods speak in.
import { currentLabel, invoke } from '$framework';
import { setCoreComposition, type CoreComposition } from '$app_core/core/composition';
import { windowCenterKey, type Core } from '$app_core/core/core.svelte';
import { notifyError, notifyWarning } from '$app_core/shell/notify';
import { componentsReady } from '$shared/ui/lazy-component';
import { getEventManager } from '$app_core/events/event-manager';
import { DirectoryHeaderPreferences, ModuleManager, getCommandManager, getShortcutManager } from '$app_core/core/managers';
import { AudioManager } from '$features/audio/audio-manager.svelte';
import type { CenterTabRouter } from '$features/explorer/center/center-layout/center-tab-router';
import type { CenterLayoutSnapshotV1 } from '$features/explorer/center/center-layout/center-persistence.logic';
import { CoreCenterLayoutManager } from '$features/explorer/center/core-center.svelte';
import { LayoutManager, type LayoutHost } from '$features/explorer/center/layouts/layout-manager.svelte';
import type { PaneContext, TabContext } from '$features/explorer/center/tab-context';
import { SavedSearchesManager } from '$features/explorer/search/manager/saved-searches.svelte';
import { DirectoryColumnLayoutService } from '$features/explorer/views/services/directory-column-layout.service';
import { SavedViewsService } from '$features/explorer/views/services/saved-views.service';
import type { HelpDocSetId } from '$features/help/help-docs';
import { getHelpManager } from '$features/help/help-manager.svelte';
import { openHelpTab, setHelpTabDocSet, setHelpTabSlug, type HelpOpenHost } from '$features/help/help-open';
import { DriveMonitorManager } from '$features/navigator/drive-monitor.svelte';
import { CoreFavoritesManager } from '$features/navigator/favorites-manager.svelte';
import { getNetworkBookmarks } from '$features/network/network-bookmarks.svelte';
import * as thumbnailService from '$features/preview/services/thumbnail-service';
import { getTutorialManager } from '$features/tutorials/tutorial-manager.svelte';
import { UpdateManager, updateWindowHost } from '$features/updater/update-manager.svelte';
import { GlobalTagsService } from '$features/workspace/global-tags/global-tags.service.svelte';
import { WorkspaceTagIndexService } from '$features/workspace/global-tags/workspace-tag-index.service.svelte';
import { getModuleRegistry } from '$plugins/host/module-registry.svelte';
import { getPreviewRegistry } from '$plugins/host/preview-registry.svelte';
import { previewSessionRegistry } from '$plugins/host/preview/session-registry';
import { getViewRegistry } from '$plugins/host/view-registry.svelte';

declare module '$app_core/core/composition' {
  interface CoreParts {
    readonly workspaceTagIndex: WorkspaceTagIndexService;
    readonly globalTags: GlobalTagsService;
    readonly favorites: CoreFavoritesManager;
    readonly center: CoreCenterLayoutManager;
    /**
     * The centre's one tab router, so that every open policy lives in one place: it is the router of
     * the centre's tab operations, whose host hooks are the Core's `switchToTab`, `createModuleTab` and
     * the Layout save.
     */
    readonly centerTabs: CenterTabRouter;
    readonly layouts: LayoutManager;
    readonly savedViews: SavedViewsService;
    readonly directoryColumnLayout: DirectoryColumnLayoutService;
    readonly tutorials: ReturnType<typeof getTutorialManager>;
    readonly help: ReturnType<typeof getHelpManager>;
    readonly searches: { saved: SavedSearchesManager };
    readonly audio: AudioManager;
    readonly driveMonitor: DriveMonitorManager;
    readonly networkBookmarks: ReturnType<typeof getNetworkBookmarks>;
    readonly updater: UpdateManager;
    readonly thumbnails: typeof thumbnailService;
  }
  interface CoreTypes {
    tab: TabContext;
    pane: PaneContext;
    snapshot: CenterLayoutSnapshotV1;
    helpDocSet: HelpDocSetId;
  }
}

/** The module types of a centre snapshot's module tabs. */
function centerModuleTypes(snapshot: CenterLayoutSnapshotV1): string[] {
  return (snapshot?.tabs ?? []).flatMap((tab) => (tab?.kind === 'module' && typeof tab.module?.type === 'string' ? [tab.module.type] : []));
}

/** Waits for the code of these module types' components where it loads on first use. */
async function moduleCode(types: readonly string[]): Promise<void> {
  const registry = getModuleRegistry();
  await componentsReady(types.map((type) => registry.getModuleByType(type)?.component))?.catch((err) =>
    console.error('A module could not be loaded', err),
  );
}

/** The Layouts' host hooks over the window's Core. */
function layoutHost(core: Core): LayoutHost {
  return {
    storageReady: () => core.storageReady(),
    loadCatalog: () => invoke('list_work_environment_catalog_cmd'),
    loadSnapshot: (layoutId) => invoke<string | null>('get_layout_snapshot_cmd', { layoutId }),
    commit: async (commit) => {
      await invoke('commit_layout_cmd', { commit });
    },
    captureCenter: () => core.center.captureSnapshot(),
    createDefaultCenter: () => core.center.createDefaultSnapshot(core.config.defaultNewTabDirectory || core.systemPaths.home || '/'),
    replaceCenter: async (snapshot, hooks) => {
      await moduleCode(centerModuleTypes(snapshot));
      return core.center.replaceCenterTree(snapshot, hooks);
    },
    activeGroupId: () => core.center.activeGroupId,
    activeTabId: () => core.center.activeTab?.id ?? null,
    backupStore: () => invoke<string>('backup_app_database_cmd'),
    // A further main window keeps its centre in an entry of its own (the main window's is the Layout's).
    ...(currentLabel() === 'main'
      ? {}
      : {
          saveWindowCenter: (snapshot: CenterLayoutSnapshotV1) =>
            core.state.set(windowCenterKey(currentLabel()), snapshot, { quiet: true }),
        }),
    reportPersistenceError: (error) => {
      console.error('Could not autosave active Layout', error);
      notifyError(
        'Could not save the active Layout',
        'Layout switching and window close will remain blocked until saving succeeds or the changes are discarded.',
        8000,
      );
    },
    reportRestoreRecovery: (failedName, recoveredName, backupPath) => {
      notifyWarning(
        `Could not restore Layout \u201c${failedName}\u201d`,
        `Opened \u201c${recoveredName}\u201d instead. Original state backed up to ${backupPath}`,
        12000,
      );
    },
  };
}

/** What the help openers read of the centre. */
function helpHost(core: Core): HelpOpenHost {
  const c = core.center.controller;
  return {
    openModule: (type, state, options) => c.openModule(type, state, options),
    updateTabModuleState: (id, state) => c.updateTabModuleState(id, state),
    tabs: core.center.tabs,
  };
}

const composition: CoreComposition = {
  // The order in which the Core makes them.
  parts: {
    workspaceTagIndex: () => new WorkspaceTagIndexService(),
    globalTags: () => new GlobalTagsService(),
    favorites: () => new CoreFavoritesManager(),
    center: (core) => new CoreCenterLayoutManager(core),
    centerTabs: (core) => core.center.controller.centerTabs,
    layouts: (core) => new LayoutManager(layoutHost(core)),
    savedViews: (core) => new SavedViewsService({ lastActive: (paneId, scope) => core.state.getSavedViewActive(paneId, scope) }),
    directoryColumnLayout: () => new DirectoryColumnLayoutService(),
    directoryHeaderPreferences: () => new DirectoryHeaderPreferences(),
    shortcuts: () => getShortcutManager(),
    commands: () => getCommandManager(),
    modules: (core) => new ModuleManager(core),
    events: () => getEventManager(),
    tutorials: () => getTutorialManager(),
    help: () => getHelpManager(),
    searches: (core) => ({ saved: new SavedSearchesManager(core.state as never) }),
    audio: () => new AudioManager(),
    driveMonitor: () => new DriveMonitorManager(),
    networkBookmarks: () => getNetworkBookmarks(),
    updater: (core) => new UpdateManager(updateWindowHost(core.config)),
    thumbnails: () => thumbnailService,
  },
  pluginModules: () => Promise.all([import('$plugins/builtin/register-builtin'), import('$plugins/host/community/start')]),
  moduleCode,
  viewComponent: (mode) => getViewRegistry().getView(mode)?.component,
  thumbnailComponents: () =>
    getPreviewRegistry()
      .getAllProviders()
      .map((p) => p.thumbnail),
  previewSessions: previewSessionRegistry,
  pageTabPreviewProvider: async (subjectPath, isDir) => {
    const [{ getPreviewRegistry }, { entryForPath }] = await Promise.all([
      import('$plugins/host/preview-registry.svelte'),
      import('$plugins/host/file-types'),
    ]);
    return getPreviewRegistry().getPageTabProviderForFile(entryForPath(subjectPath, isDir) as never)?.id;
  },
  openHelpTab: (core, slug) => openHelpTab(helpHost(core), slug),
  setHelpTabSlug: (core, tabId, slug, set) => setHelpTabSlug(helpHost(core), tabId, slug, set),
  setHelpTabDocSet: (core, tabId, set) => setHelpTabDocSet(helpHost(core), tabId, set),
};

/** Registers the window's composition with the Core; called before the Core is made. */
export function registerCoreComposition(): void {
  setCoreComposition(composition);
}
