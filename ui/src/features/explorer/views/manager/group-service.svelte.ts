// A pane's grouping: the property (none: grouping off), the direction of the sections and the
// collapsed sections.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { getAvailableGroupProperties, groupFiles, type FileGroupData, type GroupDirection, type GroupProperty } from './group.logic';
import type { WorkspaceValueSource } from './sort.logic';

export interface GroupServiceHost {
  workspace?(): WorkspaceValueSource | null;
  /** Saves the automatic view state to the active saved view (nothing without one). */
  saveAutoToActiveView?(): void;
  requestActiveViewSemanticDemand?(): void;
}

export class GroupService {
  #groupBy: string | null = $state(null);
  #direction: GroupDirection = $state('asc');
  #collapsed: ReadonlySet<string> = $state.raw(new Set());
  readonly #host: GroupServiceHost;

  constructor(host: GroupServiceHost) {
    this.#host = host;
  }

  get groupBy(): string | null {
    return this.#groupBy;
  }

  set groupBy(property: string | null) {
    this.#groupBy = property || null;
    this.#collapsed = new Set();
    this.#host.saveAutoToActiveView?.();
    this.#host.requestActiveViewSemanticDemand?.();
  }

  get direction(): GroupDirection {
    return this.#direction;
  }

  set direction(direction: GroupDirection) {
    this.#direction = direction === 'desc' ? 'desc' : 'asc';
    this.#collapsed = new Set();
  }

  get collapsedGroups(): ReadonlySet<string> {
    return this.#collapsed;
  }

  set collapsedGroups(ids: Iterable<string>) {
    this.#collapsed = new Set(ids);
    this.#host.saveAutoToActiveView?.();
  }

  toggleCollapsed(id: string): void {
    const next = new Set(this.#collapsed);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.collapsedGroups = next;
  }

  expandAll(): void {
    this.collapsedGroups = [];
  }

  collapseAll(ids: Iterable<string>): void {
    this.collapsedGroups = ids;
  }

  isCollapsed(id: string): boolean {
    return this.#collapsed.has(id);
  }

  get isActive(): boolean {
    return this.#groupBy !== null;
  }

  /** Grouping off and nothing collapsed; nothing is saved. */
  clear(): void {
    this.#groupBy = null;
    this.#collapsed = new Set();
  }

  /** Sets the stored state without saving or asking for cells (snapshots and defaults). */
  restore(groupBy: string | null, direction: GroupDirection, collapsed: Iterable<string>): void {
    this.#groupBy = groupBy || null;
    this.#direction = direction === 'desc' ? 'desc' : 'asc';
    this.#collapsed = new Set(collapsed);
  }

  getAvailableProperties(): GroupProperty[] {
    return getAvailableGroupProperties(this.#host.workspace?.());
  }

  groupFiles(files: readonly FileEntry[]): FileGroupData[] {
    return groupFiles(files, this.#groupBy, this.#direction, { workspace: this.#host.workspace?.() });
  }
}
