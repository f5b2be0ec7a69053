// Property and option operations of a pane's Workspace Folder model: creation, renames, retyping,
// deletion, relations, formulas and the options of select-like properties.
import { type PropertyOption } from '../global-tags/global-properties';
import { copyDatePropertyValuesToCalendar } from '../calendar/calendar-copy';
import { formulaOutputKind, normalizeFormulaSavedViewsConsumers } from './formula-consumers';
import { PROP_COLUMN_PREFIX, propertyIdOfKey, uuid, failureMessage, isTagsProperty, type SavedViewLike } from './manager-helpers';
import {
  type PropertyDef,
  type RelationPropertyCreation,
  PROPERTIES_CHANGED_EVENT,
  FORMULA_OUTPUT_TYPES_CHANGED_EVENT,
} from './manager-core.svelte';
import { WorkspaceManagerValues } from './manager-values.svelte';

export abstract class WorkspaceManagerProperties extends WorkspaceManagerValues {
  // ---- property operations -----------------------------------------------------------------------

  #fail(message: string, toast: boolean): void {
    this.propertyMutationError = message;
    if (toast) this.host.toastError(message);
  }

  #revealColumn(id: string, save: boolean): void {
    const pane = this.pane;
    const reveal = () => {
      pane.columns?.syncPropertyColumns?.();
      pane.columns?.setColumnVisible?.(`${PROP_COLUMN_PREFIX}${id}`, true);
    };
    if (save || !pane.runWithoutDirectorySave) reveal();
    else pane.runWithoutDirectorySave(reveal);
  }

  #syncColumnsWithoutSave(): void {
    const pane = this.pane;
    const sync = () => pane.columns?.syncPropertyColumns?.();
    if (pane.runWithoutDirectorySave) pane.runWithoutDirectorySave(sync);
    else sync();
  }

  #patchProperty(id: string, patch: (p: PropertyDef) => PropertyDef): void {
    this.setProperties(this.properties.map((p) => (p.id === id ? patch(p) : p)));
  }

  async createProperty(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<PropertyDef | null> {
    this.propertyMutationError = null;
    const ctx = this.context;
    if (!ctx) {
      this.#fail('Open a Workspace Folder before adding a property.', true);
      return null;
    }
    const singletons: Record<string, string> = { tags: 'Tags', rating: 'Rating', calendar: 'Calendar' };
    if (singletons[propertyType] && this.properties.some((p) => p.type === propertyType || p.id === propertyType)) {
      this.#fail(`This Workspace Folder already has a ${singletons[propertyType]} property.`, true);
      return null;
    }
    const id = singletons[propertyType] ? propertyType : (this.host.newId?.() ?? uuid());
    let finalConfig: Record<string, unknown> | null = config ?? null;
    if (propertyType === 'tags')
      finalConfig = { ...(config ?? {}), options: [...(this.host.globalTags()?.tags ?? [])].map((o) => ({ ...o })) };
    const optimistic: PropertyDef = {
      id,
      name: id,
      displayName,
      type: propertyType,
      sortOrder: this.properties.length,
      ...(finalConfig ? { config: finalConfig } : {}),
    } as PropertyDef;
    this.setProperties([...this.properties, optimistic]);
    this.#revealColumn(id, false);
    try {
      const created = await this.client.createProperty<PropertyDef>({
        workspacePath: ctx.path,
        propertyId: id,
        name: id,
        displayName,
        propertyType,
        config: finalConfig,
      });
      const def = created && typeof created === 'object' && created.id ? created : optimistic;
      if (this.context && this.samePath(this.context.path, ctx.path)) this.createdProperties.set(def.id, { def, seq: ++this.creationSeq });
      const list = this.properties;
      this.setProperties(list.some((p) => p.id === id) ? list.map((p) => (p.id === id ? def : p)) : [...list, def]);
      this.pane.persistColumnLayout?.();
      if (propertyType === 'tags' || propertyType === 'multi-select') this.host.invalidateTagIndex();
      // The new column was shown before the folder had the property: a Formula or Rollup cell read in
      // between was answered without its definition (no result) and is read again now.
      const record = this.heldRecord;
      if ((propertyType === 'formula' || propertyType === 'rollup') && record && this.samePath(record.rootPath, ctx.path))
        record.refreshHydratedProperties([def.id]);
      return this.getProperty(def.id) ?? def;
    } catch (err) {
      this.setProperties(this.properties.filter((p) => p.id !== id));
      this.#syncColumnsWithoutSave();
      this.#fail(failureMessage(err, 'Could not create the property.'), true);
      return null;
    }
  }

  /** Copies a Date property's values into the Calendar property (civil dates stay days); answers the count. */
  async copyDatePropertyValuesToCalendar(sourcePropertyId: string, calendarPropertyId: string): Promise<number> {
    try {
      return await copyDatePropertyValuesToCalendar(this, sourcePropertyId, calendarPropertyId);
    } catch (err) {
      console.error('Could not copy the Date values into the Calendar', err);
      return 0;
    }
  }

  async createRelationProperty(creation: RelationPropertyCreation): Promise<PropertyDef | null> {
    this.propertyMutationError = null;
    const ctx = this.context;
    if (!ctx) {
      this.#fail('Open a Workspace Folder before adding a Relation Property.', true);
      return null;
    }
    try {
      const answer = await this.client.createRelationProperty<{ property: PropertyDef; counterpartWorkspaceId?: string | null }>({
        workspacePath: ctx.path,
        targetWorkspacePath: creation.targetWorkspacePath,
        displayName: creation.displayName,
        counterpartDisplayName: creation.counterpartDisplayName ?? null,
        direction: creation.direction,
      });
      const property = answer.property;
      this.setProperties([...this.properties.filter((p) => p.id !== property.id), property]);
      this.#revealColumn(property.id, true);
      if (answer.counterpartWorkspaceId) {
        const ids = [this.workspaceId, answer.counterpartWorkspaceId].filter((x): x is string => !!x);
        this.emit(PROPERTIES_CHANGED_EVENT, { workspaceIds: ids, sourcePaneId: this.pane.id });
      }
      return property;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not create the Relation Property.'), true);
      return null;
    }
  }

  async convertRelationToTwoWay(propertyId: string, counterpartDisplayName: string): Promise<boolean> {
    this.propertyMutationError = null;
    const ctx = this.context;
    if (!ctx) return false;
    try {
      const answer = await this.client.convertRelationToTwoWay<{ property?: PropertyDef; affectedWorkspaceIds?: string[] }>({
        workspacePath: ctx.path,
        propertyId,
        counterpartDisplayName,
      });
      if (answer?.property) this.#patchProperty(propertyId, () => answer.property!);
      this.emit(PROPERTIES_CHANGED_EVENT, { workspaceIds: answer?.affectedWorkspaceIds ?? [], sourcePaneId: this.pane.id });
      return true;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not convert the Relation Property.'), false);
      return false;
    }
  }

  async changeTwoWayRelation(propertyId: string, keep: 'this' | 'counterpart' | 'none'): Promise<boolean> {
    this.propertyMutationError = null;
    const ctx = this.context;
    if (!ctx) return false;
    try {
      const answer = await this.client.changeTwoWayRelation<{ property?: PropertyDef; affectedWorkspaceIds?: string[] }>({
        workspacePath: ctx.path,
        propertyId,
        keep,
      });
      if (keep === 'this' && answer?.property) this.#patchProperty(propertyId, () => answer.property!);
      else this.setProperties(this.properties.filter((p) => p.id !== propertyId));
      this.pane.columns?.syncPropertyColumns?.();
      this.emit(PROPERTIES_CHANGED_EVENT, { workspaceIds: answer?.affectedWorkspaceIds ?? [], sourcePaneId: this.pane.id });
      return true;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not update the Two-way Relation.'), false);
      return false;
    }
  }

  async updateProperty(
    propertyId: string,
    patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null },
  ): Promise<boolean> {
    this.propertyMutationError = null;
    const ctx = this.context;
    if (!ctx) {
      this.#fail('Open a Workspace Folder before updating a property.', false);
      return false;
    }
    const has = (k: string) => Object.prototype.hasOwnProperty.call(patch, k) && (patch as Record<string, unknown>)[k] !== undefined;
    if (!has('displayName') && !has('icon') && !has('config')) return true;
    const applyIdentity = (p: PropertyDef): PropertyDef => {
      const next: PropertyDef = { ...p };
      if (has('displayName')) next.displayName = patch.displayName;
      if (has('icon')) {
        if (patch.icon === null) delete next.icon;
        else next.icon = patch.icon;
      }
      return next;
    };
    const current = this.getProperty(propertyId);
    try {
      if (current?.type === 'formula' && patch.config && (patch.config as { formula?: unknown }).formula) {
        return await this.#updateFormula(ctx.path, current, patch, has, applyIdentity);
      }
      const args: Record<string, unknown> = { workspacePath: ctx.path, propertyId };
      if (has('displayName')) args.displayName = patch.displayName;
      if (has('icon')) args.icon = patch.icon;
      if (has('config')) args.config = patch.config;
      await this.client.updateProperty(args);
      this.#patchProperty(propertyId, (p) => {
        const next = applyIdentity(p);
        if (has('config')) next.config = patch.config as PropertyDef['config'];
        return next;
      });
      this.pane.columns?.syncPropertyColumns?.();
      if (has('config')) await this.refreshDerivedForProperty(propertyId);
      return true;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not update the property.'), false);
      return false;
    }
  }

  async #updateFormula(
    workspacePath: string,
    current: PropertyDef,
    patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null },
    has: (k: string) => boolean,
    applyIdentity: (p: PropertyDef) => PropertyDef,
  ): Promise<boolean> {
    const config = patch.config as Record<string, unknown>;
    // The planner's code loads with the first edit (a failed load fails the edit like a failed save).
    if (this.host.planFormulaRetype) await this.host.formulaRetypeReady?.();
    const plan = this.host.planFormulaRetype
      ? this.host.planFormulaRetype(this.properties, current.id, config)
      : { ok: true as const, updates: [{ propertyId: current.id, config }] };
    if (!plan.ok) {
      const first = plan.diagnostics[0];
      const message = typeof first === 'string' ? first : first?.message;
      this.#fail(message || 'The Formula output type is incompatible with a dependent Formula.', false);
      return false;
    }
    const configs: Record<string, Record<string, unknown>> = {};
    for (const u of plan.updates) configs[u.propertyId] = u.config;
    const args: Record<string, unknown> = { workspacePath, propertyId: current.id, formulaConfigs: configs };
    if (has('displayName')) args.displayName = patch.displayName;
    if (has('icon')) args.icon = patch.icon;
    const answer = await this.client.updateFormulaProperty<{ semanticChanged?: boolean }>(args);
    const retyped = Object.keys(configs).filter(
      (id) => formulaOutputKind(this.getProperty(id)) !== formulaOutputKind({ id, type: 'formula', config: configs[id] }),
    );
    this.setProperties(
      this.properties.map((p) => {
        let next = p.id === current.id ? applyIdentity(p) : p;
        if (configs[p.id]) next = { ...next, config: configs[p.id] as PropertyDef['config'] };
        return next;
      }),
    );
    this.pane.columns?.syncPropertyColumns?.();
    if (retyped.length > 0) {
      const before = this.savedViews as SavedViewLike[];
      const views = normalizeFormulaSavedViewsConsumers(before, this.properties, retyped);
      const schema = this.schema;
      if (schema) this.setSchema({ ...schema, savedViews: views });
      views.forEach((v, i) => {
        if (v !== before[i])
          void this.host.saveSavedView?.(workspacePath, v)?.catch((err) => console.error('Formula saved-view normalization', err));
      });
      this.emit(FORMULA_OUTPUT_TYPES_CHANGED_EVENT, {
        ...(this.workspaceId ? { workspaceId: this.workspaceId } : {}),
        workspacePath,
        propertyIds: retyped,
        savedViews: views,
        sourcePaneId: this.pane.id,
      });
    }
    if (answer?.semanticChanged) await this.refreshDerivedForProperty(current.id);
    return true;
  }

  async deleteProperty(propertyId: string): Promise<boolean> {
    this.propertyMutationError = null;
    const ctx = this.context;
    if (!ctx) return false;
    const property = this.getProperty(propertyId);
    try {
      await this.client.deleteProperty(ctx.path, propertyId);
    } catch (err) {
      console.error('Could not delete the property', err);
      return false;
    }
    this.createdProperties.delete(propertyId);
    await this.refreshDerivedForProperty(propertyId);
    this.#invalidatePropertyCells(propertyId);
    this.setProperties(this.properties.filter((p) => p.id !== propertyId));
    if (property?.type === 'calendar') this.#moveCalendarConsumers(propertyId);
    this.pane.columns?.syncPropertyColumns?.();
    if (property && (property.type === 'tags' || property.type === 'multi-select')) this.host.invalidateTagIndex();
    return true;
  }

  #moveCalendarConsumers(propertyId: string): void {
    const ctx = this.context;
    const schema = this.schema;
    if (!ctx || !schema) return;
    const changed: SavedViewLike[] = [];
    const views = (schema.savedViews ?? []).map((v) => {
      if (v.calendarDateSource !== propertyId) return v;
      const next = { ...v, calendarDateSource: 'modified' };
      changed.push(next);
      return next;
    });
    if (changed.length > 0) {
      this.setSchema({ ...schema, savedViews: views });
      for (const v of changed)
        void this.host.saveSavedView?.(ctx.path, v)?.catch((err) => console.error('Calendar saved-view fallback', err));
    }
    if (this.pane.view && propertyIdOfKey(this.pane.view.calendarDateSource) === propertyId) {
      this.pane.view.calendarDateSource = 'modified';
      (this.pane.persistCalendarAutoSave ?? this.pane.saveAutoToActiveView)?.call(this.pane);
    }
  }

  async reorderProperties(propertyIds: readonly string[]): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    try {
      await this.client.reorderProperties(ctx.path, [...propertyIds]);
    } catch {
      return false;
    }
    const byId = new Map(this.properties.map((p) => [p.id, p]));
    const next: PropertyDef[] = [];
    for (const id of propertyIds) {
      const p = byId.get(id);
      if (p) next.push({ ...p, sortOrder: next.length });
    }
    this.setProperties(next);
    this.pane.columns?.syncPropertyColumns?.();
    return true;
  }

  // ---- option operations -------------------------------------------------------------------------

  #optionOwner(optionId: string): { property: PropertyDef; option: PropertyOption } | null {
    for (const property of this.properties) {
      const option = ((property.config?.options as PropertyOption[] | undefined) ?? []).find((o) => o.id === optionId);
      if (option) return { property, option };
    }
    return null;
  }

  async addPropertyOption(
    propertyId: string,
    value: string,
    color?: unknown,
    optionId?: string,
    icon?: string | null,
  ): Promise<PropertyOption | null> {
    const ctx = this.context;
    if (!ctx) return null;
    if (propertyId === 'tags') {
      const tags = this.host.globalTags();
      const option = await tags?.upsertOption({
        id: optionId ?? this.host.newId?.() ?? uuid(),
        value,
        color: (color ?? null) as never,
        icon: icon ?? null,
      });
      if (!option) return null;
      this.setProperties(this.properties);
      this.host.invalidateTagIndex();
      return option;
    }
    try {
      const option = await this.client.addOption<PropertyOption>({
        workspacePath: ctx.path,
        propertyId,
        value,
        color: color ?? null,
        optionId: optionId ?? null,
        icon: icon ?? null,
      });
      this.#patchProperty(propertyId, (p) => ({
        ...p,
        config: { ...(p.config ?? {}), options: [...((p.config?.options as PropertyOption[] | undefined) ?? []), option] },
      }));
      if (isTagsProperty(this.getProperty(propertyId))) this.host.invalidateTagIndex();
      await this.refreshDerivedForProperty(propertyId);
      return option;
    } catch {
      return null;
    }
  }

  async updatePropertyOption(optionId: string, value: string, color?: unknown, icon?: string | null): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    const owner = this.#optionOwner(optionId);
    if (!owner) return false;
    const sentColor = color ?? owner.option.color ?? null;
    const sentIcon = icon === undefined ? (owner.option.icon ?? null) : icon;
    if (isTagsProperty(owner.property)) {
      const updated = await this.host.globalTags()?.upsertOption({ id: optionId, value, color: sentColor as never, icon: sentIcon });
      if (!updated) return false;
      this.setProperties(this.properties);
      this.host.invalidateTagIndex();
      await this.refreshDerivedForProperty(owner.property.id);
      return true;
    }
    try {
      await this.client.updateOption({ workspacePath: ctx.path, optionId, value, color: sentColor, icon: sentIcon ?? null });
    } catch {
      return false;
    }
    this.setProperties(
      this.properties.map((p) => {
        const options = p.config?.options as PropertyOption[] | undefined;
        if (!options?.some((o) => o.id === optionId)) return p;
        return {
          ...p,
          config: {
            ...p.config,
            options: options.map((o) => (o.id === optionId ? { ...o, value, color: sentColor as never, icon: sentIcon } : o)),
          },
        };
      }),
    );
    await this.refreshDerivedForProperty(owner.property.id);
    return true;
  }

  #invalidatePropertyCells(propertyId: string): void {
    const record = this.heldRecord;
    if (!record) return;
    record.invalidateCells(record.files.map((f) => ({ fileId: f.id, propertyId })));
    this.cellTick++;
  }

  async deletePropertyOption(optionId: string): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    const owner = this.#optionOwner(optionId);
    if (!owner) return false;
    if (isTagsProperty(owner.property)) {
      const ok = (await this.host.globalTags()?.retireTag(optionId)) === true;
      if (!ok) return false;
      this.setProperties(this.properties);
      this.#invalidatePropertyCells(owner.property.id);
      this.host.invalidateTagIndex();
      await this.refreshDerivedForProperty(owner.property.id);
      return true;
    }
    try {
      await this.client.deleteOption(ctx.path, optionId);
    } catch {
      return false;
    }
    this.#patchProperty(owner.property.id, (p) => ({
      ...p,
      config: { ...p.config, options: ((p.config?.options as PropertyOption[]) ?? []).filter((o) => o.id !== optionId) },
    }));
    this.#invalidatePropertyCells(owner.property.id);
    await this.refreshDerivedForProperty(owner.property.id);
    return true;
  }

  async reorderPropertyOptions(propertyId: string, optionIds: readonly string[]): Promise<boolean> {
    const ctx = this.context;
    if (!ctx) return false;
    try {
      await this.client.reorderOptions(ctx.path, propertyId, [...optionIds]);
    } catch {
      return false;
    }
    this.#patchProperty(propertyId, (p) => {
      const byId = new Map(((p.config?.options as PropertyOption[] | undefined) ?? []).map((o) => [o.id, o]));
      const options: PropertyOption[] = [];
      for (const id of optionIds) {
        const o = byId.get(id);
        if (o) options.push({ ...o, sortOrder: options.length });
      }
      return { ...p, config: { ...p.config, options } };
    });
    await this.refreshDerivedForProperty(propertyId);
    return true;
  }
}
