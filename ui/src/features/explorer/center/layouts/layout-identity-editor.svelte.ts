// The in-menu identity editor of one Layout: the stored name, icon and colour overlaid by pending
// edits, saved one after another through the layout manager.
import { sameCustomColor, type CustomColor } from '$shared/color/custom-color';
import type { Layout, LayoutIdentityPatch } from './layout-manager.svelte';

export interface LayoutIdentityTarget {
  get(id: string): Layout | undefined;
  updateIdentity(id: string, patch: LayoutIdentityPatch): Promise<boolean>;
}

type Field = 'name' | 'icon' | 'color';

export class LayoutIdentityEditorModel {
  readonly #layouts: LayoutIdentityTarget;
  readonly #id: string;
  pendingName = $state<string | undefined>(undefined);
  pendingIcon = $state<{ value: string | null } | undefined>(undefined);
  pendingColor = $state<{ value: CustomColor | null } | undefined>(undefined);
  error = $state('');
  #revision: Record<Field, number> = { name: 0, icon: 0, color: 0 };
  #queue: Promise<void> = Promise.resolve();

  constructor(layouts: LayoutIdentityTarget, layoutId: string) {
    this.#layouts = layouts;
    this.#id = layoutId;
  }

  get layout(): Layout | undefined {
    return this.#layouts.get(this.#id);
  }
  get name(): string {
    return this.pendingName ?? this.layout?.name ?? '';
  }
  get icon(): string | null {
    return this.pendingIcon ? this.pendingIcon.value : (this.layout?.icon ?? null);
  }
  get color(): CustomColor | null {
    return this.pendingColor ? this.pendingColor.value : (this.layout?.color ?? null);
  }

  input(value: string): void {
    this.#revision.name++;
    this.pendingName = value;
    this.error = '';
  }

  /** Leaving the name field saves a changed, non-empty name. */
  commitName(): Promise<void> {
    if (this.pendingName === undefined) return this.#queue;
    const trimmed = this.pendingName.trim();
    if (!trimmed) {
      this.pendingName = undefined;
      this.error = 'Layout name is required';
      return this.#queue;
    }
    if (trimmed === this.layout?.name) {
      this.pendingName = undefined;
      return this.#queue;
    }
    return this.#save('name', { name: trimmed }, () => (this.pendingName = undefined));
  }

  cancelName(): void {
    this.#revision.name++;
    this.pendingName = undefined;
    this.error = '';
  }

  changeIcon(icon: string | null): Promise<void> {
    if (icon === this.icon) return this.#queue;
    this.#revision.icon++;
    this.pendingIcon = { value: icon };
    return this.#save('icon', { icon: icon ?? '' }, () => (this.pendingIcon = undefined));
  }

  changeColor(color: CustomColor | null): Promise<void> {
    if (sameCustomColor(color, this.color)) return this.#queue;
    this.#revision.color++;
    this.pendingColor = { value: color };
    return this.#save('color', { color }, () => (this.pendingColor = undefined));
  }

  #save(field: Field, patch: LayoutIdentityPatch, drop: () => void): Promise<void> {
    const revision = this.#revision[field];
    this.#queue = this.#queue.then(async () => {
      try {
        const ok = await this.#layouts.updateIdentity(this.#id, patch);
        this.error = ok ? '' : 'Layout is no longer available';
      } catch (err) {
        this.error = (err instanceof Error ? err.message : typeof err === 'string' ? err : '') || 'Could not save Layout';
      }
      if (this.#revision[field] === revision) drop();
    });
    return this.#queue;
  }
}
