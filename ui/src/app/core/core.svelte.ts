// The root of the interface in one window: the window's managers, the start sequence that brings the
// window from an empty page to its restored work environment, and the readiness signals on which the
// shell and the managers wait. Code anywhere reaches it through `core`. The managers of the features and
// what the start sequence asks of them come from the window's composition (see composition.ts).
import { setColorLibraryStore } from '$shared/ui/color-picker/color-library.svelte';
import { errorText } from '$framework/errors';
import { currentLabel, invoke } from '$framework';
import { ConfigManager } from '../config/config-manager.svelte';
import type { EventSubscription } from '../events/event-manager';
import { resolveCoreShell } from '../shell/shell';
import { notifyWarning } from '../shell/notify';
import { runStartupUpdates } from '../startup-updates/run';
import { StateManager } from '../state/state-manager.svelte';
import { windowPresentation } from '../window/window-presentation.svelte';
import { folderPresentationIndex, type FolderPresentationIndex, type PaneContextLike, type TabContextLike } from './managers';
import { deferred, type CoreShell, type Deferred } from './types';
import {
  coreComposition,
  type CoreBuiltinPlugins,
  type CoreCenterSnapshot,
  type CoreCommunityPlugins,
  type CoreComposition,
  type CoreHelpDocSet,
  type CoreParts,
} from './composition';
import { PageTabOperations, isPageTabType, type OpenPageTab } from '../modules/page-tab-operations';
import type { PageTabOpenOptions, PageTabState } from '../modules/page-tab-state';
import { afterFirstRows } from '../window/first-rows-mark';
import { DOCK_POSITIONS } from '$app_core/modules/dock-arrangement.logic';
import { componentsReady } from '$shared/ui/lazy-component';
import { directoryRuntimeHost } from '../directory-runtime/directory-runtime-host';

/** The centre's tab operations (its controller), as the Core forwards them. */
type CenterTabOperations = CoreParts extends { center: { controller: infer C } } ? C : never;

export type SystemPathKey = 'home' | 'desktop' | 'documents' | 'downloads' | 'pictures' | 'videos';
export type SystemPaths = Partial<Record<SystemPathKey, string>>;

/** Marks on the page's performance timeline at the steps of the start sequence. */
export const STARTUP_MARKS = {
  created: 'korvel:core-created',
  updates: 'korvel:startup-updates',
  prepared: 'korvel:startup-prepared',
  plugins: 'korvel:plugins-ready',
  restore: 'korvel:layout-restore',
  ready: 'korvel:ready',
  settingsReady: 'korvel:settings-ready',
} as const;

/** The title of a notice the native start-up sends (an older tree or an unreadable app.db set aside). */
export const STARTUP_NOTICE_TITLE = 'Some of your Korvel data was set aside';

/**
 * How long the restore waits for the restored tabs' folders before the working interface is shown.
 * Their listings are usually in within a few milliseconds once nothing else holds the page's thread, so
 * the interface's first render has their rows; a slower folder shows its loading state as before.
 */
export const RESTORED_LISTINGS_WAIT_MS = 150;

/** Resolves when `work` settles or after `ms`, whichever comes first; never rejects. */
function settledWithin(work: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    work.then(
      () => (clearTimeout(timer), resolve()),
      () => (clearTimeout(timer), resolve()),
    );
  });
}

/**
 * The views that draw no file tiles. Every other view draws its files with the file previews'
 * thumbnails, whose code loads on first use: a pane restored on such a view waits for it too.
 */
export const VIEWS_WITHOUT_TILES: ReadonlySet<string> = new Set(['details', 'column']);

/** The folders of the explorer tabs a centre snapshot shows: the active (or first) tab of each group. */
export function presentedFolders(snapshot: CoreCenterSnapshot | undefined): string[] {
  if (!snapshot?.root || !Array.isArray(snapshot.tabs)) return [];
  const tabs = new Map(snapshot.tabs.map((tab) => [tab?.id, tab]));
  const folders: string[] = [];
  const walk = (node: CoreCenterSnapshot['root'] | undefined): void => {
    if (!node) return;
    if (node.kind === 'branch') {
      walk(node.first);
      walk(node.second);
      return;
    }
    const tab = tabs.get(node.activeTabId ?? node.tabIds?.[0]);
    const path = tab?.kind === 'explorer' ? tab.pane?.path : undefined;
    if (typeof path === 'string' && path !== '' && !folders.includes(path)) folders.push(path);
  };
  walk(snapshot.root);
  return folders;
}

function mark(name: string): void {
  try {
    performance.mark(name);
  } catch {
    // the timeline is optional
  }
}

/** A further main window's own centre in session.json: the prefix, then the window's label. */
export const WINDOW_CENTER_KEY_PREFIX = 'windowCenter:';
export function windowCenterKey(label: string): string {
  return `${WINDOW_CENTER_KEY_PREFIX}${label}`;
}

// The managers the composition makes are the Core's fields (see `CoreParts`).
export interface Core extends CoreParts {}

export class Core {
  // The managers, in the order they are created: the session record here, then the composition's.
  readonly folderPresentation: FolderPresentationIndex = folderPresentationIndex;
  readonly config = new ConfigManager();
  readonly state = new StateManager({
    invalidateWorkspaceTagIndexes: () => this.workspaceTagIndex.invalidateAll(),
    warmFolderPresentation: (summaries) => void this.folderPresentation.warmFromSummaries(summaries),
  });
  // The window's composition makes the other managers here, in its order (see composition.ts).
  readonly #composition: CoreComposition = this.#makeParts();

  // Readiness, per window.
  #shell = $state<CoreShell>('main');
  #startupError = $state<string | null>(null);
  #bootstrapError = $state<string | null>(null);
  #isAppBootstrapped = $state(false);
  #isReady = $state(false);
  #isSettingsReady = $state(false);
  #systemPaths = $state.raw<SystemPaths>({});

  #prepared: Deferred<void> = deferred();
  #isPrepared = $state(false);
  #ready: Deferred<void> = deferred();
  #settingsReady: Deferred<void> | null = null;
  #pluginsReady: Promise<void> | null = null;
  #pluginModulesLoad: Promise<[CoreBuiltinPlugins, CoreCommunityPlugins]> | null = null;
  #systemPathsLoad: Promise<void> | null = null;
  #startInFlight = false;
  #settingsBootstrapStarted = false;
  #restoring: Promise<void> | null = null;
  #columnSync: EventSubscription | null = null;
  #fileSubscriptions: EventSubscription[] = [];

  /** Makes the composition's managers onto this Core, in its order; a maker reads the managers before it. */
  #makeParts(): CoreComposition {
    const composition = coreComposition();
    for (const [key, make] of Object.entries(composition.parts)) Reflect.set(this, key, (make as (core: Core) => unknown)(this));
    return composition;
  }

  constructor() {
    // What the window-wide managers read of this window, handed over as the Core is made.
    this.commands.setHost({
      focusedPane: () => this.activeExplorerPane ?? null,
      lastUsedPane: () => this.inspectorExplorerPane ?? null,
      hiddenContextMenuEntryKeys: () => this.state.hiddenContextMenuEntryKeys ?? [],
    });
    windowPresentation.bindConfig(this.config);
    mark(STARTUP_MARKS.created);
  }

  // --- readiness ---------------------------------------------------------------------------------

  get shell(): CoreShell {
    return this.#shell;
  }
  get isMainShell(): boolean {
    return this.#shell === 'main';
  }
  get startupError(): string | null {
    return this.#startupError;
  }
  /** A main-window bootstrap that failed after start-up (plugin registration, Layout restore). */
  get bootstrapError(): string | null {
    return this.#bootstrapError;
  }
  get isAppBootstrapped(): boolean {
    return this.#isAppBootstrapped;
  }
  get isPrepared(): boolean {
    return this.#isPrepared;
  }
  get isReady(): boolean {
    return this.#isReady;
  }
  get isSettingsReady(): boolean {
    return this.#isSettingsReady;
  }
  get systemPaths(): SystemPaths {
    return this.#systemPaths;
  }

  startupPrepared(): Promise<void> {
    return this.#prepared.promise;
  }
  ready(): Promise<void> {
    return this.#ready.promise;
  }
  settingsReady(): Promise<void> {
    if (!this.#settingsReady) this.#settingsReady = deferred();
    return this.#settingsReady.promise;
  }

  // --- start sequence ----------------------------------------------------------------------------

  /** Initialises the event bus, then starts the start sequence without waiting for it. */
  init(): void {
    this.events.init();
    void this.#start();
  }

  /** Clears the start-up error and runs the start sequence again. */
  retryStartup(): Promise<void> {
    this.#startupError = null;
    return this.#start();
  }

  async #start(): Promise<void> {
    this.events.init();
    if (this.#startInFlight) return;
    this.#startInFlight = true;
    try {
      this.#shell = await resolveCoreShell();
      try {
        const updates = runStartupUpdates();
        // The main window's plugin code loads while the native start-up runs; the plugins register
        // once the preferences are read, as before.
        if (this.#shell === 'main') void this.#pluginModules().catch(() => {});
        const notices = await updates;
        mark(STARTUP_MARKS.updates);
        // Sticky: the user must learn where the data that was set aside went.
        for (const text of notices) notifyWarning(STARTUP_NOTICE_TITLE, text, 0);
        await this.startupReady();
      } catch (err) {
        this.#startupError = errorText(err);
        console.error('Start-up failed', this.#startupError);
        return;
      }
      this.#isPrepared = true;
      mark(STARTUP_MARKS.prepared);
      this.#prepared.resolve();
      if (this.#shell === 'main') await this.bootstrapApp();
    } catch (err) {
      console.error('The window could not finish starting', err);
    } finally {
      this.#startInFlight = false;
    }
  }

  startupReady(): Promise<void> {
    this.config.init();
    return this.config.ready();
  }

  storageReady(): Promise<void> {
    this.config.init();
    this.state.init();
    return Promise.all([this.config.ready(), this.state.ready()]).then(() => {});
  }

  /** The modules of plugin registration, loaded once (their code runs nothing until called). */
  #pluginModules(): Promise<[CoreBuiltinPlugins, CoreCommunityPlugins]> {
    if (!this.#pluginModulesLoad) this.#pluginModulesLoad = this.#composition.pluginModules();
    return this.#pluginModulesLoad;
  }

  pluginsReady(): Promise<void> {
    if (!this.#pluginsReady) {
      this.#pluginsReady = this.#pluginModules()
        .then(async ([builtin, community]) => {
          // The community plugins' reads run while the built-in plugins activate; they load after them.
          community.prepareCommunityPlugins();
          await builtin.registerBuiltinPlugins();
          // Code a switch of view shows (views, thumbnails) loads once the first rows are painted.
          void afterFirstRows().then(() => builtin.loadAfterFirstRows());
          await community.startCommunityPlugins();
        })
        .then(() => mark(STARTUP_MARKS.plugins));
      this.#pluginsReady.catch((err) => console.error('Plugin registration failed', err));
    }
    return this.#pluginsReady;
  }

  themesReady(): Promise<void> {
    return this.pluginsReady();
  }

  bootstrapApp(): Promise<void> {
    if (this.#isAppBootstrapped) return this.ready();
    this.#isAppBootstrapped = true;

    this.events.init();
    this.state.init();
    this.workspaceTagIndex.init();
    this.globalTags.init();
    this.favorites.init();
    this.layouts.init();
    this.savedViews.init();
    this.directoryColumnLayout.init();
    this.directoryHeaderPreferences.init();
    this.#subscribeColumnLayoutSync();
    this.shortcuts.init();
    this.commands.init();
    this.modules.init();
    this.#subscribeFileEvents();
    this.tutorials.init();
    this.help.init();
    // Help mode stays off while a tutorial is open.
    this.help.setCanStart(() => !(this.tutorials as { open?: unknown }).open);
    this.tutorials.setOnBegin(() => this.help.deactivate());
    this.driveMonitor.init();
    this.networkBookmarks.init();
    this.searches.saved.init();
    this.audio.init();
    this.updater.init();

    void this.pluginsReady().catch(() => {});
    void this.loadSystemPaths();
    return this.#restore();
  }

  /** Runs the Layout restore again after a failed bootstrap. */
  retryBootstrap(): Promise<void> {
    if (!this.#isAppBootstrapped) return this.bootstrapApp();
    if (this.#isReady) return this.ready();
    return this.#restore();
  }

  #restore(): Promise<void> {
    if (this.#restoring) return this.#restoring;
    this.#bootstrapError = null;
    const run = async () => {
      try {
        // The folders the restored centre shows are asked for now: their listings come in while the
        // plugins register, and the restored panes take them.
        void this.#listRestoredFoldersAhead();
        // Plugins must be registered before the Layout is restored (its tabs name module types); the
        // loads have been running since the managers were initialised, so all of it is awaited at once.
        await Promise.all([this.pluginsReady(), this.config.ready(), this.state.ready(), this.modules.ready(), this.layouts.ready()]);
        // The code of the modules the docks show, when it loads on first use, is in before they mount.
        await this.#moduleCode(this.#dockedModuleTypes());
        mark(STARTUP_MARKS.restore);
        const restored = await this.layouts.restoreActive();
        if (!restored) throw new Error('Could not restore the active Layout');
        if (currentLabel() === 'main') void this.#sweepWindowCenters();
        const restoredLoads = this.center.controller.restoredLoads();
        void restoredLoads.finally(() => directoryRuntimeHost.dropListingsAhead());
        await settledWithin(restoredLoads, RESTORED_LISTINGS_WAIT_MS);
        // The code of the views the restored panes show, when it loads on first use, is in before they mount.
        await this.#viewCode();
      } catch (err) {
        this.#bootstrapError = errorText(err);
        console.error('The main window could not be restored', err);
        throw err;
      } finally {
        this.#restoring = null;
      }
      this.#isReady = true;
      mark(STARTUP_MARKS.ready);
      this.#ready.resolve();
      this.events.requestLayoutSettled('window-restore');
    };
    this.#restoring = run();
    return this.#restoring;
  }

  bootstrapSettingsApp(): Promise<void> {
    if (this.#settingsReady && this.#settingsBootstrapStarted) return this.#settingsReady.promise;
    this.#settingsBootstrapStarted = true;
    const settingsReady = this.#settingsReady ?? (this.#settingsReady = deferred());
    this.events.init();
    this.state.init();
    this.shortcuts.init();
    this.commands.init();
    this.updater.init();
    void (async () => {
      try {
        await Promise.all([this.config.ready(), this.state.ready(), this.shortcuts.ready()]);
        void this.loadSystemPaths();
        this.#isSettingsReady = true;
        mark(STARTUP_MARKS.settingsReady);
        settingsReady.resolve();
      } catch (err) {
        console.error('The settings window could not start', err);
        settingsReady.reject(err);
      }
    })();
    return settingsReady.promise;
  }

  loadSystemPaths(): Promise<void> {
    if (!this.#systemPathsLoad) {
      this.#systemPathsLoad = invoke<SystemPaths>('get_system_paths_cmd').then(
        (paths) => {
          this.#systemPaths = paths && typeof paths === 'object' ? { ...paths } : {};
        },
        () => {
          this.#systemPaths = {};
        },
      );
    }
    return this.#systemPathsLoad;
  }

  async #listRestoredFoldersAhead(): Promise<void> {
    try {
      for (const path of presentedFolders(await this.layouts.activeSnapshotAhead())) directoryRuntimeHost.listAhead(path);
    } catch {
      // the restore reads the Layout itself and reports what fails
    }
  }

  /** The module types the docks show: each open panel's groups, their active (or first) module. */
  #dockedModuleTypes(): string[] {
    const types: string[] = [];
    for (const position of DOCK_POSITIONS) {
      const panel = this.modules.getPanel(position);
      if (panel.collapsed) continue;
      for (const group of panel.groups) {
        const shown = group.modules.find((m) => m.id === group.activeModuleId) ?? group.modules[0];
        if (shown) types.push(shown.type);
      }
    }
    return types;
  }

  /** Waits for the code of the views the shown panes draw their listings with (and their tiles' thumbnails), where it loads on first use. */
  async #viewCode(): Promise<void> {
    const modes = this.center.presentedTabs.flatMap((tab) => {
      const mode = tab.isFileExplorer ? (tab.pane as { view?: { viewMode?: string } } | undefined)?.view?.viewMode : undefined;
      return mode ? [mode] : [];
    });
    const components: unknown[] = modes.map((mode) => this.#composition.viewComponent(mode));
    if (modes.some((mode) => !VIEWS_WITHOUT_TILES.has(mode))) components.push(...this.#composition.thumbnailComponents());
    await componentsReady(components)?.catch((err) => console.error('A view could not be loaded', err));
  }

  /** Waits for the code of these module types' components where it loads on first use. */
  #moduleCode(types: readonly string[]): Promise<void> {
    return this.#composition.moduleCode(types);
  }

  #subscribeColumnLayoutSync(): void {
    this.#columnSync?.unsubscribe();
    this.#columnSync = this.events.on('core.columns.layout.changed', (change) => {
      this.directoryColumnLayout.applyLiveSync(change, this.fileExplorerTabs.map((t) => t.pane!).filter(Boolean));
    });
  }

  #subscribeFileEvents(): void {
    for (const s of this.#fileSubscriptions) s.unsubscribe();
    const previewSessionRegistry = this.#composition.previewSessions;
    this.#fileSubscriptions = [
      this.events.on('core.file.saved', (p) => previewSessionRegistry.releaseCleanForPath(p.path)),
      this.events.on('core.file.renamed', (p) => {
        previewSessionRegistry.relocatePath(p.oldPath, p.newPath);
        this.relocatePageTabPaths(p.oldPath, p.newPath);
      }),
      this.events.on('core.directory.renamed', (p) => {
        previewSessionRegistry.relocatePath(p.oldPath, p.newPath);
        this.relocatePageTabPaths(p.oldPath, p.newPath);
        void this.directoryHeaderPreferences
          .relocate(p.oldPath, p.newPath)
          .catch((err) => console.warn('Header preferences did not follow the move', err));
      }),
    ];
  }

  /** The entries of further windows of an earlier run: no window reopens them. */
  async #sweepWindowCenters(): Promise<void> {
    try {
      for (const key of (await this.state.entries()).keys()) if (key.startsWith(WINDOW_CENTER_KEY_PREFIX)) await this.state.remove(key);
    } catch (err) {
      console.warn('Entries of closed windows were not swept', err);
    }
  }

  // --- centre accessors --------------------------------------------------------------------------

  get tabs(): Map<string, TabContextLike> {
    return this.center.tabs;
  }
  get tabsArray(): TabContextLike[] {
    return this.center.tabsArray;
  }
  get fileExplorerTabs(): TabContextLike[] {
    return this.center.fileExplorerTabs;
  }
  get activeTab(): TabContextLike | null {
    return this.center.activeTab ?? null;
  }
  get activePane(): PaneContextLike | null {
    return this.center.activeExplorerPane ?? null;
  }
  get activeExplorerPane(): PaneContextLike | null {
    return this.center.activeExplorerPane ?? null;
  }
  get inspectorExplorerPane(): PaneContextLike | null {
    return this.center.inspectorExplorerPane ?? null;
  }

  findExplorerPaneById(paneId: string): PaneContextLike | null {
    if (!paneId) return null;
    return this.center.findExplorerPaneById(paneId);
  }

  #paneManager(name: 'navigation' | 'view' | 'fileSystem' | 'workspace'): unknown {
    const pane = this.center.activeExplorerPane;
    if (!pane) throw new Error(`No active pane - ${name} accessed before initialization`);
    return (pane as PaneContextLike)[name];
  }

  get navigation(): unknown {
    return this.#paneManager('navigation');
  }
  get view(): unknown {
    return this.#paneManager('view');
  }
  get fileSystem(): unknown {
    return this.#paneManager('fileSystem');
  }
  get workspace(): unknown {
    return this.#paneManager('workspace');
  }

  scheduleLayoutSave(): void {
    this.layouts.scheduleSave();
  }

  // Tab operations of the centre (the centre's controller does the work).
  get #tabs() {
    return this.center.controller;
  }
  switchToTab(tabId: string): void {
    this.#tabs.switchToTab(tabId);
  }
  createModuleTab(moduleType: string, state?: unknown, groupId?: string) {
    return this.#tabs.createModuleTab(moduleType, state, groupId);
  }
  createTab(path?: string, groupId?: string) {
    return this.#tabs.createTab(path, groupId);
  }
  addTab(tab: TabContextLike): void {
    this.#tabs.addTab(tab);
  }
  requestCloseTab(tabId: string) {
    return this.#tabs.requestCloseTab(tabId);
  }
  closeTab(tabId: string): void {
    this.#tabs.closeTab(tabId);
  }
  canPinTab(tabId: string): boolean {
    return this.#tabs.canPinTab(tabId);
  }
  pinTab(tabId: string): void {
    this.#tabs.pinTab(tabId);
  }
  unpinTab(tabId: string): void {
    this.#tabs.unpinTab(tabId);
  }
  togglePinTab(tabId: string): void {
    this.#tabs.togglePinTab(tabId);
  }
  returnToPinnedLocation(tabId: string) {
    return this.#tabs.returnToPinnedLocation(tabId);
  }
  duplicateTab(tabId: string) {
    return this.#tabs.duplicateTab(tabId);
  }
  activateCenterGroup(groupId: string): void {
    this.#tabs.activateCenterGroup(groupId);
  }
  setCenterBranchRatio(...args: Parameters<CenterTabOperations['setCenterBranchRatio']>): void {
    this.#tabs.setCenterBranchRatio(...args);
  }
  moveTab(tabId: string, toIndex: number): void {
    this.#tabs.moveTab(tabId, toIndex);
  }
  moveCenterTab(tabId: string, groupId: string, index?: number): void {
    this.#tabs.moveCenterTab(tabId, groupId, index);
  }
  commitCenterTabLiveReorder(): boolean {
    return this.#tabs.commitCenterTabLiveReorder();
  }
  cancelCenterTabLiveReorder(): boolean {
    return this.#tabs.cancelCenterTabLiveReorder();
  }
  moveCenterTabToNewGroup(...args: Parameters<CenterTabOperations['moveCenterTabToNewGroup']>) {
    return this.#tabs.moveCenterTabToNewGroup(...args);
  }
  closeEmptyCenterGroup(groupId: string): boolean {
    return this.#tabs.closeEmptyCenterGroup(groupId);
  }
  movePanelModuleToCenter(...args: Parameters<CenterTabOperations['movePanelModuleToCenter']>) {
    return this.#tabs.movePanelModuleToCenter(...args);
  }
  movePanelModuleToNewCenterGroup(...args: Parameters<CenterTabOperations['movePanelModuleToNewCenterGroup']>) {
    return this.#tabs.movePanelModuleToNewCenterGroup(...args);
  }
  moveCenterModuleToPanel(...args: Parameters<CenterTabOperations['moveCenterModuleToPanel']>) {
    return this.#tabs.moveCenterModuleToPanel(...args);
  }
  moveCenterModuleToNewPanelGroup(...args: Parameters<CenterTabOperations['moveCenterModuleToNewPanelGroup']>) {
    return this.#tabs.moveCenterModuleToNewPanelGroup(...args);
  }
  replaceCenterTree(...args: Parameters<CenterTabOperations['replaceCenterTree']>) {
    return this.#tabs.replaceCenterTree(...args);
  }
  openFolderTab(path: string) {
    return this.#tabs.openFolderTab(path);
  }
  openExternalLocation(path: string, options?: { disposition?: string }) {
    return this.#tabs.openExternalLocation(path, options);
  }
  resolveReplaceableExplorerInActiveGroup(options?: { disposition?: string; createPath?: string }) {
    return this.#tabs.resolveReplaceableExplorerInActiveGroup(options);
  }

  // Page tabs: one per subject (a Workspace Folder member by its id, anything else by its path).
  readonly #pageTabs = new PageTabOperations<TabContextLike>({
    pageTabs: () =>
      this.center.tabsArray
        .filter((t) => t.moduleInstance && isPageTabType(t.moduleInstance.type))
        .map((t): OpenPageTab => ({ tabId: t.id, instanceId: t.moduleInstance!.id, state: t.moduleInstance!.state })),
    tab: (tabId) => this.center.tabs.get(tabId),
    setTabState: (tabId, state) => this.#tabs.updateTabModuleState(tabId, state),
    switchToTab: (tabId) => this.#tabs.switchToTab(tabId),
    groupOfPane: (paneId) => this.center.groupForExplorerPane(paneId)?.id,
    openInCenter: (state, options) => this.#tabs.openModule('page-tab', state, options),
    resolvePreviewProvider: (subjectPath, isDir) => this.#composition.pageTabPreviewProvider(subjectPath, isDir),
    finalizePreviewProvider: (providerId, path) => this.#composition.previewSessions.finalizeProviderPath(providerId, path),
    log: (message, error) => console.error(message, error),
  });
  /** Opens the page tab of a subject, or focuses and updates the one that shows it; Page mode unless asked otherwise. */
  openPageTab(options: PageTabOpenOptions) {
    return this.#pageTabs.openPageTab(options);
  }
  /** Opens or focuses the page tab of a file in File mode, beside the active tab. */
  openFileTab(path: string, options: { previewProviderId?: string } = {}) {
    return this.#pageTabs.openPageTab({
      subjectPath: path,
      contentMode: 'file',
      skipReplacement: true,
      ...(options.previewProviderId ? { previewProviderId: options.previewProviderId } : {}),
    });
  }
  updatePageTabState(instanceId: string, patch: Partial<PageTabState>): void {
    this.#pageTabs.updatePageTabState(instanceId, patch);
  }
  clearPageTabFocusEditor(instanceId: string): void {
    this.#pageTabs.clearPageTabFocusEditor(instanceId);
  }
  promotePageTabsForWorkspace(manager: unknown): void {
    const m = manager as {
      workspaceId?: string | null;
      workspacePath?: string | null;
      files?: readonly { id: string; path: string; isDir: boolean }[];
    } | null;
    if (!m) return;
    this.#pageTabs.promotePageTabsForWorkspace({
      workspaceId: m.workspaceId ?? null,
      workspacePath: m.workspacePath ?? null,
      files: m.files ?? [],
    });
  }
  relocatePageTabPaths(oldPath: string, newPath: string): void {
    this.#pageTabs.relocatePageTabPaths(oldPath, newPath);
  }

  // The help tab (one per window) and its moves between pages and guides.
  openHelpTab(slug?: string) {
    this.help.deactivate();
    return this.#composition.openHelpTab(this, slug);
  }
  setHelpTabSlug(tabId: string, slug: string, set?: CoreHelpDocSet): void {
    this.#composition.setHelpTabSlug(this, tabId, slug, set);
  }
  setHelpTabDocSet(tabId: string, set: CoreHelpDocSet): void {
    this.#composition.setHelpTabDocSet(this, tabId, set);
  }
}

// --- the window's one Core -------------------------------------------------------------------------

let instance: Core | null = null;

export function initializeCore(): Core {
  if (!instance) instance = new Core();
  return instance;
}

export function getCore(): Core {
  if (!instance) throw new Error('Core was accessed before initialization');
  return instance;
}

/** The Core if it exists already (for helpers that must not create or require it). */
export function peekCore(): Core | null {
  return instance;
}

// The colour picker (shared) keeps its library in the running core's session record.
setColorLibraryStore({
  current() {
    const core = instance;
    return core ? { library: core.state.colorLibrary, save: (next) => core.state.setColorLibrary(next) } : undefined;
  },
});

/** Drops the window's Core after releasing its managers' timers and subscriptions (tests only). */
export function resetCoreForTests(): void {
  if (instance) {
    instance.state.destroy();
    instance.config.destroy();
    instance.events.destroy();
    instance.commands.setHost({ focusedPane: () => null, lastUsedPane: () => null, hiddenContextMenuEntryKeys: () => [] });
    windowPresentation.bindConfig(null);
  }
  instance = null;
}

const bindings = new Map<PropertyKey, { fn: unknown; bound: unknown }>();

/**
 * A lazy accessor: importing it does nothing; each property read is forwarded to the Core at that
 * moment. Methods come back bound to the Core, one binding per property as long as it holds the same
 * function.
 */
export const core: Core = new Proxy({} as Core, {
  get(_t, prop) {
    const target = getCore();
    const value = Reflect.get(target, prop, target);
    if (typeof value !== 'function') return value;
    const cached = bindings.get(prop);
    if (cached && cached.fn === value) return cached.bound;
    const bound = (value as (...a: unknown[]) => unknown).bind(target);
    bindings.set(prop, { fn: value, bound });
    return bound;
  },
  set(_t, prop, value) {
    bindings.delete(prop);
    const target = getCore();
    return Reflect.set(target, prop, value, target);
  },
  defineProperty(_t, prop, descriptor) {
    bindings.delete(prop);
    return Reflect.defineProperty(getCore(), prop, descriptor);
  },
  deleteProperty(_t, prop) {
    bindings.delete(prop);
    return Reflect.deleteProperty(getCore(), prop);
  },
  has(_t, prop) {
    return prop in getCore();
  },
  ownKeys() {
    return Reflect.ownKeys(getCore());
  },
  getOwnPropertyDescriptor(_t, prop) {
    let obj: object | null = getCore();
    while (obj) {
      const d = Reflect.getOwnPropertyDescriptor(obj, prop);
      if (d) return { ...d, configurable: true };
      obj = Object.getPrototypeOf(obj);
    }
    return undefined;
  },
  getPrototypeOf() {
    return Object.getPrototypeOf(getCore());
  },
});
