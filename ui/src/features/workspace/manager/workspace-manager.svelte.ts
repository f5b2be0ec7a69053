// The model of the Workspace Folder one pane shows: whether its folder is one, its schema, property
// definitions, member files and noted files, the cells its views demand (through the shared
// repository record) and every write to them. Writes are optimistic and rolled back on failure; value,
// note, page and schema changes reach the other panes through the event bus.
//
// No operation throws: reads answer null or nothing, writes false, creations null (only
// `bindPageWorkspace` rethrows).
import { getLeafName, normalizeForCompare, parentDir } from '$shared/utils/path';
import type { PropertyOption } from '../global-tags/global-properties';
import { normalizeTagNames } from '$shared/utils/tag-names';
import { applyWorkspaceIdentityPatch, type WorkspaceIdentityPatch } from '../identity/workspace-identity';
import {
  isPlainPath,
  defaultWorkspaceSchema,
  mergeKnownEntry,
  normalizeWorkspacePageConfig,
  paneDemandsPropertyArrange,
  type KnownEntry,
  type PagePropertyVisibility,
  type SavedViewLike,
  type WorkspacePageConfig,
  type WorkspaceSchema,
} from './manager-helpers';
import {
  type EnsureWorkspaceTarget,
  type LoadWorkspaceOptions,
  type PropertyDef,
  type PropertyValueMutation,
  type RelationPropertyCreation,
  type ReconcileMode,
  type WorkspaceContext,
  type WorkspaceManagerPane,
  VALUES_CHANGED_EVENT,
  FILE_NOTE_SAVED_EVENT,
  PAGE_CONFIG_CHANGED_EVENT,
  PROPERTIES_CHANGED_EVENT,
  FORMULA_OUTPUT_TYPES_CHANGED_EVENT,
} from './manager-core.svelte';
import { WorkspaceManagerProperties } from './manager-properties.svelte';

export { paneDemandsPropertyArrange } from './manager-helpers';
export type { WorkspaceSchema, WorkspacePageConfig, PagePropertyVisibility } from './manager-helpers';
export {
  VALUES_CHANGED_EVENT,
  FILE_NOTE_SAVED_EVENT,
  PAGE_CONFIG_CHANGED_EVENT,
  PROPERTIES_CHANGED_EVENT,
  FORMULA_OUTPUT_TYPES_CHANGED_EVENT,
} from './manager-core.svelte';
export type {
  ReconcileMode,
  LoadWorkspaceOptions,
  WorkspaceContext,
  PropertyDef,
  PropertyValueMutation,
  EnsureWorkspaceTarget,
  RelationPropertyCreation,
  WorkspaceManagerPane,
} from './manager-core.svelte';

const preparations = new Map<string, Promise<string>>();

export class WorkspaceManager extends WorkspaceManagerProperties {
  // ---- page configuration ------------------------------------------------------------------------

  async updatePageConfig(config: Partial<WorkspacePageConfig>): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    const page = normalizeWorkspacePageConfig(this.properties, config);
    try {
      await this.client.updatePageConfig(ctx.path, page);
    } catch {
      return false;
    }
    this.setSchema({ ...(this.schema ?? defaultWorkspaceSchema()), page });
    this.emit(PAGE_CONFIG_CHANGED_EVENT, { workspacePath: ctx.path, page });
    return true;
  }

  setPagePropertyVisibility(propertyId: string, visibility: PagePropertyVisibility): Promise<boolean> {
    const current = this.pageConfig;
    const map = { ...current.propertyVisibility };
    if (visibility === 'not-empty') delete map[propertyId];
    else map[propertyId] = visibility;
    return this.updatePageConfig({ ...current, propertyVisibility: map });
  }

  setPagePropertyOrder(propertyOrder: readonly string[]): Promise<boolean> {
    return this.updatePageConfig({ ...this.pageConfig, propertyOrder: [...propertyOrder] });
  }

  async setPageCompactProperties(compact: boolean): Promise<boolean> {
    const current = this.pageConfig;
    if (current.compactProperties === compact) return true;
    return this.updatePageConfig({ ...current, compactProperties: compact });
  }

  async setPageFullWidth(fullWidth: boolean): Promise<boolean> {
    const current = this.pageConfig;
    if (current.fullWidth === fullWidth) return true;
    return this.updatePageConfig({ ...current, fullWidth });
  }

  // ---- saved views -------------------------------------------------------------------------------

  async saveView(view: SavedViewLike): Promise<SavedViewLike | null> {
    const ctx = this.context;
    if (!ctx) return null;
    try {
      const saved = (await this.client.saveView<SavedViewLike>(ctx.path, view)) ?? view;
      const views = [...this.savedViews];
      const at = views.findIndex((v) => v.id === saved.id);
      if (at >= 0) views[at] = saved;
      else views.push(saved);
      this.setSchema({ ...(this.schema ?? defaultWorkspaceSchema()), savedViews: views });
      return saved;
    } catch {
      return null;
    }
  }

  async deleteView(viewId: string): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    try {
      await this.client.deleteView(ctx.path, viewId);
    } catch {
      return false;
    }
    this.setSchema({ ...(this.schema ?? defaultWorkspaceSchema()), savedViews: this.savedViews.filter((v) => v.id !== viewId) });
    return true;
  }

  patchSchemaSavedViews(views: readonly SavedViewLike[]): void {
    const schema = this.schema;
    if (schema) this.setSchema({ ...schema, savedViews: [...views] });
  }

  // ---- schema, identity, registration ------------------------------------------------------------

  async isWorkspace(path: unknown): Promise<boolean> {
    if (!isPlainPath(path)) return false;
    try {
      return (await this.client.isWorkspace(path)) === true;
    } catch {
      return false;
    }
  }

  async getSchema(path: string): Promise<WorkspaceSchema | null> {
    try {
      return (await this.client.schema<WorkspaceSchema>(path)) ?? null;
    } catch {
      return null;
    }
  }

  async saveSchema(path: string, schema: WorkspaceSchema): Promise<boolean> {
    try {
      await this.client.saveSchema(path, schema);
    } catch {
      return false;
    }
    if (this.samePath(this.context?.path, path)) this.setSchema(schema);
    this.host.invalidateTagIndex();
    return true;
  }

  async updateWorkspaceIdentity(path: string, patch: WorkspaceIdentityPatch): Promise<boolean> {
    const schema = await this.getSchema(path);
    if (!schema) return false;
    const next = applyWorkspaceIdentityPatch(schema, patch);
    if (!(await this.saveSchema(path, next))) return false;
    this.host.repository.updateOpenSchema(path, next);
    this.recordTick++;
    await this.registerKnownWorkspace(path, next.name?.trim() || getLeafName(path), next.icon ?? null, next.iconColor ?? null);
    return true;
  }

  async initWorkspace(path: string, name?: string | null, icon?: string | null): Promise<WorkspaceSchema | null> {
    try {
      let schema = await this.client.initWorkspace<WorkspaceSchema>(path, name ?? null);
      if (!schema) return null;
      const trimmedIcon = icon?.trim();
      if (trimmedIcon) {
        schema = applyWorkspaceIdentityPatch(schema, { icon: trimmedIcon });
        await this.client.saveSchema(path, schema);
      }
      await this.registerKnownWorkspace(path, name?.trim() || getLeafName(path), schema.icon ?? null, schema.iconColor ?? null);
      if (this.samePath(this.pane.navigation?.currentPath, path)) {
        await this.loadWorkspace(path);
        await this.pane.bindSavedViewsForNavigation?.(path);
      }
      return schema;
    } catch (err) {
      console.error(`Could not make ${path} a Workspace Folder`, err);
      return null;
    }
  }

  async registerKnownWorkspace(path: string, name: string, icon?: string | null, iconColor?: unknown, refresh = true): Promise<void> {
    try {
      const list = [...this.host.knownWorkspaces()];
      let workspaceId: string | undefined;
      if (await this.isWorkspace(path)) {
        try {
          const id = await this.client.workspaceId(path);
          if (typeof id === 'string' && id) workspaceId = id;
        } catch {
          workspaceId = undefined;
        }
      }
      const entry: KnownEntry = { path, name, lastOpened: this.host.now?.() ?? Date.now() };
      if (workspaceId) entry.workspaceId = workspaceId;
      if (typeof icon === 'string' && icon.trim()) entry.icon = icon.trim();
      if (iconColor !== undefined && iconColor !== null) entry.iconColor = iconColor;
      const next = mergeKnownEntry(list, entry, (a, b) => normalizeForCompare(a) === normalizeForCompare(b));
      await this.host.setKnownWorkspaces(next);
      if (refresh) await this.host.refreshWorkspaceFolderSummaries();
      this.host.invalidateTagIndex();
    } catch (err) {
      console.error(`Could not register ${path} as a known Workspace Folder`, err);
    }
  }

  async mergeDiscoveredWorkspacePaths(paths: readonly string[]): Promise<void> {
    const seen = new Set<string>();
    for (const p of paths) {
      if (!isPlainPath(p)) continue;
      const key = normalizeForCompare(p);
      if (seen.has(key)) continue;
      seen.add(key);
      await this.registerKnownWorkspace(p, getLeafName(p), null, null, false);
    }
    try {
      await this.host.refreshWorkspaceFolderSummaries();
    } catch (err) {
      console.error('Could not refresh the Workspace Folder summaries', err);
    }
  }

  /**
   * Makes sure the action's folder is a Workspace Folder (creating one when needed; callers for the
   * same folder share one preparation), reconciles a file target's member, refreshes the pane and runs
   * the continuation. Rejects with "Could not resolve a folder for …" / "Could not create a Workspace
   * Folder for …".
   */
  async ensureWorkspaceForAction<T>(
    pane: WorkspaceManagerPane | null,
    target: EnsureWorkspaceTarget,
    actionLabel: string,
    continuation: () => T | Promise<T>,
  ): Promise<T> {
    const isFile = target.type === 'file';
    const folder = isPlainPath(target.path) ? (isFile ? parentDir(target.path) : target.path) : '';
    if (!folder) throw new Error(`Could not resolve a folder for ${actionLabel}`);
    const manager = (pane as { workspace?: WorkspaceManager } | null)?.workspace ?? this;
    const key = normalizeForCompare(folder);
    let prep = preparations.get(key);
    if (!prep) {
      prep = (async () => {
        const loaded = manager.workspacePath;
        if (loaded && this.#containsPath(loaded, folder)) return loaded;
        if (await manager.isWorkspace(folder)) return folder;
        const created = await manager.initWorkspace(folder, getLeafName(folder));
        if (!created) throw new Error(`Could not create a Workspace Folder for ${actionLabel}`);
        return folder;
      })();
      preparations.set(key, prep);
      void prep.then(
        () => preparations.delete(key),
        () => preparations.delete(key),
      );
    }
    await prep;
    const loaded = manager.workspacePath;
    const root = loaded && this.#containsPath(loaded, folder) ? loaded : folder;
    if (isFile) await manager.client.reconcile(root, false);
    const current = (pane ?? manager.pane).navigation?.currentPath;
    if (!current || this.samePath(current, folder)) await manager.loadWorkspace(folder, { reconcile: 'skip', showLoading: false });
    else await (pane ?? manager.pane).navigation?.refresh?.();
    manager.host.promotePageTabsForWorkspace?.(manager);
    return continuation();
  }

  #containsPath(root: string, path: string): boolean {
    const r = normalizeForCompare(root);
    const p = normalizeForCompare(path);
    return p === r || p.startsWith(r.endsWith('/') ? r : `${r}/`);
  }

  // ---- rating and tag helpers --------------------------------------------------------------------

  getRatingProperty(): PropertyDef | undefined {
    return this.properties.find((p) => p.type === 'rating');
  }
  getCalendarProperty(): PropertyDef | undefined {
    return this.properties.find((p) => p.type === 'calendar');
  }
  getTagsProperty(): PropertyDef | undefined {
    return this.properties.find((p) => p.type === 'tags');
  }
  get hasRatingProperty(): boolean {
    return !!this.getRatingProperty();
  }
  get hasCalendarProperty(): boolean {
    return !!this.getCalendarProperty();
  }
  get hasTagsProperty(): boolean {
    return !!this.getTagsProperty();
  }

  getRating(filePath: string): number {
    const p = this.getRatingProperty();
    if (!this.context || !p) return 0;
    const n = this.getPropertyValue(filePath, p.id)?.valueNumber;
    return typeof n === 'number' && Number.isFinite(n) ? n : 0;
  }

  async setRating(filePath: string, rating: number): Promise<boolean> {
    const p = this.getRatingProperty();
    if (!p) return false;
    const value = Math.min(5, Math.max(0, Math.round(Number.isFinite(rating) ? rating : 0)));
    // 0 stars is "no rating": the value is written absent, as the rating editors write it.
    return this.setPropertyValue(filePath, getLeafName(filePath), p.id, value === 0 ? {} : { valueNumber: value });
  }

  getTagNames(filePath: string): string[] {
    const p = this.getTagsProperty();
    if (!p) return [];
    const ids = this.getPropertyValue(filePath, p.id)?.selectedOptions;
    if (!Array.isArray(ids)) return [];
    const byId = new Map(((p.config?.options as PropertyOption[] | undefined) ?? []).map((o) => [o.id, o.value]));
    return ids.map((id) => byId.get(id as string)).filter((v): v is string => typeof v === 'string');
  }

  async setTagNames(filePath: string, tags: readonly string[]): Promise<boolean> {
    const p = this.getTagsProperty();
    if (!p) return false;
    const ids: string[] = [];
    for (const name of normalizeTagNames(tags)) {
      const options = (this.getTagsProperty()?.config?.options as PropertyOption[] | undefined) ?? [];
      const found = options.find((o) => o.value.toLocaleLowerCase() === name.toLocaleLowerCase());
      if (found) ids.push(found.id);
      else {
        const added = await this.addPropertyOption(p.id, name, { kind: 'theme', token: 'gray' });
        if (added) ids.push(added.id);
      }
    }
    return this.setPropertyValue(filePath, getLeafName(filePath), p.id, { selectedOptions: ids });
  }

  async createTagsPropertyFromGlobalTags(displayName = 'Tags'): Promise<PropertyDef | null> {
    return this.getTagsProperty() ?? this.createProperty(displayName, 'tags');
  }
}
