// Centre tabs until the explorer arrives: an explorer tab whose pane only knows its folder path and
// history (and shows the path), and module tabs that hold one instance. Both keep the records they
// were restored from, so that saving them again loses nothing the explorer will later read.

import { withoutLegacyPageTabHeaderState } from '$app_core/modules/page-tab-state';
import { getLeafName, normalizeForCompare } from '$shared/utils/path';
import type { DirectoryHost, ModuleInstance, PaneContext, TabContext } from './tab-context';
import type { CenterTabSnapshot, PaneSnapshot } from './center-layout/center-persistence.logic';
import { isPageTabModuleType } from './center-layout/center-persistence.logic';
import type { CenterTabFactory } from './center-controller';
import { uuidv4 } from '$shared/utils/uuid';

export class PlaceholderPane implements PaneContext {
  readonly id: string;
  path: string = $state('');
  history: readonly string[] = $state.raw([]);
  historyIndex: number = $state(0);
  loaded: boolean = $state(false);
  #record: Record<string, unknown>;
  readonly navigation;

  constructor(record: Partial<PaneSnapshot> = {}) {
    this.#record = { ...record };
    this.id = typeof record.id === 'string' && record.id !== '' ? record.id : uuidv4();
    this.path = typeof record.path === 'string' ? record.path : '';
    const history = Array.isArray(record.historyStack) ? record.historyStack.filter((p): p is string => typeof p === 'string') : [];
    this.history = history.length > 0 ? history : this.path ? [this.path] : [];
    const index =
      typeof record.historyIndex === 'number' && Number.isFinite(record.historyIndex)
        ? Math.trunc(record.historyIndex)
        : this.history.length - 1;
    this.historyIndex = Math.min(Math.max(0, index), Math.max(0, this.history.length - 1));
    const pane = this;
    this.navigation = {
      get currentPath() {
        return pane.path;
      },
      get canBack() {
        return pane.historyIndex > 0;
      },
      get canForward() {
        return pane.historyIndex < pane.history.length - 1;
      },
      navigateTo: (path: string) => pane.navigateTo(path),
    };
  }

  get displayName(): string {
    return this.path ? getLeafName(this.path) || this.path : '';
  }

  async navigateTo(path: string): Promise<void> {
    if (path === this.path) return;
    const history = [...this.history.slice(0, this.historyIndex + 1), path];
    this.history = history;
    this.historyIndex = history.length - 1;
    this.path = path;
    this.loaded = true;
  }

  async ensureLoaded(): Promise<void> {
    this.loaded = true;
  }

  toSnapshot(): PaneSnapshot {
    return {
      ...this.#record,
      id: this.id,
      path: this.path,
      historyStack: [...this.history],
      historyIndex: this.historyIndex,
      selectedPaths: Array.isArray(this.#record.selectedPaths) ? (this.#record.selectedPaths as string[]) : [],
    } as PaneSnapshot;
  }
}

class QuietDirectoryHost implements DirectoryHost {
  active = false;
  onTabActivated(): void {
    this.active = true;
  }
  onTabDeactivated(): void {
    this.active = false;
  }
  destroy(): void {
    this.active = false;
  }
}

export class PlaceholderTab implements TabContext {
  readonly id: string;
  readonly pane: PlaceholderPane | undefined;
  moduleInstance: ModuleInstance | undefined = $state.raw(undefined);
  readonly createdAt = Date.now();
  readonly directoryHost = new QuietDirectoryHost();
  #pinned: boolean = $state(false);
  #pinnedLocation: string | undefined = $state(undefined);
  #loadDeferred: boolean;

  constructor(options: { id?: string; pane?: PlaceholderPane; moduleInstance?: ModuleInstance; loadPane?: boolean }) {
    this.id = options.id ?? uuidv4();
    this.moduleInstance = options.moduleInstance;
    this.pane = options.moduleInstance ? undefined : (options.pane ?? new PlaceholderPane());
    this.#loadDeferred = options.loadPane === false;
  }

  get isFileExplorer(): boolean {
    return this.moduleInstance === undefined;
  }

  get displayName(): string {
    if (this.moduleInstance) return this.moduleInstance.title || this.moduleInstance.type;
    return this.pane?.displayName || 'New Tab';
  }

  get pinned(): boolean {
    return this.#pinned;
  }

  set pinned(value: boolean) {
    this.#pinned = value;
    this.#pinnedLocation = value && this.pane?.path ? this.pane.path : undefined;
  }

  get pinnedLocation(): string | undefined {
    return this.#pinnedLocation;
  }

  get isAwayFromPinnedLocation(): boolean {
    if (!this.#pinned || !this.pane || !this.#pinnedLocation) return false;
    return normalizeForCompare(this.pane.path) !== normalizeForCompare(this.#pinnedLocation);
  }

  init(): void {
    if (this.pane && !this.#loadDeferred) void this.pane.ensureLoaded();
  }

  destroy(): void {
    this.directoryHost.destroy();
  }

  async ensureLoaded(): Promise<void> {
    if (!this.pane || this.pane.loaded) return;
    this.#loadDeferred = false;
    await this.pane.ensureLoaded();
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

  static fromCenterSnapshot(record: CenterTabSnapshot, options: { loadPane?: boolean } = {}): PlaceholderTab {
    const loadPane = options.loadPane ?? true;
    if (record.kind === 'module') {
      const module = { ...record.module };
      if (isPageTabModuleType(module.type) && 'state' in module) module.state = withoutLegacyPageTabHeaderState(module.state);
      const tab = new PlaceholderTab({ id: record.id, moduleInstance: module });
      tab.#pinned = record.pinned === true;
      return tab;
    }
    if (record.kind !== 'explorer' || typeof record.pane !== 'object' || record.pane === null) {
      throw new Error(`Unknown center tab record kind: ${String((record as { kind?: unknown }).kind)}`);
    }
    const tab = new PlaceholderTab({ id: record.id, pane: new PlaceholderPane(record.pane), loadPane });
    if (record.pinned === true) {
      tab.#pinned = true;
      tab.#pinnedLocation = record.pinnedLocation || tab.pane?.path || undefined;
    }
    return tab;
  }
}

export const placeholderTabFactory: CenterTabFactory = {
  createExplorerTab: () => new PlaceholderTab({}),
  createModuleTab: (moduleType, state) =>
    new PlaceholderTab({ moduleInstance: { id: uuidv4(), type: moduleType, ...(state !== undefined ? { state } : {}) } }),
  createFromModuleInstance: (instance) => new PlaceholderTab({ moduleInstance: instance }),
  fromCenterSnapshot: (record, options) => PlaceholderTab.fromCenterSnapshot(record, options),
};
