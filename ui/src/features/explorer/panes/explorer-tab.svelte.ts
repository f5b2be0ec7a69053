// Explorer and module tabs of the centre. An explorer tab holds one `ExplorerPane`; its directory host
// turns presentation into open demand in the window's directory runtime client (on screen: the pane's
// folder is open and watched; hidden: released; shown again: caught up in the background).
import { withoutLegacyPageTabHeaderState } from '$app_core/modules/page-tab-state';
import { normalizeForCompare } from '$shared/utils/path';
import type { DirectoryRuntimeHost } from '$app_core/directory-runtime/directory-runtime-host';
import type { DirectoryHost, ModuleInstance, TabContext } from '../center/tab-context';
import type { CenterTabSnapshot, PaneSnapshot } from '../center/center-layout/center-persistence.logic';
import { isPageTabModuleType } from '../center/center-layout/center-persistence.logic';
import type { CenterTabFactory } from '../center/center-controller';
import { uuidv4 } from '$shared/utils/uuid';
import { ExplorerPane, type ExplorerPaneEnvironment } from './explorer-pane.svelte';

export class TabDirectoryHost implements DirectoryHost {
  #shownBefore = false;
  #active = false;
  constructor(
    private readonly host: DirectoryRuntimeHost,
    private readonly tabId: string,
  ) {}

  get active(): boolean {
    return this.#active;
  }

  onTabActivated(): void {
    if (this.#active) return;
    this.#active = true;
    if (this.#shownBefore) void this.host.catchUpTab(this.tabId);
    this.#shownBefore = true;
    this.host.setTabWatchActive(this.tabId, true);
  }

  onTabDeactivated(): void {
    if (!this.#active) return;
    this.#active = false;
    this.host.setTabWatchActive(this.tabId, false);
  }

  destroy(): void {
    this.#active = false;
    this.host.destroyTab(this.tabId);
  }
}

export interface ExplorerTabEnvironment extends ExplorerPaneEnvironment {
  /** A pinned tab opens other folders in a new tab. */
  openInNewTab?(path: string): void;
}

export class ExplorerTab implements TabContext {
  readonly id: string;
  readonly pane: ExplorerPane | undefined;
  moduleInstance: ModuleInstance | undefined = $state.raw(undefined);
  readonly createdAt = Date.now();
  readonly directoryHost: TabDirectoryHost;
  #pinned: boolean = $state(false);
  #pinnedLocation: string | undefined = $state(undefined);
  #loadDeferred: boolean;

  constructor(
    env: ExplorerTabEnvironment,
    options: { id?: string; pane?: Partial<PaneSnapshot>; moduleInstance?: ModuleInstance; loadPane?: boolean },
  ) {
    this.id = options.id ?? uuidv4();
    this.moduleInstance = options.moduleInstance;
    this.directoryHost = new TabDirectoryHost(env.host, this.id);
    this.#loadDeferred = options.loadPane === false;
    if (!options.moduleInstance) {
      const pane = new ExplorerPane(env, options.pane ?? {});
      pane.tabId = this.id;
      pane.pinnedPath = () => (this.#pinned ? this.#pinnedLocation : undefined);
      pane.onPinnedNavigate = (path) => env.openInNewTab?.(path);
      this.pane = pane;
    } else {
      this.pane = undefined;
    }
  }

  get isFileExplorer(): boolean {
    return this.moduleInstance === undefined;
  }

  get displayName(): string {
    if (this.moduleInstance) return this.moduleInstance.title || this.moduleInstance.type;
    return this.pane?.navigation.currentPath ? this.pane.displayName : 'New Tab';
  }

  get pinned(): boolean {
    return this.#pinned;
  }

  set pinned(value: boolean) {
    this.#pinned = value;
    const path = this.pane?.navigation.currentPath;
    this.#pinnedLocation = value && path ? path : undefined;
  }

  get pinnedLocation(): string | undefined {
    return this.#pinnedLocation;
  }

  get isAwayFromPinnedLocation(): boolean {
    if (!this.#pinned || !this.pane || !this.#pinnedLocation) return false;
    return normalizeForCompare(this.pane.navigation.currentPath) !== normalizeForCompare(this.#pinnedLocation);
  }

  #restored = false;

  init(): void {
    if (!this.pane) return;
    this.pane.init();
    if (this.#restored) this.pane.restore(!this.#loadDeferred);
  }

  destroy(): void {
    this.pane?.destroy();
    this.directoryHost.destroy();
  }

  async ensureLoaded(): Promise<void> {
    if (!this.pane) return;
    this.#loadDeferred = false;
    await this.pane.ensureRestoredDirectoryLoaded();
  }

  updateModuleState(state: unknown): void {
    if (!this.moduleInstance) return;
    this.moduleInstance = { ...this.moduleInstance, state };
  }

  toCenterSnapshot(): CenterTabSnapshot {
    if (this.moduleInstance) {
      const module = { ...this.moduleInstance };
      if (isPageTabModuleType(module.type) && 'state' in module) module.state = withoutLegacyPageTabHeaderState(module.state);
      return { kind: 'module', id: this.id, pinned: this.#pinned, module };
    }
    if (!this.pane) throw new Error(`Module tab ${this.id} has no module instance`);
    const record: CenterTabSnapshot = { kind: 'explorer', id: this.id, pinned: this.#pinned, pane: this.pane.toSnapshot() };
    if (this.#pinned && this.#pinnedLocation) record.pinnedLocation = this.#pinnedLocation;
    return record;
  }

  static fromCenterSnapshot(env: ExplorerTabEnvironment, record: CenterTabSnapshot, options: { loadPane?: boolean } = {}): ExplorerTab {
    const loadPane = options.loadPane ?? true;
    if (record.kind === 'module') {
      const module = { ...record.module };
      if (isPageTabModuleType(module.type) && 'state' in module) module.state = withoutLegacyPageTabHeaderState(module.state);
      const tab = new ExplorerTab(env, { id: record.id, moduleInstance: module });
      tab.#pinned = record.pinned === true;
      return tab;
    }
    if (record.kind !== 'explorer' || typeof record.pane !== 'object' || record.pane === null) {
      throw new Error(`Unknown center tab record kind: ${String((record as { kind?: unknown }).kind)}`);
    }
    const tab = new ExplorerTab(env, { id: record.id, pane: record.pane, loadPane });
    tab.#restored = true;
    if (record.pinned === true) {
      tab.#pinned = true;
      tab.#pinnedLocation = record.pinnedLocation || (typeof record.pane.path === 'string' ? record.pane.path : '') || undefined;
    }
    return tab;
  }
}

export function explorerTabFactory(env: () => ExplorerTabEnvironment): CenterTabFactory {
  return {
    createExplorerTab: () => new ExplorerTab(env(), {}),
    createModuleTab: (moduleType, state) =>
      new ExplorerTab(env(), { moduleInstance: { id: uuidv4(), type: moduleType, ...(state !== undefined ? { state } : {}) } }),
    createFromModuleInstance: (instance) => new ExplorerTab(env(), { moduleInstance: instance }),
    fromCenterSnapshot: (record, options) => ExplorerTab.fromCenterSnapshot(env(), record, options),
  };
}
