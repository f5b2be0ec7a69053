// A pane's sort criteria: a non-empty list whose first criterion is also the sort mode and order.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { afterFirstRows } from '$app_core/window/first-rows-mark';
import {
  createComparator,
  defaultSortCriteria,
  prepareTextOrder,
  sortFiles,
  sortFilesLazily,
  type SortContext,
  type SortCriterion,
  type SortOrder,
} from './sort.logic';

/** What the sort service reads of its pane. */
export interface SortServiceHost {
  sortContext(): SortContext;
  /** Asked after every change of the criteria (the active view's cells may be needed for sorting). */
  requestActiveViewSemanticDemand?(): void;
}

const CYCLE = ['name', 'size', 'created', 'modified'];

function copy(c: SortCriterion): SortCriterion {
  return { property: c.property, order: c.order === 'desc' ? 'desc' : 'asc' };
}

// The names' fast order is made once the first rows are painted: the first (small) sorts compare by
// the collator, and the first large one finds it ready.
let textOrderQueued = false;

export class SortService {
  #criteria: SortCriterion[] = $state(defaultSortCriteria());
  readonly #host: SortServiceHost;

  constructor(host: SortServiceHost) {
    this.#host = host;
    if (!textOrderQueued) {
      textOrderQueued = true;
      void afterFirstRows().then(() => setTimeout(prepareTextOrder, 0));
    }
  }

  get criteria(): readonly SortCriterion[] {
    return this.#criteria;
  }

  set criteria(list: readonly SortCriterion[]) {
    this.#set(list.length > 0 ? list.map(copy) : defaultSortCriteria());
  }

  #set(list: SortCriterion[]): void {
    this.#criteria = list;
    this.#host.requestActiveViewSemanticDemand?.();
  }

  get mode(): string {
    return this.#criteria[0].property;
  }

  set mode(property: string) {
    this.#set([{ ...this.#criteria[0], property }, ...this.#criteria.slice(1).map(copy)]);
  }

  get order(): SortOrder {
    return this.#criteria[0].order;
  }

  set order(order: SortOrder) {
    this.#set([{ ...this.#criteria[0], order: order === 'desc' ? 'desc' : 'asc' }, ...this.#criteria.slice(1).map(copy)]);
  }

  /** Appends a criterion; a property already sorted by is refused (undefined). */
  addSort(property: string, order: SortOrder = 'asc'): number | undefined {
    if (this.#criteria.some((c) => c.property === property)) return undefined;
    this.#set([...this.#criteria.map(copy), { property, order }]);
    return this.#criteria.length - 1;
  }

  removeSort(index: number): void {
    if (!Number.isInteger(index) || index < 0 || index >= this.#criteria.length) return;
    const next = this.#criteria.filter((_, i) => i !== index).map(copy);
    this.#set(next.length > 0 ? next : defaultSortCriteria());
  }

  updateSort(index: number, patch: Partial<SortCriterion>): void {
    if (!Number.isInteger(index) || index < 0 || index >= this.#criteria.length) return;
    this.#set(this.#criteria.map((c, i) => (i === index ? copy({ ...c, ...patch }) : copy(c))));
  }

  reorderSort(from: number, to: number): void {
    const n = this.#criteria.length;
    if (![from, to].every((i) => Number.isInteger(i) && i >= 0 && i < n) || from === to) return;
    const next = this.#criteria.map(copy);
    const [moved] = next.splice(from, 1);
    next.splice(to, 0, moved);
    this.#set(next);
  }

  clearSort(): void {
    this.#set(defaultSortCriteria());
  }

  /** name → size → created → modified → name; any other property goes to name. */
  cycleMode(): void {
    const i = CYCLE.indexOf(this.mode);
    this.mode = i < 0 ? 'name' : CYCLE[(i + 1) % CYCLE.length];
  }

  toggleOrder(): void {
    this.order = this.order === 'asc' ? 'desc' : 'asc';
  }

  /** True while the criteria are exactly "name" ascending. */
  get isDefault(): boolean {
    return this.#criteria.length === 1 && this.#criteria[0].property === 'name' && this.#criteria[0].order === 'asc';
  }

  createComparator(): (a: FileEntry, b: FileEntry) => number {
    return createComparator(this.#criteria, this.#host.sortContext());
  }

  sortFiles(files: readonly FileEntry[]): FileEntry[] {
    return sortFiles(files, this.#criteria, this.#host.sortContext());
  }

  /** `lead`, then the sorted files with only the first `headCount` in order until more is read (`sortFilesLazily`). */
  sortFilesLazily(files: readonly FileEntry[], headCount: number, lead: readonly FileEntry[] = []): readonly FileEntry[] {
    return sortFilesLazily(files, this.#criteria, this.#host.sortContext(), headCount, lead);
  }
}
