// Owner-scoped presentation demand of single-file surfaces (an editor, a preview): while mounted, the
// element asks for exactly its file's listed cells; removed, it asks for nothing under the same owner.
import type { WorkspaceCellRef, WorkspaceCellDemand } from './workspace-repository';

let nextOwnerNumber = 1;

/** The prefix, a colon and a number that counts up from 1 for the whole interface. */
export function createWorkspacePresentationOwnerId(prefix: string): string {
  return `${prefix}:${nextOwnerNumber++}`;
}

/** What the demand needs of a pane's workspace manager. */
export interface PresentationDemandManager {
  readonly isWorkspaceFolder: boolean;
  fileIdForPath(path: string): string | undefined;
  replaceDemand(owner: string, cells: WorkspaceCellRef[], demand: WorkspaceCellDemand): unknown;
}

export interface PresentationDemandParams {
  manager: PresentationDemandManager | null | undefined;
  owner: string;
  filePath: string;
  propertyIds: readonly string[];
}

/** An action (`use:workspacePresentationDemand={…}`): demands the cells while the element is mounted. */
export function workspacePresentationDemand(_node: Element, params: PresentationDemandParams) {
  let current = params;
  let active: PresentationDemandParams | null = null;
  const apply = (p: PresentationDemandParams) => {
    const fileId = p.manager?.isWorkspaceFolder ? p.manager.fileIdForPath(p.filePath) : undefined;
    if (active && (active.manager !== p.manager || active.owner !== p.owner)) {
      active.manager?.replaceDemand(active.owner, [], 'presentation');
      active = null;
    }
    if (!p.manager || !fileId || p.propertyIds.length === 0) {
      if (active) active.manager?.replaceDemand(active.owner, [], 'presentation');
      active = null;
      return;
    }
    p.manager.replaceDemand(
      p.owner,
      p.propertyIds.map((propertyId) => ({ fileId, propertyId })),
      'presentation',
    );
    active = p;
  };
  apply(current);
  return {
    update(next: PresentationDemandParams) {
      current = next;
      apply(current);
    },
    destroy() {
      if (active) active.manager?.replaceDemand(active.owner, [], 'presentation');
      active = null;
    },
  };
}

/** What a list view's viewport demand needs of a pane's workspace manager. */
export interface ViewportDemandManager {
  fileIdForPath(path: string): string | null | undefined;
  requestPresentationCells(visibleFileIds: string[], overscanFileIds: string[], propertyIds: string[]): unknown;
}

export interface ViewportDemandInput {
  manager: ViewportDemandManager | null | undefined;
  visiblePaths: readonly string[];
  overscanPaths: readonly string[];
  propertyIds: readonly string[];
}

/** The newest viewport demand attached to each manager (its pane's "presentation" and "overscan" owners). */
const viewportAttachments = new WeakMap<ViewportDemandManager, ViewportPresentationDemand>();

/**
 * The presentation demand of a list view's rows: the entries in the viewport at "presentation", the
 * drawn rows around it at "overscan", each crossed with the visible property columns. Updates are sent
 * at most once per frame and only when the cell set changed; releasing sends empty sets in a microtask
 * unless a newer view has taken over the same manager meanwhile.
 */
export class ViewportPresentationDemand {
  readonly #schedule: (flush: () => void) => void;
  #pending: ViewportDemandInput | null = null;
  #scheduled = false;
  #manager: ViewportDemandManager | null = null;
  #sentKey = '';
  #released = false;

  constructor(
    schedule: (flush: () => void) => void = (flush) =>
      typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => flush()) : queueMicrotask(flush),
  ) {
    this.#schedule = schedule;
  }

  update(input: ViewportDemandInput): void {
    if (this.#released) return;
    this.#pending = input;
    if (this.#scheduled) return;
    this.#scheduled = true;
    this.#schedule(() => {
      this.#scheduled = false;
      this.flush();
    });
  }

  /** Sends the latest update now. */
  flush(): void {
    const input = this.#pending;
    this.#pending = null;
    if (!input || this.#released) return;
    const manager = input.manager ?? null;
    if (this.#manager && this.#manager !== manager && viewportAttachments.get(this.#manager) === this) {
      viewportAttachments.delete(this.#manager);
      this.#clear(this.#manager);
    }
    this.#manager = manager;
    if (!manager) return;
    viewportAttachments.set(manager, this);
    const visible = new Set<string>();
    const overscan = new Set<string>();
    if (input.propertyIds.length > 0) {
      for (const path of input.visiblePaths) {
        const id = manager.fileIdForPath(path);
        if (id) visible.add(id);
      }
      for (const path of input.overscanPaths) {
        const id = manager.fileIdForPath(path);
        if (id && !visible.has(id)) overscan.add(id);
      }
    }
    const propertyIds = visible.size + overscan.size > 0 ? [...new Set(input.propertyIds)] : [];
    const key = `${[...visible].join('\0')}\u0001${[...overscan].join('\0')}\u0001${propertyIds.join('\0')}`;
    if (key === this.#sentKey) return;
    this.#sentKey = key;
    manager.requestPresentationCells([...visible], [...overscan], propertyIds);
  }

  #clear(manager: ViewportDemandManager): void {
    if (this.#sentKey !== '' && this.#sentKey !== '\u0001\u0001') manager.requestPresentationCells([], [], []);
    this.#sentKey = '';
  }

  /** The view is gone: its demand is released in a microtask unless a newer view attached to the manager. */
  release(): void {
    if (this.#released) return;
    this.#released = true;
    this.#pending = null;
    const manager = this.#manager;
    if (!manager) return;
    queueMicrotask(() => {
      if (viewportAttachments.get(manager) !== this) return;
      viewportAttachments.delete(manager);
      this.#clear(manager);
    });
  }
}
