// Value, note and identity writes of a pane's Workspace Folder model, and the events through which other
// panes' writes reach it.
import { getLeafName, normalizeForCompare } from '$shared/utils/path';
import { type PropertyValue, type WorkspaceCellDelta, type WorkspaceFile } from '../model/workspace-repository';
import { formulaOutputKind, formulaScalarConsumerType, normalizeFormulaFilterGroupConsumers } from './formula-consumers';
import {
  PROP_COLUMN_PREFIX,
  propertyIdOfKey,
  plain,
  dedupeMutations,
  dedupeRelationTargets,
  defaultWorkspaceSchema,
  isTagsProperty,
  sortKeyOf,
  type RelationTargetLike,
} from './manager-helpers';
import {
  WorkspaceManagerCore,
  type PropertyDef,
  type PropertyValueMutation,
  VALUES_CHANGED_EVENT,
  FILE_NOTE_SAVED_EVENT,
} from './manager-core.svelte';

export abstract class WorkspaceManagerValues extends WorkspaceManagerCore {
  // ---- value writes ------------------------------------------------------------------------------

  protected emit(name: string, payload: unknown): void {
    try {
      this.host.events.emit(name, plain(payload));
    } catch (err) {
      console.error(`Could not emit ${name}`, err);
    }
  }

  #broadcastDelta(cell: WorkspaceCellDelta, dependentDeltas: readonly WorkspaceCellDelta[]): void {
    this.emit(VALUES_CHANGED_EVENT, { kind: 'delta', sourcePaneId: this.pane.id, cell, dependentDeltas: [...dependentDeltas] });
  }

  async #memberId(filePath: string, resolve: boolean): Promise<string | null> {
    const id = this.heldRecord?.fileIdForPath(filePath);
    if (id) return id;
    if (!resolve) return null;
    return this.resolveFileId(filePath);
  }

  async setPropertyValue(filePath: string, filename: string, propertyId: string, value: PropertyValue | null): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    try {
      const fileId = await this.#memberId(filePath, true);
      const record = this.heldRecord;
      if (!fileId || !record) return false;
      const started = Date.now();
      const result = await record.setCell(this.client, fileId, { workspacePath: ctx.path, filePath, filename, propertyId, value });
      this.#afterWrite([propertyId], result.cell ? [result.cell] : [], result.dependentDeltas ?? [], started);
      return true;
    } catch (err) {
      console.error('Could not write the property value', err);
      return false;
    }
  }

  async clearPropertyValue(filePath: string, propertyId: string): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    try {
      const fileId = await this.#memberId(filePath, false);
      const record = this.heldRecord;
      if (!fileId || !record) return false;
      const started = Date.now();
      const result = await record.clearCell(this.client, fileId, { workspacePath: ctx.path, filePath, propertyId });
      this.#afterWrite([propertyId], result.cell ? [result.cell] : [], result.dependentDeltas ?? [], started);
      return true;
    } catch (err) {
      console.error('Could not clear the property value', err);
      return false;
    }
  }

  async setPropertyValuesAtomic(filePath: string, filename: string, mutations: readonly PropertyValueMutation[]): Promise<boolean> {
    const ctx = this.context;
    if (!ctx || mutations.length === 0) return false;
    try {
      const fileId = await this.#memberId(filePath, true);
      const record = this.heldRecord;
      if (!fileId || !record) return false;
      const list = dedupeMutations(mutations).map((m) => ({ propertyId: m.propertyId, value: m.value ?? null }));
      const started = Date.now();
      const result = await record.setCells(this.client, fileId, { workspacePath: ctx.path, filePath, filename, mutations: list });
      this.#afterWrite(
        list.map((m) => m.propertyId),
        result.cells ?? [],
        result.dependentDeltas ?? [],
        started,
      );
      return true;
    } catch (err) {
      console.error('Could not write the property values', err);
      return false;
    }
  }

  async setFileRelations(filePath: string, filename: string, propertyId: string, targets: readonly RelationTargetLike[]): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    try {
      const fileId = await this.#memberId(filePath, true);
      const record = this.heldRecord;
      if (!fileId || !record) return false;
      const unique = dedupeRelationTargets(targets);
      const existing = record.value({ fileId, propertyId }) ?? {};
      const started = Date.now();
      const optimistic = { ...existing, relations: unique };
      const result = await record.setRelationCell(this.client, fileId, optimistic, {
        workspacePath: ctx.path,
        filePath,
        filename,
        propertyId,
        targets: unique,
      });
      this.#afterWrite([propertyId], result.cell ? [result.cell] : [], result.dependentDeltas ?? [], started);
      return true;
    } catch (err) {
      console.error('Could not write the relations', err);
      return false;
    }
  }

  #afterWrite(
    propertyIds: readonly string[],
    cells: readonly WorkspaceCellDelta[],
    dependents: readonly WorkspaceCellDelta[],
    started: number,
  ): void {
    if (propertyIds.some((id) => isTagsProperty(this.getProperty(id) ?? { id, type: '' }))) this.host.invalidateTagIndex();
    cells.forEach((cell, i) => this.#broadcastDelta(cell, i === 0 ? dependents : []));
    const last = cells.at(-1);
    this.host.recordPerf?.({
      metric: 'edit-acknowledgement',
      durationMs: Date.now() - started,
      dependentCells: dependents.length,
      mutationVersion: last?.mutationVersion ?? 0,
    });
  }

  /** Refetches a scope of cells for writers that cannot answer exact deltas, and tells the other panes. */
  async requestScopedPropertyValueRefetch(scope: {
    filePaths: readonly string[];
    propertyIds?: readonly string[];
    reason: 'legacy' | 'plugin';
  }): Promise<void> {
    const ctx = this.context;
    if (!ctx || !scope.filePaths || scope.filePaths.length === 0) return;
    let workspaceId = (this.schema?.workspaceId as string | undefined) || this.heldRecord?.workspaceId || '';
    if (!workspaceId) {
      try {
        workspaceId = (await this.client.workspaceId(ctx.path)) ?? '';
      } catch {
        workspaceId = '';
      }
    }
    const event: Record<string, unknown> = {
      kind: 'refetch',
      sourcePaneId: this.pane.id,
      workspaceId,
      workspacePath: ctx.path,
      filePaths: [...new Set(scope.filePaths)],
      reason: scope.reason,
    };
    if (scope.propertyIds && scope.propertyIds.length > 0) event.propertyIds = [...new Set(scope.propertyIds)];
    await this.#refreshScope(event);
    this.emit(VALUES_CHANGED_EVENT, event);
  }

  async #refreshScope(event: Record<string, unknown>): Promise<void> {
    const record = this.heldRecord;
    if (!record) return;
    const ids = new Set<string>();
    for (const p of (event.filePaths as string[] | undefined) ?? []) {
      const id = record.fileIdForPath(p);
      if (id) ids.add(id);
    }
    const members = new Set(this.files.map((f) => f.id));
    for (const id of (event.fileIds as string[] | undefined) ?? []) if (members.has(id)) ids.add(id);
    if (ids.size === 0) return;
    const propertyIds = (event.propertyIds as string[] | undefined) ?? this.properties.map((p) => p.id);
    const fileIds = [...ids];
    this.host.repository.invalidateDerivedForRefetch(record.workspaceId, propertyIds, fileIds);
    const cells = this.cross(fileIds, propertyIds);
    record.invalidateCells(cells);
    this.cellTick++;
    await record.request(cells, 'semantic').catch(() => undefined);
    this.host.recordPerf?.({ metric: 'edit-replay', paths: fileIds.length, reason: String(event.reason ?? '') });
  }

  #eventMatches(workspaceId: unknown, workspacePath: unknown): boolean {
    const ctx = this.context;
    if (!ctx) return false;
    const mine = this.workspaceId;
    if (typeof workspaceId === 'string' && workspaceId && mine) return workspaceId === mine;
    return typeof workspacePath === 'string' && this.samePath(workspacePath, ctx.path);
  }

  protected onValuesChanged(payload: any): void {
    if (!this.context || !payload || payload.sourcePaneId === this.pane.id) return;
    if (payload.kind === 'delta') {
      const deltas: WorkspaceCellDelta[] = [payload.cell, ...(payload.dependentDeltas ?? [])].filter(Boolean);
      if (!deltas.some((d) => this.#eventMatches(d.workspaceId, d.workspacePath))) return;
      this.#applyCanonicalDeltas(deltas);
    } else if (payload.kind === 'refetch') {
      if (!this.#eventMatches(payload.workspaceId, payload.workspacePath)) return;
      void this.#refreshScope(payload);
    }
  }

  #applyCanonicalDeltas(deltas: readonly WorkspaceCellDelta[]): void {
    const record = this.heldRecord;
    if (record) {
      const own = deltas.filter((d) => this.#eventMatches(d.workspaceId, d.workspacePath));
      // The record's notice of the applied cells re-runs their read-outs at the next frame.
      if (own.length > 0) record.applyCanonicalDeltas(own.map((d) => ({ ...d })));
      // A value written elsewhere for a file that has just become a member (a paste, a drop): the
      // catalog is read again so that the file's cells can be found by its path.
      if (own.some((d) => d.fileId && !record.filePathForId(d.fileId))) this.host.repository.refreshCatalog?.(record.workspaceId);
    }
    this.host.repository.invalidateDerivedForDeltas(deltas);
  }

  /** After a schema change: derived cells of the property are refreshed (failures are ignored). */
  async refreshDerivedForProperty(propertyId: string): Promise<void> {
    const ctx = this.context;
    if (!ctx) return;
    try {
      const deltas = await this.client.invalidateDerivedForProperty<WorkspaceCellDelta[]>(ctx.path, propertyId);
      if (Array.isArray(deltas) && deltas.length > 0) {
        this.#applyCanonicalDeltas(deltas);
        this.#broadcastDelta(deltas[0], deltas.slice(1));
      }
    } catch {
      // The schema change has committed; derived values repair themselves on the next fetch.
    }
    const id = this.workspaceId;
    if (id) this.host.repository.invalidateDerivedForPropertyChange(id, propertyId);
  }

  // ---- member identity ---------------------------------------------------------------------------

  async resolveFileId(filePath: string): Promise<string | null> {
    const norm = normalizeForCompare(filePath);
    const member = this.files.find((f) => normalizeForCompare(f.path) === norm);
    if (member) return member.id;
    const id = this.heldRecord?.fileIdForPath(filePath);
    if (id) return id;
    const leaf = getLeafName(filePath);
    if (!leaf) return null;
    return this.addMemberToWorkspace(filePath, leaf);
  }

  async addMemberToWorkspace(filePath: string, filename: string): Promise<string | null> {
    const ctx = this.context;
    if (!ctx) return null;
    try {
      const added = await this.client.addFile<{ id?: string } | string | null>({ workspacePath: ctx.path, filePath, filename });
      const files = await this.client.files<WorkspaceFile[]>(ctx.path);
      if (Array.isArray(files)) {
        if (this.context === ctx || this.samePath(this.context?.path, ctx.path)) this.setContext(ctx.path, { files });
        this.heldRecord?.updateFiles(files);
        this.recordTick++;
      }
      const addedId = typeof added === 'string' ? added : added?.id;
      return (
        this.heldRecord?.fileIdForPath(filePath) ??
        addedId ??
        (Array.isArray(files) ? files.find((f) => this.samePath(f.path, filePath))?.id : undefined) ??
        null
      );
    } catch (err) {
      console.error(`Could not add ${filePath} to the Workspace Folder`, err);
      return null;
    }
  }

  // ---- notes -------------------------------------------------------------------------------------

  async getFileNote(filePath: string): Promise<string | null> {
    const ctx = this.context;
    if (!ctx) return null;
    try {
      const note = await this.client.note<string | { content?: string } | null>(ctx.path, filePath);
      if (typeof note === 'string') return note;
      return typeof note?.content === 'string' ? note.content : null;
    } catch {
      return null;
    }
  }

  async setFileNote(filePath: string, content: string): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    try {
      await this.client.setNote(ctx.path, filePath, content);
    } catch (err) {
      console.error('Could not save the note', err);
      return false;
    }
    this.emit(FILE_NOTE_SAVED_EVENT, { path: filePath, workspacePath: ctx.path, hasNote: content.trim() !== '' });
    return true;
  }

  hasFileNote(filePath: string): boolean {
    return this.notedPaths.has(normalizeForCompare(filePath));
  }

  protected onFileNoteSaved(payload: any): void {
    const ctx = this.context;
    if (!ctx || !payload || typeof payload.path !== 'string' || typeof payload.workspacePath !== 'string') return;
    if (normalizeForCompare(payload.workspacePath) !== normalizeForCompare(ctx.path)) return;
    const next = new Set(this.notedPaths);
    const key = normalizeForCompare(payload.path);
    if (payload.hasNote) next.add(key);
    else next.delete(key);
    this.notedPaths = next;
  }

  // ---- schema events -----------------------------------------------------------------------------

  protected onPageConfigChanged(payload: any): void {
    const ctx = this.context;
    if (!ctx || !payload || !this.samePath(payload.workspacePath, ctx.path)) return;
    const schema = this.schema ?? defaultWorkspaceSchema();
    this.setSchema({ ...schema, page: payload.page });
  }

  protected onPropertiesChanged(payload: any): void {
    const record = this.heldRecord;
    if (!record || !payload || payload.sourcePaneId === this.pane.id) return;
    if (!Array.isArray(payload.workspaceIds) || !payload.workspaceIds.includes(record.workspaceId)) return;
    void (async () => {
      try {
        await this.host.repository.refresh(record);
        if (record !== this.heldRecord) return;
        this.setProperties(record.snapshot.properties as PropertyDef[]);
        this.pane.columns?.syncPropertyColumns?.();
      } catch (err) {
        console.error('Failed to refresh Relation Property changes', err);
      }
    })();
  }

  protected onFormulaOutputTypesChanged(payload: any): void {
    if (!payload || !this.context || !this.#eventMatches(payload.workspaceId, payload.workspacePath)) return;
    const ids = new Set<string>(Array.isArray(payload.propertyIds) ? payload.propertyIds : []);
    const pane = this.pane;
    const run = <T>(fn: () => T) => (pane.runWithoutDirectorySave ? pane.runWithoutDirectorySave(fn) : fn());
    run(() => {
      if (Array.isArray(payload.savedViews)) pane.applyFormulaRetypedSavedViews?.(payload.savedViews);
      const view = pane.view;
      const scalar = (id: string) => formulaScalarConsumerType(this.getProperty(id)) !== undefined;
      const kindOf = (id: string) => formulaOutputKind(this.getProperty(id));
      if (view?.sort?.criteria) {
        const kept = view.sort.criteria.filter((c) => {
          const id = propertyIdOfKey(sortKeyOf(c));
          return !id || !ids.has(id) || scalar(id);
        });
        if (kept.length !== view.sort.criteria.length) view.sort.criteria = kept;
      }
      if (view?.filter && view.filter.filterGroup !== undefined) {
        const next = normalizeFormulaFilterGroupConsumers(view.filter.filterGroup, this.properties, [...ids]);
        if (next !== view.filter.filterGroup) view.filter.filterGroup = next;
      }
      const groupBy = propertyIdOfKey(view?.group?.groupBy);
      if (view?.group && groupBy && ids.has(groupBy) && !scalar(groupBy)) view.group.groupBy = null;
      const source = propertyIdOfKey(view?.calendarDateSource);
      if (view && source && ids.has(source) && !['date', 'date-range'].includes(kindOf(source) ?? '')) view.calendarDateSource = 'modified';
      for (const id of ids) pane.columns?.setColumnCalculation?.(`${PROP_COLUMN_PREFIX}${id}`, 'none');
    });
    pane.requestActiveViewSemanticDemand?.();
  }
}
