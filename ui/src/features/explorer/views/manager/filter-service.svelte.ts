// A pane's filter: the AND/OR tree over the field ids sorting uses, the scope (this folder, or the
// folder with all its descendants) and the show-files switch, and the predicate the view manager
// applies before sorting. The tree is stored and reported here; evaluating its conditions comes with
// the filter editor, so for now the predicate applies the visibility rules and the show-files switch
// and lets every condition pass.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { normalizeFilterGroup, type FilterGroup } from '$app_core/config/readers';
import { compileHiddenGlobMatchers, isExplorerEntryGloballyVisible, type CompiledHiddenGlobs } from '../../panes/file-visibility';

export type { FilterGroup };
export type FilterScope = 'current' | 'flatten';

export interface FilterCondition {
  type?: 'condition';
  id?: string;
  property: string;
  operator: string;
  value?: unknown;
  sizeUnit?: 'B' | 'KB' | 'MB' | 'GB';
}

export interface FilterServiceHost {
  requestActiveViewSemanticDemand?(): void;
}

const EMPTY: FilterGroup = { logic: 'and', children: [] };

function isGroupNode(node: unknown): node is { children: unknown[] } {
  return typeof node === 'object' && node !== null && (node as { type?: unknown }).type === 'group' && Array.isArray((node as { children?: unknown }).children);
}

function collectConditions(group: { children: unknown[] }, out: FilterCondition[]): void {
  for (const child of group.children) {
    if (isGroupNode(child)) collectConditions(child, out);
    else if (typeof child === 'object' && child !== null && typeof (child as { property?: unknown }).property === 'string' && (child as { property: string }).property !== '')
      out.push(child as FilterCondition);
  }
}

/** Any stored scope value; only "flatten" is the recursive scope. */
export function normalizeFilterScope(value: unknown): FilterScope {
  return value === 'flatten' ? 'flatten' : 'current';
}

export class FilterService {
  #group: FilterGroup = $state.raw({ ...EMPTY, children: [] });
  #scope: FilterScope = $state('current');
  #showFiles = $state(true);
  readonly #host: FilterServiceHost;
  #globsSource: readonly string[] | null = null;
  #globs: CompiledHiddenGlobs | null = null;

  constructor(host: FilterServiceHost = {}) {
    this.#host = host;
  }

  get filterGroup(): FilterGroup {
    return this.#group;
  }

  set filterGroup(group: unknown) {
    this.#group = normalizeFilterGroup(group, EMPTY);
    this.#host.requestActiveViewSemanticDemand?.();
  }

  /** Every condition of the tree, depth first. */
  get conditions(): FilterCondition[] {
    const out: FilterCondition[] = [];
    collectConditions(this.#group, out);
    return out;
  }

  get logic(): 'and' | 'or' {
    return this.#group.logic;
  }

  get hasConditions(): boolean {
    return this.conditions.length > 0;
  }

  get isActive(): boolean {
    return this.hasConditions;
  }

  clearConditions(): void {
    this.filterGroup = { logic: this.#group.logic, children: [] };
  }

  get filterScope(): FilterScope {
    return this.#scope;
  }

  set filterScope(scope: unknown) {
    this.#scope = normalizeFilterScope(scope);
    this.#host.requestActiveViewSemanticDemand?.();
  }

  get showFiles(): boolean {
    return this.#showFiles;
  }

  set showFiles(value: boolean) {
    this.#showFiles = value !== false;
  }

  /** Scope "current" and the empty tree. */
  clear(): void {
    this.#scope = 'current';
    this.filterGroup = EMPTY;
  }

  /** The entries the pane shows before sorting. */
  createPredicate(showHiddenFiles: boolean, hiddenFileGlobs: readonly string[]): (file: FileEntry) => boolean {
    if (this.#globsSource !== hiddenFileGlobs || !this.#globs) {
      this.#globsSource = hiddenFileGlobs;
      this.#globs = compileHiddenGlobMatchers(hiddenFileGlobs);
    }
    const globs = this.#globs;
    const showFiles = this.#showFiles;
    return (file) => {
      if (!isExplorerEntryGloballyVisible(file.name, file.path, showHiddenFiles, globs)) return false;
      if (!showFiles && !file.is_dir) return false;
      return true;
    };
  }
}
