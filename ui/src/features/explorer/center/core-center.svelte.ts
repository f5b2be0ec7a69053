// The centre as the Core holds it: `core.center`, the layout manager with the tab operations of the
// window attached as `controller`; `core.centerTabs` is that controller's router, the centre's only
// one. The Core hands itself over when it makes it; what the centre needs of the window is read
// from it when used.

import { endModuleInstanceHoldings } from '$app_core/modules/module-instance-ends';
import type { Core } from '$app_core/core/core.svelte';
import type { CoreModule } from '$app_core/core/types';
import { getModuleRegistry } from '$plugins/host/module-registry.svelte';
import { CenterLayoutManager } from './center-layout/center-layout.svelte';
import type { CenterCommitHooks } from './center-layout/center-replacement.logic';
import type { CenterLayoutSnapshotV1, PaneSnapshot } from './center-layout/center-persistence.logic';
import { CenterController, type CenterControllerHost, type CenterDockAccess } from './center-controller';
import { explorerTabFactory, type ExplorerTabEnvironment } from '../panes/explorer-tab.svelte';
import type { ExplorerPaneEnvironment } from '../panes/explorer-pane.svelte';
import { directoryRuntimeHost } from '$app_core/directory-runtime/directory-runtime-host';
import { getViewRegistry } from '$plugins/host/view-registry.svelte';
import type { PaneContext, TabContext } from './tab-context';
import { resolveSavedViewsWorkspaceRoot } from '$features/workspace/saved-views/saved-views-scope';

/** What an explorer pane reads of the window. */
function paneEnvironment(core: () => Core): ExplorerTabEnvironment {
  return {
    host: directoryRuntimeHost,
    showHiddenFiles: () => core().config.showHiddenFiles,
    hiddenFileGlobs: () => core().config.hiddenFileGlobs,
    foldersFirst: () => core().config.foldersFirst,
    showParentDirectory: () => core().config.showParentDirectory,
    defaultItemSize: () => core().config.explorerDefaultViewItemSize,
    views: () => getViewRegistry(),
    recordLastSelectedPath: (path) => core().state.setLastSelectedPath(path),
    recordLastExplorerPath: (path) => {
      if (core().state.lastExplorerPath !== path)
        void core()
          .state.setLastExplorerPath(path)
          .catch((error: unknown) => console.error('The last explorer path could not be stored', error));
    },
    savedViews: () => core().savedViews,
    defaultDirectoryViewState: () => core().config.explorerDefaultDirectoryViewState(),
    lastActiveSavedView: (paneId, scope) => core().state.getSavedViewActive(paneId, scope) ?? null,
    savedViewsWorkspaceRoot: (scope, browsedPath, loadedWorkspacePath) =>
      resolveSavedViewsWorkspaceRoot({ scope, browsedPath, loadedWorkspacePath, indexHas: (path) => core().folderPresentation.has(path) }),
    storageReady: () => core().storageReady(),
    startFolder: () => ({
      lastExplorerPath: core().state.lastExplorerPath,
      home: core().systemPaths.home ?? '',
      lastSelectedPath: core().state.lastSelectedPath,
    }),
    navigationChanged: (path, paneId) => core().events.emit('core.navigation.changed', { path, paneId }),
    columnLayout: core().directoryColumnLayout,
    snapshotChanged: () => core().layouts.scheduleSave(),
    columnLayoutChanged: (payload) =>
      core().events.emit('core.columns.layout.changed', { ...payload, activeSavedViewId: payload.activeSavedViewId ?? null }),
    openInNewTab: (path) => void core().createTab(path),
    openFullscreen: async (file, options) => {
      // A file opens in a page tab only where one can show it: the page-tab module and a preview of the file's kind.
      const { getModuleRegistry } = await import('$plugins/host/module-registry.svelte');
      const { getPreviewRegistry } = await import('$plugins/host/preview-registry.svelte');
      // Without a chosen provider, only one that takes over the double click opens the tab; other
      // files keep opening with their system application.
      const found = options.previewProviderId ? undefined : getPreviewRegistry().getPageTabProviderForFile(file as never);
      const provider = options.previewProviderId ?? (found?.overridesDoubleClick === true ? found.id : undefined);
      if (!provider || !getModuleRegistry().hasModule('page-tab')) return false;
      await core().openPageTab({
        subjectPath: file.path,
        subjectIsDir: (file as { is_dir?: boolean }).is_dir === true,
        contentMode: 'file',
        previewProviderId: provider,
        ...(options.sourcePaneId ? { originatingPaneId: options.sourcePaneId } : {}),
        ...(options.keepHostTab ? { skipReplacement: true } : {}),
      });
      return true;
    },
  };
}

/**
 * The environment of a pane embedded in a document (a folder embed of a note): the window's, without
 * what belongs to the window's own tabs (the last folder and selection, the Layout, navigation
 * reports). The folder's saved views are its own wherever it is shown.
 */
export function documentPaneEnvironment(owner: Core): ExplorerPaneEnvironment {
  const env: ExplorerTabEnvironment = paneEnvironment(() => owner);
  for (const key of [
    'recordLastSelectedPath',
    'recordLastExplorerPath',
    'snapshotChanged',
    'navigationChanged',
    'startFolder',
    'openInNewTab',
  ] as const)
    delete env[key];
  return env;
}

function centerHost(owner: Core): CenterControllerHost {
  const core = () => owner;
  return {
    registry: getModuleRegistry(),
    get docks(): CenterDockAccess {
      return core().modules as unknown as CenterDockAccess;
    },
    tabs: explorerTabFactory(() => paneEnvironment(core)),
    scheduleSave: () => core().layouts.scheduleSave(),
    scheduleActiveIdentitySave: () => (core().layouts as unknown as { scheduleActiveIdentitySave(): void }).scheduleActiveIdentitySave(),
    requestLayoutSettled: (reason, ids) => core().events.requestLayoutSettled(reason, ids),
    newTabBehavior: () => core().config.newTabBehavior,
    defaultNewTabDir: () => core().config.defaultNewTabDirectory,
    homePath: () => core().systemPaths.home,
    loadSystemPaths: () => core().loadSystemPaths(),
    defaultPaneRecord: (): Partial<PaneSnapshot> => {
      const config = core().config;
      const view = config.explorerDefaultDirectoryViewState();
      return {
        viewMode: view.viewMode,
        sortMode: config.explorerSortMode,
        sortOrder: config.explorerSortOrder,
        sortCriteria: view.sortCriteria as unknown as PaneSnapshot['sortCriteria'],
        filterGroup: view.filterGroup as unknown as PaneSnapshot['filterGroup'],
        groupBy: view.groupBy,
        groupDirection: view.groupDirection,
        collapsedGroups: view.collapsedGroups,
        filterScope: view.filterScope,
        showFiles: view.showFiles,
        activeSavedViewsByScope: {},
      };
    },
    // A web-browser instance's native view and a terminal's shells end with it (the modules register how).
    endModuleInstance: (instance) => endModuleInstanceHoldings(instance),
    log: (message, error) => console.error(message, error),
  };
}

export class CoreCenterLayoutManager extends CenterLayoutManager implements CoreModule {
  #controller: CenterController | undefined;
  readonly #owner: Core;

  constructor(owner: Core) {
    super();
    this.#owner = owner;
  }

  /** The window's tab operations over this centre. */
  get controller(): CenterController {
    this.#controller ??= new CenterController(centerHost(this.#owner), { center: this });
    return this.#controller;
  }

  init(): void {}

  destroy(): void {}

  ready(): Promise<void> {
    return Promise.resolve();
  }

  get fileExplorerTabs(): TabContext[] {
    return this.tabsArray.filter((t) => t.isFileExplorer);
  }

  findExplorerPaneById(paneId: string): PaneContext | null {
    return this.controller.findExplorerPaneById(paneId) ?? null;
  }

  captureSnapshot(): CenterLayoutSnapshotV1 {
    return this.toSnapshot();
  }

  createDefaultSnapshot(_startPath?: string): Promise<CenterLayoutSnapshotV1> {
    return this.controller.createDefaultCenter();
  }

  replaceCenterTree(snapshot: CenterLayoutSnapshotV1, hooks?: CenterCommitHooks): Promise<boolean> {
    return this.controller.replaceCenterTree(snapshot, hooks);
  }
}
