// The interface's one client of the native workspace commands: every read and write of a Workspace
// Folder (members, cells, notes, schema, options, views, tags, links, registry) goes through it. It
// speaks over a channel, the framework's by default or a caller's own host (tests give theirs), and
// hands each command's answer back untouched, so callers keep their own conversions and error texts.
import { invoke as frameworkInvoke } from '$framework';

type Args = Record<string, unknown>;

/** A way to the native half: the framework itself, or a caller's own host. */
export interface WorkspaceChannel {
  invoke<T>(cmd: string, args?: Args): Promise<T>;
}

export const frameworkChannel: WorkspaceChannel = {
  invoke: <T>(cmd: string, args?: Args) => (args === undefined ? frameworkInvoke<T>(cmd) : frameworkInvoke<T>(cmd, args)),
};

export class WorkspaceClient {
  readonly #channel: WorkspaceChannel;

  constructor(channel: WorkspaceChannel = frameworkChannel) {
    this.#channel = channel;
  }

  #call<T>(cmd: string, args?: Args): Promise<T> {
    return args === undefined ? this.#channel.invoke<T>(cmd) : this.#channel.invoke<T>(cmd, args);
  }

  // ---- folders and members ----

  isWorkspace<T = boolean>(path: string) {
    return this.#call<T>('is_workspace_cmd', { path });
  }
  workspaceId<T = string>(path: string) {
    return this.#call<T>('get_workspace_id_cmd', { path });
  }
  initWorkspace<T>(path: string, name: string | null) {
    return this.#call<T>('init_workspace_cmd', { path, name });
  }
  files<T>(path: string) {
    return this.#call<T>('get_workspace_files_cmd', { path });
  }
  addFile<T>(args: { workspacePath: string; filePath: string; filename: string }) {
    return this.#call<T>('add_file_to_workspace_cmd', args);
  }
  reconcile<T = unknown>(path: string, allowHashRecovery: boolean) {
    return this.#call<T>('reconcile_workspace_cmd', { path, allowHashRecovery });
  }
  queueReconcile<T = unknown>(path: string) {
    return this.#call<T>('queue_workspace_reconcile_cmd', { path });
  }
  openSnapshot<T>(selector: Args) {
    return this.#call<T>('get_workspace_open_snapshot_cmd', { selector });
  }

  // ---- cells ----

  cells<T>(args: Args) {
    return this.#call<T>('get_workspace_cells_cmd', args);
  }
  propertyValue<T>(args: { workspacePath: string; filePath: string; propertyId: string }) {
    return this.#call<T>('get_file_property_value_cmd', args);
  }
  allPropertyValues<T>(workspacePath: string) {
    return this.#call<T>('get_all_property_values_cmd', { workspacePath });
  }
  setPropertyValue<T>(args: { workspacePath: string; filePath: string; filename: string; propertyId: string; value: unknown }) {
    return this.#call<T>('set_file_property_value_cmd', args);
  }
  clearPropertyValue<T>(args: { workspacePath: string; filePath: string; propertyId: string }) {
    return this.#call<T>('clear_file_property_value_cmd', args);
  }
  setPropertyValuesAtomic<T>(args: { workspacePath: string; filePath: string; filename: string; mutations: readonly unknown[] }) {
    return this.#call<T>('set_file_property_values_atomic_cmd', args);
  }
  setRelations<T>(args: { workspacePath: string; filePath: string; filename: string; propertyId: string; targets: unknown[] }) {
    return this.#call<T>('set_file_relations_cmd', args);
  }
  searchRelationTargets<T>(args: Args) {
    return this.#call<T>('search_relation_targets_cmd', args);
  }
  setFolderTags<T = unknown>(args: { workspacePath: string; filePath: string; filename: string; tags: string[] }) {
    return this.#call<T>('set_workspace_folder_tags_cmd', args);
  }
  invalidateDerivedForProperty<T>(workspacePath: string, propertyId: string) {
    return this.#call<T>('invalidate_derived_for_property_cmd', { workspacePath, propertyId });
  }

  // ---- notes ----

  note<T>(workspacePath: string, filePath: string) {
    return this.#call<T>('get_file_note_cmd', { workspacePath, filePath });
  }
  setNote<T = unknown>(workspacePath: string, filePath: string, content: string) {
    return this.#call<T>('set_file_note_cmd', { workspacePath, filePath, content });
  }
  noteAutosave<T>(workspacePath: string | null, filePath: string | null) {
    return this.#call<T>('get_file_note_autosave_cmd', { workspacePath, filePath });
  }
  autosaveNote<T>(args: { workspacePath: string; filePath: string; content: string; expectedRevision: unknown; force: boolean }) {
    return this.#call<T>('autosave_file_note_cmd', args);
  }

  // ---- schema, properties and options ----

  schema<T>(path: string) {
    return this.#call<T>('get_workspace_schema_cmd', { path });
  }
  saveSchema<T = unknown>(path: string, schema: unknown) {
    return this.#call<T>('save_workspace_schema_cmd', { path, schema });
  }
  properties<T>(workspacePath: string) {
    return this.#call<T>('get_properties_cmd', { workspacePath });
  }
  createProperty<T>(args: Args) {
    return this.#call<T>('create_property_cmd', args);
  }
  createRelationProperty<T>(args: Args) {
    return this.#call<T>('create_relation_property_cmd', args);
  }
  convertRelationToTwoWay<T>(args: Args) {
    return this.#call<T>('convert_relation_to_two_way_cmd', args);
  }
  changeTwoWayRelation<T>(args: { workspacePath: string; propertyId: string; keep: unknown }) {
    return this.#call<T>('change_two_way_relation_cmd', args);
  }
  updateProperty<T = unknown>(args: Args) {
    return this.#call<T>('update_property_cmd', args);
  }
  updateFormulaProperty<T>(args: Args) {
    return this.#call<T>('update_formula_property_cmd', args);
  }
  deleteProperty<T = unknown>(workspacePath: string, propertyId: string) {
    return this.#call<T>('delete_property_cmd', { workspacePath, propertyId });
  }
  reorderProperties<T = unknown>(workspacePath: string, propertyIds: string[]) {
    return this.#call<T>('reorder_properties_cmd', { workspacePath, propertyIds });
  }
  addOption<T>(args: Args) {
    return this.#call<T>('add_property_option_cmd', args);
  }
  updateOption<T = unknown>(args: { workspacePath: string; optionId: string; value: unknown; color: unknown; icon: unknown }) {
    return this.#call<T>('update_property_option_cmd', args);
  }
  deleteOption<T = unknown>(workspacePath: string, optionId: string) {
    return this.#call<T>('delete_property_option_cmd', { workspacePath, optionId });
  }
  reorderOptions<T = unknown>(workspacePath: string, propertyId: string, optionIds: string[]) {
    return this.#call<T>('reorder_property_options_cmd', { workspacePath, propertyId, optionIds });
  }

  // ---- presentation: page configuration and saved views ----

  updatePageConfig<T = unknown>(path: string, page: unknown) {
    return this.#call<T>('update_workspace_page_config_cmd', { path, page });
  }
  savedViews<T>(path: string) {
    return this.#call<T>('get_saved_views_cmd', { path });
  }
  saveView<T>(path: string, view: unknown) {
    return this.#call<T>('save_workspace_view_cmd', { path, view });
  }
  deleteView<T = unknown>(path: string, viewId: string) {
    return this.#call<T>('delete_workspace_view_cmd', { path, viewId });
  }
  reorderViews<T = unknown>(path: string, viewIds: string[]) {
    return this.#call<T>('reorder_saved_views_cmd', { path, viewIds });
  }

  // ---- global tags and wiki links ----

  globalTags<T>(includeRetired: boolean) {
    return this.#call<T>('list_global_tags_cmd', { includeRetired });
  }
  upsertGlobalTag<T>(args: Args) {
    return this.#call<T>('upsert_global_tag_cmd', args);
  }
  retireGlobalTag<T = unknown>(tagId: string) {
    return this.#call<T>('retire_global_tag_cmd', { tagId });
  }
  searchWikiLinks<T>(request: unknown) {
    return this.#call<T>('search_wiki_links_cmd', { request });
  }
  resolveWikiLink<T>(request: unknown) {
    return this.#call<T>('resolve_wiki_link_cmd', { request });
  }

  // ---- registry and lifecycle ----

  folderSummaries<T>() {
    return this.#call<T>('list_workspace_folder_summaries_cmd');
  }
  propertyBrowserProjection<T>() {
    return this.#call<T>('get_property_browser_projection_cmd');
  }
  discoverUnderHome<T>(scanId: string) {
    return this.#call<T>('discover_workspaces_under_home_cmd', { scanId });
  }
  inspectPortable<T>(path: string) {
    return this.#call<T>('inspect_portable_workspace_cmd', { path });
  }
  openAsCopy<T>(path: string) {
    return this.#call<T>('open_workspace_as_copy_cmd', { path });
  }
  /** A portable workspace moves its data to the home folder; a local one becomes portable. */
  convertStorage<T = unknown>(storageMode: string, path: string) {
    return this.#call<T>(storageMode === 'portable' ? 'store_workspace_in_home_cmd' : 'make_workspace_portable_cmd', { path });
  }
  locateMissing<T = unknown>(workspaceId: string, rootPath: string) {
    return this.#call<T>('locate_missing_workspace_cmd', { workspaceId, rootPath });
  }
  removeWorkspace<T = unknown>(workspaceId: string) {
    return this.#call<T>('remove_workspace_cmd', { workspaceId });
  }
  forgetMissingPortable<T = unknown>(workspaceId: string) {
    return this.#call<T>('forget_missing_portable_workspace_cmd', { workspaceId });
  }
  setDeveloperHidden<T = unknown>(workspaceId: string, hidden: boolean) {
    return this.#call<T>('set_workspace_developer_hidden_cmd', { workspaceId, hidden, developerMode: true });
  }
  previewMissingCleanup<T>() {
    return this.#call<T>('preview_missing_workspace_cleanup_cmd');
  }
  cleanupMissing<T>() {
    return this.#call<T>('cleanup_missing_workspaces_cmd');
  }
}

const windowClient = new WorkspaceClient();

/** The client over `channel`, or the window's own over the framework. */
export function workspaceClient(channel?: WorkspaceChannel): WorkspaceClient {
  return channel === undefined || channel === frameworkChannel ? windowClient : new WorkspaceClient(channel);
}
