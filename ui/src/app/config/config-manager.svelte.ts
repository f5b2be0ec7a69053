// The window's copy of the user's preferences: loaded with `get_config_cmd`, completed with defaults,
// and saved with `set_config_cmd` after every change. Loads and saves take turns on one queue, in call
// order. A save reads the file as it is now and writes it back with this window's changes on top, so
// that what another window saved meanwhile stays: the reading goes with the write, which is carried out
// only while the file still reads so (else the save reads and composes again). A load keeps the changes
// still waiting for their save.
//
// When the preferences cannot be read (a parse error, a newer schema, an unreadable file) the window
// saves nothing: a save would put its copy over the user's file. After a failed load that copy is the
// defaults; a failed read before a save refuses that save and keeps the copy. The error stays visible
// until the user retries the load or chooses to continue with the defaults; after that choice the next
// save writes the window's whole copy.
import { errorText } from '$framework/errors';
import { parsePathBarConfigV3, swapPathBarItemsAtAlternate } from '$app_core/toolbar/pathbar-config.logic';
import { invoke } from '$framework';
import { getEventManager } from '../events/event-manager';
import { currentPlatform } from '../platform/platform';
import { applyUiZoom, clampZoom } from '../window/zoom';
import { type CoreModule } from '../core/types';
import {
  CURRENT_CONFIG_SCHEMA_VERSION,
  VIEW_ITEM_SIZE_MAX,
  VIEW_ITEM_SIZE_MIN,
  clampRounded,
  cleanGlobs,
  deepCopy,
  defaultAppConfig,
  isRecord,
  mergeAppConfig,
  normalizeSortCriteria,
  openWithKey,
  type AppConfigWire,
  type ColorScheme,
  type ExplorerConfigWire,
  type SortCriterion,
  type SortOrder,
} from './config-document';
import { normalizeFilterGroup, normalizeMetadataDisplayAs, type FilterGroup } from './readers';

export interface DirectoryViewState {
  viewMode: string;
  sortCriteria: SortCriterion[];
  filterGroup: FilterGroup;
  groupBy: string | null;
  groupDirection: 'asc';
  collapsedGroups: string[];
  filterScope: 'current' | 'flatten';
  showFiles: boolean;
}

type PreviewProviderLookup = (extension: string) => string | null;
let previewProviderLookup: PreviewProviderLookup = () => null;

/** The preview registry tells which provider opens an extension first (for the older "preview" choice). */
export function setPreviewProviderLookup(lookup: PreviewProviderLookup): void {
  previewProviderLookup = lookup;
}

function defaults(): AppConfigWire {
  return defaultAppConfig(currentPlatform() !== 'windows');
}

/** One change of this window's, kept to be applied again over the file's content until it is saved. */
interface Edit {
  apply(doc: AppConfigWire): void;
  /** Its save failed; the next save writes it again, a load gives it up. */
  failed: boolean;
}

/** The save's answer when the file no longer reads as the reading its change was composed on. */
const PREFERENCES_CHANGED_MEANWHILE = 'The preferences changed while they were being saved';
/** Readings one save composes its change on before it gives up (other windows saving all along). */
const SAVE_ATTEMPTS = 8;

function newerSchemaMessage(version: number): string {
  return `Config schema version ${version} is newer than this build supports (${CURRENT_CONFIG_SCHEMA_VERSION})`;
}

export class ConfigManager implements CoreModule {
  #doc = $state.raw<AppConfigWire>(defaults());
  #revision = $state(0);
  #loadError = $state<string | null>(null);
  #savesBlocked = false;

  #initialized = false;
  #firstLoad: Promise<void> | null = null;
  /** Loads and saves, one at a time in call order. */
  #queue: Promise<void> = Promise.resolve();
  /** This window's changes that no save has written yet, oldest first. */
  #edits: Edit[] = [];
  /** Set when the user chose the defaults over an unreadable file: the next save writes the whole copy. */
  #writeWhole = false;

  init(): void {
    if (this.#initialized) return;
    this.#initialized = true;
    this.#firstLoad = this.#load();
  }

  ready(): Promise<void> {
    this.init();
    return this.#firstLoad!;
  }

  reload(): Promise<void> {
    this.#initialized = true;
    const p = this.#load();
    if (!this.#firstLoad) this.#firstLoad = p;
    return p;
  }

  destroy(): void {}

  // --- load failure ------------------------------------------------------------------------------

  /** The message of the last failed load, while saves are held back; null otherwise. */
  get loadError(): string | null {
    return this.#loadError;
  }

  /** True while a failed load holds every save back. */
  get savesBlocked(): boolean {
    return this.#savesBlocked;
  }

  /** Loads the file again; on success its content replaces the defaults and saves resume. */
  retryLoad(): Promise<void> {
    return this.reload();
  }

  /** The user chose to go on with the defaults: the next change is saved (over the unreadable file). */
  continueWithDefaults(): void {
    this.#savesBlocked = false;
    this.#loadError = null;
    this.#writeWhole = true;
  }

  #enqueue<T>(task: () => Promise<T>): Promise<T> {
    const p = this.#queue.then(task, task);
    this.#queue = p.then(
      () => {},
      () => {},
    );
    return p;
  }

  /** The file's current content; throws the message of a failed read or of a newer schema. */
  async #read(): Promise<unknown> {
    const loaded = await invoke('get_config_cmd');
    const version = isRecord(loaded) ? loaded.schema_version : undefined;
    if (typeof version === 'number' && version > CURRENT_CONFIG_SCHEMA_VERSION) throw newerSchemaMessage(version);
    return loaded;
  }

  /** The file's content over the defaults, with the given changes of this window on top. */
  #compose(loaded: unknown, edits: readonly Edit[]): AppConfigWire {
    const doc = mergeAppConfig(defaults(), loaded);
    for (const edit of edits) edit.apply(doc);
    return doc;
  }

  #block(failure: string): void {
    this.#savesBlocked = true;
    this.#loadError = failure;
    this.#writeWhole = false;
    console.error('Could not read the preferences', failure);
  }

  #load(): Promise<void> {
    return this.#enqueue(async () => {
      let loaded: unknown;
      try {
        loaded = await this.#read();
      } catch (err) {
        this.#edits = [];
        this.#doc = defaults();
        this.#revision++;
        this.#block(errorText(err));
        return;
      }
      // A change whose save failed is given up here, as the file's content takes its place.
      this.#edits = this.#edits.filter((edit) => !edit.failed);
      this.#doc = this.#compose(loaded, this.#edits);
      this.#revision++;
      this.#savesBlocked = false;
      this.#loadError = null;
      this.#writeWhole = false;
      // Every loaded level is applied, 1.0 too: a reset to 100 % in another window must reach this one.
      void applyUiZoom(this.uiZoomLevel);
    });
  }

  // --- save --------------------------------------------------------------------------------------

  #queueSave(edit: Edit): Promise<void> {
    this.#edits.push(edit);
    return this.#enqueue(async () => {
      if (this.#savesBlocked) {
        this.#edits = this.#edits.filter((e) => e !== edit);
        return;
      }
      const included = [...this.#edits];
      let next: AppConfigWire;
      for (let attempt = 1; ; attempt++) {
        // The reading the change is composed on goes with the save: the file is written only while it
        // still reads so, and another window's save in between makes this one read and compose again.
        let base: unknown;
        if (this.#writeWhole) next = deepCopy(this.#doc);
        else {
          try {
            base = await this.#read();
            next = this.#compose(base, included);
          } catch (err) {
            this.#edits = [];
            this.#block(errorText(err));
            throw err;
          }
        }
        try {
          await invoke('set_config_cmd', base === undefined ? { cfg: next } : { cfg: next, base });
          break;
        } catch (err) {
          if (errorText(err) === PREFERENCES_CHANGED_MEANWHILE && attempt < SAVE_ATTEMPTS) continue;
          for (const e of included) e.failed = true;
          throw err;
        }
      }
      this.#writeWhole = false;
      this.#edits = this.#edits.filter((e) => !included.includes(e));
      // What was written, with the changes made during the write on top, is now the window's copy.
      for (const e of this.#edits) e.apply(next);
      if (JSON.stringify(next) !== JSON.stringify(this.#doc)) {
        this.#doc = next;
        this.#revision++;
      }
    });
  }

  /** Applies a change to the window's copy now and queues its save; `change` may run again later. */
  #update(change: (doc: AppConfigWire) => void): Promise<void> {
    const next = deepCopy(this.#doc);
    change(next);
    this.#doc = next;
    return this.#queueSave({ apply: change, failed: false });
  }

  #section<K extends keyof AppConfigWire>(key: K, patch: Partial<AppConfigWire[K]>): Promise<void> {
    return this.#update((doc) => {
      (doc as Record<string, unknown>)[key as string] = { ...(doc[key] as object), ...patch };
    });
  }

  #explorer(patch: Partial<ExplorerConfigWire>): Promise<void> {
    return this.#section('explorer', patch);
  }

  // --- reading -----------------------------------------------------------------------------------

  /** The whole document (read-only; change it through the setters). */
  get document(): Readonly<AppConfigWire> {
    return this.#doc;
  }

  /** Raised whenever the path bar part may have changed. */
  get layoutConfigRevision(): number {
    return this.#revision;
  }

  get fileListWidth() {
    return this.#doc.layout.file_list_width;
  }
  get previewPaneWidth() {
    return this.#doc.layout.preview_pane_width;
  }
  get navigatorCollapsed() {
    return this.#doc.layout.navigator_collapsed;
  }
  get previewCollapsed() {
    return this.#doc.layout.preview_collapsed;
  }
  get thumbnailsEnabled() {
    return this.#doc.thumbnails.enabled;
  }
  get thumbnailSize() {
    return this.#doc.thumbnails.size;
  }
  get thumbnailQuality() {
    return this.#doc.thumbnails.quality;
  }
  get explorerViewMode() {
    return this.#doc.explorer.view_mode;
  }
  get explorerSortMode() {
    return this.#doc.explorer.sort_mode;
  }
  get explorerSortOrder() {
    return this.#doc.explorer.sort_order;
  }
  get explorerDefaultViewItemSize() {
    return clampRounded(this.#doc.explorer.default_view_item_size, VIEW_ITEM_SIZE_MIN, VIEW_ITEM_SIZE_MAX, 256);
  }
  get explorerDefaultSortCriteria() {
    return this.#doc.explorer.default_sort_criteria;
  }
  get explorerDefaultFilterGroup() {
    return this.#doc.explorer.default_filter_group;
  }
  get explorerDefaultGroupBy() {
    return this.#doc.explorer.default_group_by ?? null;
  }
  get explorerDefaultFilterScope() {
    return this.#doc.explorer.default_filter_scope;
  }
  get explorerDefaultShowFiles() {
    return this.#doc.explorer.default_show_files !== false;
  }
  get showFileExtensions() {
    return this.#doc.explorer.show_file_extensions !== false;
  }
  get foldersFirst() {
    return this.#doc.explorer.folders_first !== false;
  }
  get windowTransparencyEnabled() {
    return this.#doc.appearance.window_transparency !== false;
  }
  get defaultNewTabDirectory() {
    return this.#doc.explorer.default_new_tab_dir;
  }
  get newTabBehavior() {
    return this.#doc.explorer.new_tab_behavior;
  }
  get showHiddenFiles() {
    return this.#doc.explorer.show_hidden_files;
  }
  get showParentDirectory() {
    return this.#doc.explorer.show_parent_dir;
  }
  get hiddenFileGlobs(): string[] {
    const g = this.#doc.explorer.hidden_file_globs;
    return Array.isArray(g) ? g : ['.DS_Store'];
  }
  get showFullDiskAccessReminder() {
    return this.#doc.privacy.show_full_disk_access_reminder;
  }
  get editorSpellcheck() {
    return this.#doc.editor.spellcheck;
  }
  get fileMetadataDisplayAsDefaults() {
    return this.#doc.metadata.display_as_defaults;
  }
  get communityPluginsSafeMode() {
    return this.#doc.plugins.community_plugins_safe_mode !== false;
  }
  get lastDismissedReleaseNotesVersion() {
    return this.#doc.updates.last_dismissed_release_notes_version ?? null;
  }
  /** The stored path bar configuration (its reader belongs to the path bar). */
  get pathBarConfigV3(): unknown {
    void this.#revision;
    return this.#doc.pathbar ?? null;
  }
  get openWithOverrides(): Record<string, string> {
    const out: Record<string, string> = {};
    for (const [ext, choice] of Object.entries(this.#doc.double_click_overrides)) {
      if (choice === 'preview') {
        const provider = previewProviderLookup(ext);
        if (provider) out[ext] = `plugin:${provider}`;
      } else if (typeof choice === 'string') out[ext] = choice;
    }
    return out;
  }
  get doubleClickOverrides(): Record<string, 'preview' | 'system' | 'default'> {
    const out: Record<string, 'preview' | 'system' | 'default'> = {};
    for (const [ext, choice] of Object.entries(this.#doc.double_click_overrides)) {
      if (choice === 'preview' || choice === 'system' || choice === 'default') out[ext] = choice;
    }
    return out;
  }
  get uiZoomLevel() {
    const z = this.#doc.appearance.ui_zoom;
    return typeof z === 'number' && Number.isFinite(z) ? z : 1;
  }
  get colorScheme(): ColorScheme {
    return this.#doc.appearance.color_scheme;
  }
  get lightTheme() {
    return this.#doc.appearance.light_theme;
  }
  get darkTheme() {
    return this.#doc.appearance.dark_theme;
  }

  explorerDefaultDirectoryViewState(): DirectoryViewState {
    const e = this.#doc.explorer;
    const criteria = normalizeSortCriteria(e.default_sort_criteria);
    return {
      viewMode: e.view_mode,
      sortCriteria: criteria.length > 0 ? criteria : [{ property: e.sort_mode || 'name', order: e.sort_order === 'desc' ? 'desc' : 'asc' }],
      filterGroup: normalizeFilterGroup(e.default_filter_group, { logic: 'and', children: [] }),
      groupBy: e.default_group_by ?? null,
      groupDirection: 'asc',
      collapsedGroups: [],
      filterScope: e.default_filter_scope === 'flatten' ? 'flatten' : 'current',
      showFiles: e.default_show_files !== false,
    };
  }

  // --- setters -----------------------------------------------------------------------------------

  setFileListWidth(px: number) {
    return this.#section('layout', { file_list_width: Math.round(px) });
  }
  setPreviewPaneWidth(px: number) {
    return this.#section('layout', { preview_pane_width: Math.round(px) });
  }
  setNavigatorCollapsed(v: boolean) {
    return this.#section('layout', { navigator_collapsed: v });
  }
  setPreviewCollapsed(v: boolean) {
    return this.#section('layout', { preview_collapsed: v });
  }
  setThumbnailsEnabled(v: boolean) {
    return this.#section('thumbnails', { enabled: v });
  }
  setThumbnailSize(size: number) {
    return this.#section('thumbnails', { size: clampRounded(size, 64, 512, 256) });
  }
  setThumbnailQuality(q: number) {
    return this.#section('thumbnails', { quality: clampRounded(q, 1, 100, 80) });
  }
  setExplorerViewMode(mode: string) {
    return this.#explorer({ view_mode: mode });
  }
  setExplorerSortMode(mode: string) {
    return this.#explorer({ sort_mode: mode });
  }
  setExplorerSortOrder(order: SortOrder) {
    return this.#explorer({ sort_order: order });
  }
  setExplorerDefaultViewItemSize(size: number) {
    return this.#explorer({ default_view_item_size: clampRounded(size, VIEW_ITEM_SIZE_MIN, VIEW_ITEM_SIZE_MAX, 256) });
  }
  setExplorerDefaultSortCriteria(criteria: readonly SortCriterion[]) {
    const copy = criteria.map((c) => ({ ...c }));
    const patch: Partial<ExplorerConfigWire> = { default_sort_criteria: copy };
    if (copy.length > 0) {
      patch.sort_mode = copy[0].property;
      patch.sort_order = copy[0].order;
    }
    return this.#explorer(patch);
  }
  setExplorerDefaultFilterGroup(group: FilterGroup) {
    return this.#explorer({ default_filter_group: deepCopy(group) });
  }
  setExplorerDefaultGroupBy(property: string | null) {
    return this.#explorer({ default_group_by: property });
  }
  setExplorerDefaultFilterScope(scope: 'current' | 'flatten') {
    return this.#explorer({ default_filter_scope: scope });
  }
  setExplorerDefaultShowFiles(v: boolean) {
    return this.#explorer({ default_show_files: v });
  }
  setDefaultNewTabDirectory(dir: string) {
    return this.#explorer({ default_new_tab_dir: dir });
  }
  setNewTabBehavior(b: 'default' | 'duplicate') {
    return this.#explorer({ new_tab_behavior: b });
  }
  setShowFullDiskAccessReminder(v: boolean) {
    return this.#section('privacy', { show_full_disk_access_reminder: v });
  }
  setLastDismissedReleaseNotesVersion(v: string | null) {
    return this.#section('updates', { last_dismissed_release_notes_version: v });
  }
  setCommunityPluginsSafeMode(v: boolean) {
    return this.#section('plugins', { community_plugins_safe_mode: v });
  }
  setEditorSpellcheck(v: boolean) {
    return this.#section('editor', { spellcheck: v });
  }
  setFileMetadataDisplayAs(fieldId: string, choice?: string | null) {
    return this.#update((doc) => {
      const map = { ...doc.metadata.display_as_defaults };
      if (choice) map[fieldId] = choice;
      else delete map[fieldId];
      doc.metadata = { ...doc.metadata, display_as_defaults: normalizeMetadataDisplayAs(map) };
    });
  }
  setShowHiddenFiles(v: boolean) {
    return this.#explorer({ show_hidden_files: v });
  }
  setShowParentDirectory(v: boolean) {
    return this.#explorer({ show_parent_dir: v });
  }
  setShowFileExtensions(v: boolean) {
    return this.#explorer({ show_file_extensions: v });
  }
  setFoldersFirst(v: boolean) {
    return this.#explorer({ folders_first: v });
  }

  async setHiddenFileGlobs(patterns: readonly string[]): Promise<void> {
    const globs = cleanGlobs(patterns);
    await this.#explorer({ hidden_file_globs: globs });
    emitHiddenGlobs(this.hiddenFileGlobs);
  }

  setPathBarConfigV3(config: unknown) {
    const saved = this.#update((doc) => {
      doc.pathbar = deepCopy(config);
    });
    this.#revision++;
    return saved;
  }

  /** Swaps the custom-zone item at `index` for its alternate form (the view-mode dropdown or group). */
  swapPathBarItemAlternate(index: number) {
    const next = swapPathBarItemsAtAlternate(parsePathBarConfigV3(this.pathBarConfigV3), index);
    return next ? this.setPathBarConfigV3(next) : Promise.resolve();
  }

  setOpenWithOverride(extension: string, choice: string | null) {
    const key = openWithKey(extension);
    return this.#update((doc) => {
      const map = { ...doc.double_click_overrides };
      if (choice === null) delete map[key];
      else map[key] = choice;
      doc.double_click_overrides = map;
    });
  }

  setDoubleClickOverride(extension: string, choice: 'preview' | 'system' | 'default') {
    const key = openWithKey(extension);
    if (choice === 'preview') {
      const provider = previewProviderLookup(key);
      if (!provider) return Promise.resolve();
      return this.setOpenWithOverride(key, `plugin:${provider}`);
    }
    return this.setOpenWithOverride(key, choice === 'default' ? null : 'system');
  }

  setUiZoomLevel(level: number) {
    const value = clampZoom(level);
    void applyUiZoom(value);
    return this.#section('appearance', { ui_zoom: value });
  }
  setWindowTransparencyEnabled(v: boolean) {
    return this.#section('appearance', { window_transparency: v });
  }
  setColorScheme(scheme: ColorScheme) {
    return this.#section('appearance', { color_scheme: scheme });
  }
  setLightTheme(id: string) {
    return this.#section('appearance', { light_theme: id });
  }
  setDarkTheme(id: string) {
    return this.#section('appearance', { dark_theme: id });
  }
}

export function emitHiddenGlobs(globs: string[]): void {
  const bus = getEventManager();
  if (!bus.hasEvent('core.config.hidden-globs.changed')) return;
  bus.emit('core.config.hidden-globs.changed', { globs: [...globs] });
}
