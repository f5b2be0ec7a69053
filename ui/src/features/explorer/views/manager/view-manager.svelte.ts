// A pane's view manager: turns what the pane shows (the folder's listing, the recursive listing of the
// flatten scope, or the pane's search hits) into the list every file view draws, the same list cut
// into groups, and the display order range selection walks; holds the pane's view mode, item size,
// Details row density and the cell being edited; owns the sort, group, filter and selection services.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { isFilesystemRoot, parentDir } from '$shared/utils/path';
import { compileHiddenGlobMatchers, explorerVisibilityTest } from '../../panes/file-visibility';
import { FilterService, type FilterScope } from './filter-service.svelte';
import type { FilterPropertySources } from './filter.logic';
import { GroupService } from './group-service.svelte';
import type { FileGroupData, GroupDirection } from './group.logic';
import { SelectionService } from '../selection/selection-service.svelte';
import { SortService } from './sort-service.svelte';
import {
  settleSortedList,
  type MetadataValueSource,
  type SortContext,
  type SortCriterion,
  type SortOrder,
  type WorkspaceValueSource,
} from './sort.logic';
import { DETAILS_VIEW_MODE, presetPixelsForViewMode, shouldApplyUnsavedViewModeColumnFactory } from './view-modes';

/** The search of a pane as the view manager mirrors it. */
export interface ViewSearchSource {
  /** The search runs in this pane (its panel is open and it has criteria). */
  readonly isActiveInPane: boolean;
  /** The hits' entries, in hit order. */
  readonly hitEntries: readonly FileEntry[];
  /** The folder hit names are relative to: the pane's folder or the searched folder; else empty. */
  readonly basePath: string;
}

/** The column service as a view-mode switch uses it. */
export interface ViewColumnsHost {
  applyViewModeFactoryForUnsavedState(mode: string): void;
}

/** What the view manager reads of its pane. */
export interface ViewManagerPane {
  readonly id: string;
  readonly navigation: { readonly currentPath: string };
  readonly fileSystem: {
    readonly files: readonly FileEntry[];
    readonly recursiveFiles: readonly FileEntry[];
    readonly recursiveLoadedPath: string;
  };
  readonly search?: ViewSearchSource | null;
  /** A folder picker's pane: Details only, folders only. */
  readonly isFolderPicker?: boolean;
  readonly isWorkspace?: boolean;
  /** Embedded in a document: a page tab opened from it does not replace the hosting tab. */
  readonly isDocumentFlow?: boolean;
  readonly columns?: ViewColumnsHost | null;
  saveAutoToActiveView?(): void;
  requestActiveViewSemanticDemand?(): void;
  releaseActiveViewSemanticDemand?(): void;
  closeSortFilterPanel?(): void;
  /** The metadata columns, providers and workspace properties the filter field picker offers. */
  filterPropertySources?(): FilterPropertySources;
}

/** The registry as the view manager looks providers up. */
export interface ViewLookup {
  getView(id: string): { defaultItemSizePreset?: unknown } | undefined;
}

/** The window's settings and services the view manager reads. */
export interface ViewManagerSettings {
  showHiddenFiles(): boolean;
  hiddenFileGlobs(): readonly string[];
  foldersFirst?(): boolean;
  showParentDirectory?(): boolean;
  /** The explorer's default item size in pixels (64..512). */
  defaultItemSize?(): number;
  views?(): ViewLookup | null;
  /** The session's last selected path (empty text when nothing is focused). */
  recordLastSelectedPath?(path: string): void;
  metadata?(): MetadataValueSource | null;
  workspace?(): WorkspaceValueSource | null;
  /** Opens a file in a page tab (an open one for the same file is focused); false when no page tab can show it. */
  openFullscreen?(file: FileEntry, options: { sourcePaneId: string; previewProviderId?: string; keepHostTab?: boolean }): Promise<boolean>;
}

/** The view state a pane snapshot carries. */
export interface ViewStateRecord {
  viewMode?: unknown;
  sortMode?: unknown;
  sortOrder?: unknown;
  sortCriteria?: unknown;
  filterGroup?: unknown;
  groupBy?: unknown;
  groupDirection?: unknown;
  collapsedGroups?: unknown;
  filterScope?: unknown;
  showFiles?: unknown;
  itemSize?: unknown;
  compactRows?: unknown;
}

export interface EditingCell {
  path: string;
  columnId: string;
  element: HTMLElement | null;
}

export type CalendarScope = 'month' | 'week' | 'day' | string;

function readCriteria(record: ViewStateRecord): SortCriterion[] | null {
  if (Array.isArray(record.sortCriteria) && record.sortCriteria.length > 0) {
    return record.sortCriteria
      .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null)
      .map((c) => ({
        property: typeof c.property === 'string' && c.property ? c.property : 'name',
        order: c.order === 'desc' ? 'desc' : 'asc',
      }));
  }
  if (typeof record.sortMode === 'string' && record.sortMode)
    return [{ property: record.sortMode, order: record.sortOrder === 'desc' ? 'desc' : 'asc' }];
  return null;
}

const DEFAULT_CALENDAR_DATE_SOURCE = 'modified';

/** The Boards and Calendar fields of a saved view that the pane state takes. */
export interface SavedViewPaneState {
  boardsColumnProperty?: unknown;
  calendarDateSource?: unknown;
  calendarScope?: unknown;
  calendarAnchorDate?: unknown;
  calendarUnscheduledPanelOpen?: unknown;
}

function isCalendarScope(value: unknown): value is CalendarScope {
  return typeof value === 'string' && value !== '';
}

function startOfLocalDay(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** The synthetic entry that stands for the parent folder. */
export function parentEntry(parentPath: string): FileEntry {
  return {
    name: '..',
    path: parentPath,
    is_file: false,
    is_dir: true,
    is_workspace: false,
    size: 0,
    created: null,
    modified: null,
    exif_data: null,
  };
}

/** Lists longer than this are sorted past their first `FIRST_SORTED` entries only when read. */
const LAZY_SORT_FROM = 5000;
/** Entries in order at once: more than the Details view draws on one screen with its overscan. */
const FIRST_SORTED = 256;

export class ViewManager {
  readonly sort: SortService;
  readonly filter: FilterService;
  readonly group: GroupService;
  readonly selection: SelectionService;

  #viewMode: string = $state(DETAILS_VIEW_MODE);
  #itemSize: number | null = $state(null);
  #compactRows = $state(false);
  #editingCell: EditingCell | null = $state.raw(null);
  boardsColumnProperty: string | null = $state(null);
  #calendarDateSource = $state('modified');
  calendarScope: CalendarScope = $state('month');
  #calendarAnchorDate = $state(startOfLocalDay(Date.now()));
  calendarUnscheduledPanelOpen = $state(true);

  readonly #pane: ViewManagerPane;
  readonly #settings: ViewManagerSettings;

  constructor(pane: ViewManagerPane, settings: ViewManagerSettings) {
    this.#pane = pane;
    this.#settings = settings;
    const demand = () => pane.requestActiveViewSemanticDemand?.();
    this.sort = new SortService({ sortContext: () => this.sortContext(), requestActiveViewSemanticDemand: demand });
    this.filter = new FilterService({
      requestActiveViewSemanticDemand: demand,
      evalContext: () => {
        const ctx = this.sortContext();
        return { metadata: ctx.metadata, workspace: ctx.workspace };
      },
      propertySources: () => pane.filterPropertySources?.() ?? {},
    });
    this.group = new GroupService({
      workspace: () => settings.workspace?.() ?? null,
      saveAutoToActiveView: () => pane.saveAutoToActiveView?.(),
      requestActiveViewSemanticDemand: demand,
    });
    this.selection = new SelectionService();
  }

  /** What sorting reads of the window and the pane. */
  sortContext(): SortContext {
    return {
      foldersFirst: this.#settings.foldersFirst?.() !== false,
      metadata: this.#settings.metadata?.() ?? null,
      workspace: this.#pane.isWorkspace ? (this.#settings.workspace?.() ?? null) : null,
    };
  }

  // --- derived lists -------------------------------------------------------------------------------

  get isShowingSearchResults(): boolean {
    return this.#pane.search?.isActiveInPane === true;
  }

  get searchBasePath(): string {
    return this.#pane.search?.isActiveInPane ? this.#pane.search.basePath : '';
  }

  readonly #sorted: readonly FileEntry[] = $derived.by(() => this.#computeSortedFiles());

  #computeSortedFiles(): readonly FileEntry[] {
    const pane = this.#pane;
    const showHidden = this.#settings.showHiddenFiles();
    const globs = this.#settings.hiddenFileGlobs();
    const search = pane.search;
    if (search?.isActiveInPane) {
      // The hits as they are: visibility rules only, then the pane's order.
      const visible = explorerVisibilityTest(showHidden, compileHiddenGlobMatchers(globs));
      return this.sort.sortFiles(search.hitEntries.filter((f) => visible(f.name, f.path)));
    }
    const flattenWithConditions = this.filter.filterScope === 'flatten' && this.filter.hasConditions;
    const path = pane.navigation.currentPath;
    const fs = pane.fileSystem;
    const recursiveReady = fs.recursiveLoadedPath === path && fs.recursiveFiles.length > 0;
    const source = flattenWithConditions && recursiveReady ? fs.recursiveFiles : fs.files;
    const kept = this.filter.filterEntries(source, showHidden, globs);
    const parent =
      this.#settings.showParentDirectory?.() === true && !flattenWithConditions && path && !isFilesystemRoot(path) ? parentDir(path) : '';
    if (kept.length > LAZY_SORT_FROM) {
      // A big list shows its first screens at once; the rest is sorted after that frame, or as soon
      // as anything reads past them.
      const list = this.sort.sortFilesLazily(kept, FIRST_SORTED, parent ? [parentEntry(parent)] : []);
      this.#settleLater(list);
      return list;
    }
    const sorted = this.sort.sortFiles(kept);
    if (parent) sorted.unshift(parentEntry(parent));
    return sorted;
  }

  #unsettled: readonly FileEntry[] | null = null;

  /** Sorts the rest of `list` once the frame after the next one has begun, unless another list came. */
  #settleLater(list: readonly FileEntry[]): void {
    this.#unsettled = list;
    const run = () => {
      if (this.#unsettled !== list) return;
      this.#unsettled = null;
      settleSortedList(list);
    };
    if (typeof requestAnimationFrame !== 'function') setTimeout(run, 0);
    else requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(run, 0)));
  }

  /** The list every file view draws. */
  get sortedFiles(): readonly FileEntry[] {
    return this.#sorted;
  }

  readonly #grouped: FileGroupData[] = $derived.by(() => this.group.groupFiles(this.#sorted));

  /** `sortedFiles` in groups; one "All Files" group when grouping is off. */
  get groupedFiles(): readonly FileGroupData[] {
    return this.#grouped;
  }

  readonly #displayOrder: readonly FileEntry[] = $derived.by(() => {
    if (!this.group.isActive) return this.#sorted;
    const out: FileEntry[] = [];
    for (const g of this.#grouped) if (!this.group.isCollapsed(g.id)) for (const f of g.files) out.push(f);
    return out;
  });

  /** The entries in the order the view shows them (collapsed groups left out, multi-group entries repeated). */
  get displayOrderFiles(): readonly FileEntry[] {
    return this.#displayOrder;
  }

  get isGrouped(): boolean {
    return this.group.isActive;
  }

  // --- view mode and sizes -------------------------------------------------------------------------

  get viewMode(): string {
    return this.#viewMode;
  }

  set viewMode(mode: string) {
    if (typeof mode !== 'string' || mode === '') return;
    if (this.#pane.isFolderPicker && mode !== DETAILS_VIEW_MODE) return;
    const previous = this.#viewMode;
    if (mode === previous) return;
    this.#viewMode = mode;
    this.clearSelection();
    this.#itemSize = mode === DETAILS_VIEW_MODE ? null : this.defaultItemSizeForViewMode(mode);
    this.#pane.closeSortFilterPanel?.();
    if (shouldApplyUnsavedViewModeColumnFactory(previous, mode)) this.#pane.columns?.applyViewModeFactoryForUnsavedState(mode);
    if (this.#pane.isWorkspace) {
      if (mode === DETAILS_VIEW_MODE) this.#pane.releaseActiveViewSemanticDemand?.();
      else this.#pane.requestActiveViewSemanticDemand?.();
    }
  }

  /** The configured default for Details; a provider's preset as the mode's tick; else the default. */
  defaultItemSizeForViewMode(mode: string): number {
    const fallback = this.#settings.defaultItemSize?.() ?? 256;
    if (mode === DETAILS_VIEW_MODE) return fallback;
    const preset = this.#settings.views?.()?.getView(mode)?.defaultItemSizePreset;
    if (preset === undefined || preset === null) return fallback;
    return presetPixelsForViewMode(mode, preset) ?? fallback;
  }

  get itemSize(): number | null {
    return this.#itemSize;
  }

  set itemSize(size: number | null) {
    const next = typeof size === 'number' && Number.isFinite(size) ? size : null;
    if (next === this.#itemSize) return;
    this.#itemSize = next;
    this.#pane.saveAutoToActiveView?.();
  }

  get effectiveItemSize(): number {
    return this.#itemSize ?? this.defaultItemSizeForViewMode(this.#viewMode);
  }

  get compactRows(): boolean {
    return this.#compactRows;
  }

  set compactRows(value: boolean) {
    const next = value === true;
    if (next === this.#compactRows) return;
    this.#compactRows = next;
    this.#pane.saveAutoToActiveView?.();
  }

  // --- Boards and Calendar pane state --------------------------------------------------------------

  resetBoardsDefaultsForPane(): void {
    this.boardsColumnProperty = null;
  }

  /** The saved view's Boards column property, else none (the Boards view's default). */
  applyBoardsTemplateFromSavedView(view: SavedViewPaneState | null | undefined): void {
    const property = view?.boardsColumnProperty;
    this.boardsColumnProperty = typeof property === 'string' && property !== '' ? property : null;
  }

  resetCalendarDefaultsForPane(): void {
    this.#calendarDateSource = DEFAULT_CALENDAR_DATE_SOURCE;
    this.calendarScope = 'month';
    this.#calendarAnchorDate = startOfLocalDay(Date.now());
    this.calendarUnscheduledPanelOpen = true;
    this.#pane.requestActiveViewSemanticDemand?.();
  }

  /** Date source and scope from the saved view (the template), else the defaults; then fresh cell demand. */
  applyCalendarTemplateFromSavedView(view: SavedViewPaneState | null | undefined): void {
    const source = view?.calendarDateSource;
    this.#calendarDateSource = typeof source === 'string' && source !== '' ? source : DEFAULT_CALENDAR_DATE_SOURCE;
    this.calendarScope = isCalendarScope(view?.calendarScope) ? view!.calendarScope : 'month';
    this.#pane.requestActiveViewSemanticDemand?.();
  }

  /** Anchor day and side panel from the saved view (its automatic state), else today and open. */
  applyCalendarStateFromSavedView(view: SavedViewPaneState | null | undefined): void {
    const anchor = view?.calendarAnchorDate;
    this.#calendarAnchorDate = startOfLocalDay(typeof anchor === 'number' && Number.isFinite(anchor) ? anchor : Date.now());
    this.calendarUnscheduledPanelOpen = typeof view?.calendarUnscheduledPanelOpen === 'boolean' ? view.calendarUnscheduledPanelOpen : true;
  }

  persistCalendarAutoSave(): void {
    this.#pane.saveAutoToActiveView?.();
  }

  get calendarDateSource(): string {
    return this.#calendarDateSource;
  }

  set calendarDateSource(source: string) {
    this.#calendarDateSource = source;
    this.#pane.requestActiveViewSemanticDemand?.();
  }

  get calendarAnchorDate(): number {
    return this.#calendarAnchorDate;
  }

  /** Stored as the start of the local day of the given time. */
  set calendarAnchorDate(ms: number) {
    if (Number.isFinite(ms)) this.#calendarAnchorDate = startOfLocalDay(ms);
  }

  /** Opens the file in a page tab from this pane; false when none can show it. */
  openFullscreen(file: FileEntry, previewProviderId?: string): Promise<boolean> {
    const open = this.#settings.openFullscreen;
    if (!open) return Promise.resolve(false);
    return open(file, {
      sourcePaneId: this.#pane.id,
      ...(previewProviderId ? { previewProviderId } : {}),
      ...(this.#pane.isDocumentFlow ? { keepHostTab: true } : {}),
    });
  }

  // --- editing -------------------------------------------------------------------------------------

  get editingCell(): EditingCell | null {
    return this.#editingCell;
  }

  /** Starts editing one cell of the pane (only one at a time). */
  startEdit(path: string, columnId: string, element: HTMLElement | null = null): void {
    this.#editingCell = { path, columnId, element };
  }

  endEdit(): void {
    this.#editingCell = null;
  }

  isEditing(path: string, columnId?: string): boolean {
    const cell = this.#editingCell;
    return !!cell && cell.path === path && (columnId === undefined || cell.columnId === columnId);
  }

  // --- sorting and filtering -----------------------------------------------------------------------

  get sortMode(): string {
    return this.sort.mode;
  }

  set sortMode(mode: string) {
    this.sort.mode = mode;
  }

  get sortOrder(): SortOrder {
    return this.sort.order;
  }

  set sortOrder(order: SortOrder) {
    this.sort.order = order;
  }

  cycleSortMode(): void {
    this.sort.cycleMode();
  }

  toggleSortOrder(): void {
    this.sort.toggleOrder();
  }

  get filterScope(): FilterScope {
    return this.filter.filterScope;
  }

  set filterScope(scope: FilterScope) {
    this.filter.filterScope = scope;
  }

  get filterActive(): boolean {
    return this.filter.hasConditions;
  }

  // --- selection -----------------------------------------------------------------------------------

  #recordFocus(): void {
    this.#settings.recordLastSelectedPath?.(this.selection.selectedFile?.path ?? '');
  }

  get selectedFile(): FileEntry | null {
    return this.selection.selectedFile;
  }

  set selectedFile(file: FileEntry | null) {
    this.selection.selectedFile = file;
    this.#recordFocus();
  }

  get selectedPaths(): readonly string[] {
    return this.selection.selectedPaths;
  }

  set selectedPaths(paths: readonly string[]) {
    this.selection.selectedPaths = paths;
  }

  get selectedCount(): number {
    return this.selection.selectedCount;
  }

  readonly #selectedSet: ReadonlySet<string> = $derived.by(() => new Set(this.selection.selectedPaths));

  /** The selected paths as a set. */
  get selectedSet(): ReadonlySet<string> {
    return this.#selectedSet;
  }

  isPathSelected(path: string): boolean {
    return this.selection.isPathSelected(path);
  }

  clearSelection(): void {
    this.selection.clear();
    this.#recordFocus();
  }

  removeSelectedPath(path: string): void {
    this.selection.removeSelectedPath(path);
  }

  replaceSelectedPath(oldPath: string, newPath: string): void {
    this.selection.replaceSelectedPath(oldPath, newPath);
  }

  selectSingle(file: FileEntry | null): void {
    this.selection.selectSingle(file);
    this.#recordFocus();
  }

  selectAll(files: readonly FileEntry[] = this.#displayOrder): void {
    this.selection.selectAll(files);
    this.#recordFocus();
  }

  applyFileSelectionClick(files: readonly FileEntry[], file: FileEntry, toggle: boolean, range: boolean): void {
    this.selection.applyFileSelectionClick(files, file, toggle, range);
    this.#recordFocus();
  }

  // --- state ---------------------------------------------------------------------------------------

  /**
   * Applies a stored view state (a pane snapshot, or the explorer defaults a new pane is made with)
   * directly: no column re-seeding, no selection clearing, nothing saved.
   */
  applyState(record: ViewStateRecord): void {
    if (typeof record.viewMode === 'string' && record.viewMode) {
      this.#viewMode = this.#pane.isFolderPicker ? DETAILS_VIEW_MODE : record.viewMode;
    }
    const criteria = readCriteria(record);
    if (criteria) this.sort.criteria = criteria;
    if (record.filterGroup !== undefined) this.filter.filterGroup = record.filterGroup;
    if (record.filterScope !== undefined) this.filter.filterScope = record.filterScope;
    if (typeof record.showFiles === 'boolean') this.filter.showFiles = record.showFiles;
    const groupBy =
      typeof record.groupBy === 'string' && record.groupBy ? record.groupBy : record.groupBy === null ? null : this.group.groupBy;
    const direction: GroupDirection = record.groupDirection === 'desc' ? 'desc' : 'asc';
    const collapsed = Array.isArray(record.collapsedGroups)
      ? record.collapsedGroups.filter((g): g is string => typeof g === 'string')
      : [...this.group.collapsedGroups];
    this.group.restore(groupBy, direction, collapsed);
    if (typeof record.itemSize === 'number' && Number.isFinite(record.itemSize))
      this.#itemSize = this.#viewMode === DETAILS_VIEW_MODE ? null : record.itemSize;
    if (record.compactRows !== undefined) this.#compactRows = record.compactRows === true;
  }

  /** The view fields of the pane snapshot. */
  toSnapshotFields(): {
    viewMode: string;
    sortMode: string;
    sortOrder: SortOrder;
    sortCriteria: SortCriterion[];
    filterGroup: unknown;
    groupBy: string | null;
    groupDirection: GroupDirection;
    collapsedGroups: string[];
    filterScope: FilterScope;
    showFiles: boolean;
  } {
    return {
      viewMode: this.#viewMode,
      sortMode: this.sort.mode,
      sortOrder: this.sort.order,
      sortCriteria: this.sort.criteria.map((c) => ({ ...c })),
      filterGroup: $state.snapshot(this.filter.filterGroup),
      groupBy: this.group.groupBy,
      groupDirection: this.group.direction,
      collapsedGroups: [...this.group.collapsedGroups],
      filterScope: this.filter.filterScope,
      showFiles: this.filter.showFiles,
    };
  }

  init(): void {}

  destroy(): void {}
}
