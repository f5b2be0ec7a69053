// The in-menu editor of a property's name and icon: the stored identity overlaid by pending edits,
// saved through the workspace manager one after another.
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import { propertyLabel } from '$features/workspace/ui/edit-property/edit-property.logic';

export interface PropertyIdentityManager {
  readonly properties: readonly PropertyDef[];
  updateProperty(propertyId: string, patch: { displayName?: string; icon?: string | null }): Promise<boolean>;
}

export const PROPERTY_NAME_REQUIRED = 'Property name is required';
export const PROPERTY_SAVE_FAILED = 'Could not save property';

export class PropertyIdentityEditorModel {
  readonly #manager: PropertyIdentityManager;
  readonly #fallback: PropertyDef;
  pendingName = $state<string | undefined>(undefined);
  pendingIcon = $state<{ value: string | null } | undefined>(undefined);
  error = $state('');
  #nameRevision = 0;
  #iconRevision = 0;
  #queue: Promise<void> = Promise.resolve();

  constructor(manager: PropertyIdentityManager, property: PropertyDef) {
    this.#manager = manager;
    this.#fallback = property;
  }

  /** The manager's definition, else the one the menu was built with (a property deleted meanwhile). */
  get property(): PropertyDef {
    return this.#manager.properties.find((p) => p.id === this.#fallback.id) ?? this.#fallback;
  }
  get name(): string {
    return this.pendingName ?? propertyLabel(this.property);
  }
  get icon(): string | null {
    return this.pendingIcon ? this.pendingIcon.value : (this.property.icon ?? null);
  }

  input(value: string): void {
    this.#nameRevision++;
    this.pendingName = value;
    this.error = '';
  }

  /** Leaving the field saves a changed, non-empty name. */
  commitName(): Promise<void> {
    if (this.pendingName === undefined) return this.#queue;
    const trimmed = this.pendingName.trim();
    if (!trimmed) {
      this.pendingName = undefined;
      this.error = PROPERTY_NAME_REQUIRED;
      return this.#queue;
    }
    if (trimmed === propertyLabel(this.property)) {
      this.pendingName = undefined;
      return this.#queue;
    }
    const revision = this.#nameRevision;
    return this.#save({ displayName: trimmed }, () => {
      if (this.#nameRevision === revision) this.pendingName = undefined;
    });
  }

  cancelName(): void {
    this.#nameRevision++;
    this.pendingName = undefined;
    this.error = '';
  }

  changeIcon(icon: string | null): Promise<void> {
    if (icon === this.icon) return this.#queue;
    this.#iconRevision++;
    const revision = this.#iconRevision;
    this.pendingIcon = { value: icon };
    return this.#save({ icon }, () => {
      if (this.#iconRevision === revision) this.pendingIcon = undefined;
    });
  }

  #save(patch: { displayName?: string; icon?: string | null }, done: () => void): Promise<void> {
    const id = this.#fallback.id;
    this.#queue = this.#queue.then(async () => {
      let ok = false;
      try {
        ok = await this.#manager.updateProperty(id, patch);
      } catch {
        ok = false;
      }
      this.error = ok ? '' : PROPERTY_SAVE_FAILED;
      done();
    });
    return this.#queue;
  }
}
