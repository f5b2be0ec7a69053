// The Edit Property flow: one edit state for the whole window, shown in the root popover at a screen
// point. A value state replaces one property's value on every target, one write after another; the
// rollup and relation states show a property's configuration editor; the formula editor is a modal.
import { getPopoverManager, getToastManager, type PopoverManager } from 'ostrelan-ui';
import type { Snippet } from 'svelte';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import type { PropertyValue, WorkspaceValueWriter } from '$features/workspace/model/workspace-repository';
import type { RelationTargetLike } from '$features/workspace/manager/manager-helpers';
import {
  openFormulaEditor as openFormulaEditorModal,
  type FormulaEditorWorkspace,
} from '$features/workspace/formula/editor/open-formula-editor';
import {
  bulkReplaceFailureMessage,
  propertyLabel,
  seedPropertyValue,
  type EditPropertyEntry,
  type EditPropertyValueReader,
} from './edit-property.logic';

/** Screen point where the popover opens. */
export interface EditPropertyAnchor {
  x: number;
  y: number;
}

/** What the flow uses of a pane's workspace manager. */
export interface EditPropertyManager extends EditPropertyValueReader, WorkspaceValueWriter {
  readonly properties: readonly PropertyDef[];
  setFileRelations(filePath: string, filename: string, propertyId: string, targets: readonly RelationTargetLike[]): Promise<boolean>;
  requestSemanticCells?(fileIds: readonly string[], propertyIds: readonly string[], ownerId?: string): Promise<void>;
  releaseSemanticDemand?(ownerId?: string): void;
}

export interface EditPropertyPane {
  readonly id?: string;
  readonly workspace: EditPropertyManager;
}

export interface EditPropertyTarget extends EditPropertyEntry {
  path: string;
  name: string;
}

export type EditPropertySession =
  | {
      kind: 'value';
      generation: number;
      pane: EditPropertyPane;
      property: PropertyDef;
      targets: readonly EditPropertyTarget[];
      seed: PropertyValue | undefined;
      busy: boolean;
    }
  | { kind: 'rollup'; generation: number; workspace: unknown; property: PropertyDef }
  | { kind: 'relation'; generation: number; workspace: unknown; property: PropertyDef };

export type EditPropertyValueSession = Extract<EditPropertySession, { kind: 'value' }>;

export interface EditPropertyFlowDeps {
  popover(): PopoverManager;
  toast(message: string): void;
  openFormula(workspace: FormulaEditorWorkspace, property: PropertyDef): Promise<unknown>;
}

const DEMAND_OWNER = 'edit-property';

const defaultDeps: EditPropertyFlowDeps = {
  popover: () => getPopoverManager(),
  toast: (message) => void getToastManager().error(message),
  openFormula: (workspace, property) => openFormulaEditorModal({ workspace }, property),
};

export class EditPropertyFlow {
  #session: EditPropertySession | null = $state.raw(null);
  #generation = 0;
  #deps: EditPropertyFlowDeps;
  /** The popover content; set by the module that renders it (kept out of here so this stays plain). */
  content: Snippet | undefined = undefined;

  constructor(deps: EditPropertyFlowDeps = defaultDeps) {
    this.#deps = deps;
  }

  /** The current edit state, read by the popover content. */
  get session(): EditPropertySession | null {
    return this.#session;
  }

  #show(session: EditPropertySession, anchor: EditPropertyAnchor, label: string): void {
    const previous = this.#session;
    if (previous?.kind === 'value') this.#release(previous);
    this.#session = session;
    const generation = session.generation;
    this.#deps.popover().open({
      anchor: { top: anchor.y, bottom: anchor.y, left: anchor.x, right: anchor.x, width: 0, height: 0 },
      placement: 'bottom-start',
      offset: 4,
      ariaLabel: label,
      content: this.content,
      onClose: () => {
        if (this.#session?.generation === generation) this.#clear();
      },
    });
  }

  #clear(): void {
    const s = this.#session;
    if (s?.kind === 'value') this.#release(s);
    this.#session = null;
  }

  #release(s: EditPropertyValueSession): void {
    s.pane.workspace.releaseSemanticDemand?.(DEMAND_OWNER);
  }

  openValueEditor(pane: EditPropertyPane, property: PropertyDef, targets: readonly EditPropertyTarget[], anchor: EditPropertyAnchor): void {
    const manager = pane.workspace;
    const session: EditPropertyValueSession = {
      kind: 'value',
      generation: ++this.#generation,
      pane,
      property,
      targets: [...targets],
      seed: seedPropertyValue(manager, targets, property.id, property.type),
      busy: false,
    };
    this.#show(session, anchor, propertyLabel(property));
    // The cells may not be loaded yet (a property no view shows): ask for them and seed again once
    // they are here, unless a write or another edit came first.
    const fileIds = targets.map((t) => manager.fileIdForPath(t.path)).filter((id): id is string => !!id);
    const request = manager.requestSemanticCells?.(fileIds, [property.id], DEMAND_OWNER);
    void request?.then(
      () => {
        const current = this.#session;
        if (current !== session) return;
        this.#session = { ...current, seed: seedPropertyValue(manager, current.targets, property.id, property.type) };
      },
      () => {},
    );
  }

  openRollupEditor(workspace: unknown, property: PropertyDef, anchor: EditPropertyAnchor): void {
    this.#show({ kind: 'rollup', generation: ++this.#generation, workspace, property }, anchor, propertyLabel(property));
  }

  openRelationEditor(workspace: unknown, property: PropertyDef, anchor: EditPropertyAnchor): void {
    this.#show({ kind: 'relation', generation: ++this.#generation, workspace, property }, anchor, propertyLabel(property));
  }

  /** The formula editor modal for the property's current definition; no popover. */
  openFormulaEditor(workspace: FormulaEditorWorkspace, property: PropertyDef): Promise<unknown> {
    const current = (workspace.properties as readonly PropertyDef[]).find((p) => p.id === property.id) ?? property;
    return this.#deps.openFormula(workspace, current);
  }

  close(): void {
    const had = this.#session !== null;
    this.#clear();
    if (had) this.#deps.popover().close();
  }

  /** Replaces the value on every target of the current value state. */
  applyValueReplace(value: PropertyValue): Promise<void> {
    return this.#replace(value, (manager, target, propertyId) => manager.setPropertyValue(target.path, target.name, propertyId, value));
  }

  /** Replaces the relation targets on every target of the current value state. */
  applyRelationsReplace(targets: readonly object[]): Promise<void> {
    const list = [...targets] as RelationTargetLike[];
    return this.#replace(
      { relations: list },
      (manager, target, propertyId) => manager.setFileRelations(target.path, target.name, propertyId, list),
      true,
    );
  }

  async #replace(
    seed: PropertyValue,
    write: (manager: EditPropertyManager, target: EditPropertyTarget, propertyId: string) => Promise<boolean>,
    mergeSeed = false,
  ): Promise<void> {
    const start = this.#session;
    if (start?.kind !== 'value' || start.busy) return;
    const { pane, property, targets } = start;
    const manager = pane.workspace;
    let session: EditPropertyValueSession = { ...start, seed: mergeSeed ? { ...(start.seed ?? {}), ...seed } : seed, busy: true };
    this.#session = session;
    let failures = 0;
    let firstFailedPath: string | null = null;
    for (const target of targets) {
      let ok = false;
      try {
        ok = await write(manager, target, property.id);
      } catch {
        ok = false;
      }
      if (!ok) {
        failures++;
        firstFailedPath ??= target.path;
      }
    }
    if (this.#session === session) {
      session = { ...session, busy: false };
      this.#session = session;
    }
    if (failures > 0) this.#deps.toast(bulkReplaceFailureMessage(propertyLabel(property), failures, firstFailedPath));
    // Show what was really committed; a write that finished after another edit began leaves it alone.
    if (this.#session === session) this.#session = { ...session, seed: seedPropertyValue(manager, targets, property.id, property.type) };
  }
}

/** The window's one flow. */
export const editPropertyFlow = new EditPropertyFlow();
