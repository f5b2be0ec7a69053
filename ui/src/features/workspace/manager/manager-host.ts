// What a workspace manager uses of the window: the native commands, the event bus, the shared
// repository, the folder presentation index, the portable binding, the global tags and tag index, the
// known workspaces, the saved-views service, toasts and page tabs. Tests hand in their own host.
import { coreCell } from './core-cell.svelte';
import { invoke as frameworkInvoke } from '$framework';
import { getEventManager } from '$app_core/events/event-manager';
import { workspaceRepository, type WorkspaceRepository } from '../model/workspace-repository';
import { folderPresentationIndex, type FolderPresentation } from '$app_core/folder-presentation/folder-presentation-index';
import { ensurePortableWorkspaceBound } from '../identity/portable-binding';
import type { PropertyOption } from '../global-tags/global-properties';
import type { CustomColor } from '$shared/color/custom-color';
import type { FormulaPropertyDef } from '../formula/formula-records';
import type { KnownEntry, SavedViewLike } from './manager-helpers';

export interface ManagerEventBus {
  on(name: string, handler: (payload: any) => unknown): { unsubscribe(): void };
  emit(name: string, payload: unknown): void;
}

export interface ManagerGlobalTags {
  readonly tags: readonly PropertyOption[];
  ready(): Promise<void>;
  upsertOption(option: { id: string; value: string; icon?: string | null; color?: CustomColor | null }): Promise<PropertyOption | null>;
  retireTag(tagId: string): Promise<boolean>;
}

export interface ManagerFolderPresentation {
  getByPath(path: string | null | undefined): FolderPresentation | undefined;
  put(presentation: FolderPresentation): void;
  discover(path: string): Promise<FolderPresentation | undefined>;
}

/** A Formula retype plan: the edited Formula first, then the dependents whose output type changed. */
export type FormulaRetypePlan =
  | { ok: true; updates: Array<{ propertyId: string; config: Record<string, unknown> }> }
  | { ok: false; diagnostics: Array<{ message: string } | string> };

export interface WorkspaceManagerHost {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Resolves once the window services below can be read (a load waits for it). */
  whenReady?(): Promise<unknown>;
  events: ManagerEventBus;
  repository: WorkspaceRepository;
  folderPresentation: ManagerFolderPresentation;
  ensurePortableWorkspaceBound(path: string): Promise<boolean>;
  globalTags(): ManagerGlobalTags | null;
  invalidateTagIndex(): void;
  knownWorkspaces(): readonly KnownEntry[];
  setKnownWorkspaces(list: KnownEntry[]): Promise<void>;
  refreshWorkspaceFolderSummaries(): Promise<unknown>;
  saveSavedView?(workspacePath: string, view: SavedViewLike): Promise<unknown>;
  toastError(message: string): void;
  promotePageTabsForWorkspace?(manager: unknown): void;
  /** The view the pane falls back to when its mode needs a schema it no longer has (null: keep it). */
  fallbackViewWithoutSchema?(viewMode: string): string | null;
  /** Plans a Formula edit and its dependents; absent: only the edited property is planned. */
  planFormulaRetype?(properties: readonly unknown[], propertyId: string, config: Record<string, unknown>): FormulaRetypePlan;
  /** Resolves once `planFormulaRetype` can answer (its code loads apart from the window's start). */
  formulaRetypeReady?(): Promise<void>;
  recordPerf?(metric: Record<string, unknown>): void;
  now?(): number;
  newId?(): string;
}

interface CoreLike {
  globalTags: ManagerGlobalTags;
  workspaceTagIndex: { invalidateAllWorkspacesTagIndex(): void };
  state: {
    knownCollections: readonly KnownEntry[];
    setKnownWorkspaces(list: KnownEntry[]): Promise<void>;
    refreshWorkspaceFolderSummaries(): Promise<unknown>;
  };
  savedViews: { saveView(scope: string, view: never, root?: string | null): Promise<unknown> };
  promotePageTabsForWorkspace?(manager: unknown): void;
}

let coreLoad: Promise<CoreLike> | null = null;

// The Core imports the panes, which own managers: it is reached lazily to keep the import graph acyclic.
function loadCore(): Promise<CoreLike> {
  coreLoad ??= import('$app_core/core/core.svelte').then((m) => {
    coreCell.set(m.core);
    return m.core as unknown as CoreLike;
  });
  return coreLoad;
}

let windowHost: WorkspaceManagerHost | null = null;
let viewRegistry: typeof import('$plugins/host/view-registry.svelte') | null = null;
// The retype planner infers types, so it brings the formula catalog: loaded before a first plan.
let retype: typeof import('../formula/retype/formula-retype.logic') | null = null;
let retypeLoad: Promise<void> | null = null;
function loadRetype(): Promise<void> {
  retypeLoad ??= import('../formula/retype/formula-retype.logic').then(
    (m) => {
      retype = m;
    },
    (err) => {
      retypeLoad = null;
      throw err;
    },
  );
  return retypeLoad;
}

/** The window's host (created on first use). */
export function windowWorkspaceManagerHost(): WorkspaceManagerHost {
  if (windowHost) return windowHost;
  windowHost = {
    invoke: (cmd, args) => frameworkInvoke(cmd, args ?? {}),
    whenReady: () => loadCore(),
    events: {
      on: (name, handler) => {
        const events = getEventManager();
        // The core events are registered by the bus's init; a pane made before it still listens.
        if (!events.hasEvent(name)) events.init();
        return events.on(name as never, handler as never);
      },
      emit: (name, payload) => getEventManager().emit(name as never, payload as never),
    },
    repository: workspaceRepository,
    folderPresentation: folderPresentationIndex,
    ensurePortableWorkspaceBound: (path) => ensurePortableWorkspaceBound(path),
    globalTags: () => coreCell.get<CoreLike>()?.globalTags ?? null,
    invalidateTagIndex: () => coreCell.get<CoreLike>()?.workspaceTagIndex.invalidateAllWorkspacesTagIndex(),
    knownWorkspaces: () => coreCell.get<CoreLike>()?.state.knownCollections ?? [],
    setKnownWorkspaces: async (list) => (await loadCore()).state.setKnownWorkspaces(list),
    refreshWorkspaceFolderSummaries: async () => (await loadCore()).state.refreshWorkspaceFolderSummaries(),
    saveSavedView: async (workspacePath, view) => (await loadCore()).savedViews.saveView(workspacePath, view as never, workspacePath),
    toastError: (message) => {
      void import('ostrelan-ui').then((m) => m.getToastManager().error(message));
    },
    promotePageTabsForWorkspace: (manager) => coreCell.get<CoreLike>()?.promotePageTabsForWorkspace?.(manager),
    planFormulaRetype: (properties, propertyId, config) => {
      if (!retype) throw new Error('The Formula retype planner is not loaded.');
      return retype.planFormulaRetype(properties as FormulaPropertyDef[], propertyId, config);
    },
    formulaRetypeReady: () => loadRetype(),
    fallbackViewWithoutSchema: (mode) => {
      const registry = viewRegistry?.getViewRegistry();
      if (!registry) return null;
      return registry.isViewAvailable(mode, false) ? null : registry.getFallbackViewId(false);
    },
  };
  void import('$plugins/host/view-registry.svelte').then(
    (m) => (viewRegistry = m),
    () => undefined,
  );
  return windowHost;
}
