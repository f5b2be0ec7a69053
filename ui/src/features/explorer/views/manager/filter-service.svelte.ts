// A pane's filter: the AND/OR tree over the field ids sorting uses, the scope (this folder, or the
// folder with all its descendants) and the show-files switch, and the predicate the view manager
// applies before sorting. The tree is always held in normalised form; every operation replaces it.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { uuidv4 } from '$shared/utils/uuid';
import { compileHiddenGlobMatchers, explorerVisibilityTest, visibleEntries, type CompiledHiddenGlobs } from '../../panes/file-visibility';
import {
  buildFilterProperties,
  collectConditions,
  emptyFilterTree,
  findGroup,
  getDefaultOperator,
  getOperatorsForType,
  groupAccepts,
  isMediaEntry,
  mapGroups,
  normalizeCondition,
  normalizeFilterTree,
  pruneEmptyGroups,
  type FilterConditionNode,
  type FilterEvalContext,
  type FilterLogic,
  type FilterNode,
  type FilterOperatorDef,
  type FilterPropertyDef,
  type FilterPropertySources,
  type FilterTree,
  type FilterValue,
} from './filter.logic';

export type FilterScope = 'current' | 'flatten';
export type FilterGroup = FilterTree;
export type FilterCondition = FilterConditionNode;

export interface FilterServiceHost {
  requestActiveViewSemanticDemand?(): void;
  /** The metadata cache and workspace cells conditions read. */
  evalContext?(): FilterEvalContext;
  /** The metadata columns, providers and workspace properties the field picker offers. */
  propertySources?(): FilterPropertySources;
}

/** Any stored scope value; only "flatten" is the recursive scope (the older "workspaceFlat" too reads as "current"). */
export function normalizeFilterScope(value: unknown): FilterScope {
  return value === 'flatten' ? 'flatten' : 'current';
}

export class FilterService {
  #tree: FilterTree = $state.raw(emptyFilterTree());
  #scope: FilterScope = $state('current');
  #showFiles = $state(true);
  readonly #host: FilterServiceHost;
  #globsSource: readonly string[] | null = null;
  #globs: CompiledHiddenGlobs | null = null;

  constructor(host: FilterServiceHost = {}) {
    this.#host = host;
  }

  #set(tree: FilterTree): void {
    this.#tree = tree;
    this.#host.requestActiveViewSemanticDemand?.();
  }

  get filterGroup(): FilterTree {
    return this.#tree;
  }

  set filterGroup(group: unknown) {
    this.#set(normalizeFilterTree(group));
  }

  /** Every condition of the tree, depth first. */
  get conditions(): FilterConditionNode[] {
    return collectConditions(this.#tree);
  }

  get logic(): FilterLogic {
    return this.#tree.logic;
  }

  get hasConditions(): boolean {
    return this.conditions.length > 0;
  }

  get isActive(): boolean {
    return this.hasConditions;
  }

  // --- editing -------------------------------------------------------------------------------------

  #appendTo(groupId: string | null | undefined, node: FilterNode): boolean {
    if (!findGroup(this.#tree, groupId)) return false;
    const target = groupId ?? null;
    this.#set(mapGroups(this.#tree, (children, id) => (id === target ? [...children, node] : children)));
    return true;
  }

  /** Appends a condition to the group (the root when none); returns its id, or undefined when the group is gone. */
  addCondition(property: string, operator = 'contains', value?: FilterValue, groupId: string | null = null): string | undefined {
    const type = this.getPropertyType(property);
    const cond: Partial<FilterConditionNode> & { property: string } = { id: uuidv4(), property, operator };
    if (operator === 'contains' && type !== 'text') cond.operator = getDefaultOperator(type);
    if (value !== undefined) cond.value = value;
    if (property === 'size') cond.sizeUnit = 'MB';
    if (value === undefined && type === 'boolean') cond.value = true;
    if (value === undefined && type === 'rating') cond.value = 1;
    const node = normalizeCondition(cond);
    if (!node || !this.#appendTo(groupId, node)) return undefined;
    return node.id;
  }

  /** Appends a sub-group holding one default condition; returns its id. */
  addSubGroup(groupId: string | null = null, logic: FilterLogic = 'or'): string | undefined {
    const id = uuidv4();
    if (!this.#appendTo(groupId, { type: 'group', id, logic: logic === 'and' ? 'and' : 'or', children: [] })) return undefined;
    const first = this.getAvailableProperties()[0];
    if (first) this.addCondition(first.id, getDefaultOperator(first.type), undefined, id);
    return id;
  }

  /** The sub-group's children take its place in its parent, in their order. */
  ungroup(subGroupId: string): void {
    this.#set(mapGroups(this.#tree, (children) => children.flatMap((c) => (c.type === 'group' && c.id === subGroupId ? c.children : [c]))));
  }

  /** Removes the condition wherever it sits, then every sub-group left empty. */
  removeCondition(conditionId: string): void {
    const without = mapGroups(this.#tree, (children) => children.filter((c) => c.type !== 'condition' || c.id !== conditionId));
    this.#set(pruneEmptyGroups(without));
  }

  /** Merges the given fields into the condition (a field given as undefined is removed). */
  updateCondition(conditionId: string, patch: Partial<Omit<FilterConditionNode, 'type' | 'id'>>): void {
    this.#set(
      mapGroups(this.#tree, (children) =>
        children.map((c) => {
          if (c.type !== 'condition' || c.id !== conditionId) return c;
          const merged: Record<string, unknown> = { ...c };
          for (const [k, v] of Object.entries(patch)) {
            if (v === undefined) delete merged[k];
            else merged[k] = v;
          }
          return normalizeCondition(merged as unknown as FilterConditionNode) ?? c;
        }),
      ),
    );
  }

  /** Empties the root, keeping its logic. */
  clearConditions(): void {
    this.#set({ logic: this.#tree.logic, children: [] });
  }

  setLogic(groupId: string | null, logic: FilterLogic): void {
    const next: FilterLogic = logic === 'or' ? 'or' : 'and';
    if (groupId === null || groupId === undefined) {
      this.#set({ ...this.#tree, logic: next });
      return;
    }
    this.#set(
      mapGroups(this.#tree, (children) => children.map((c) => (c.type === 'group' && c.id === groupId ? { ...c, logic: next } : c))),
    );
  }

  /** Drops the sub-groups that hold nothing (the pane calls it whenever a panel opens or closes). */
  pruneEphemeralGroups(): void {
    const pruned = pruneEmptyGroups(this.#tree);
    if (JSON.stringify(pruned) !== JSON.stringify(this.#tree)) this.#set(pruned);
  }

  // --- scope and switches --------------------------------------------------------------------------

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
    this.#set(emptyFilterTree());
  }

  // --- fields --------------------------------------------------------------------------------------

  getAvailableProperties(allMetadata = false): FilterPropertyDef[] {
    return buildFilterProperties(this.#host.propertySources?.() ?? {}, allMetadata);
  }

  /** The type of the picker entry with that id, else "text". */
  getPropertyType(property: string): string {
    return this.getAvailableProperties(true).find((p) => p.id === property)?.type ?? 'text';
  }

  getOperatorsForType(type: string): readonly FilterOperatorDef[] {
    return getOperatorsForType(type);
  }

  getDefaultOperator(type: string): string {
    return getDefaultOperator(type);
  }

  // --- the predicate -------------------------------------------------------------------------------

  /** The entries the pane shows before sorting. */
  createPredicate(showHiddenFiles: boolean, hiddenFileGlobs: readonly string[]): (file: FileEntry) => boolean {
    const globs = this.#compiledGlobs(hiddenFileGlobs);
    const showFiles = this.#showFiles;
    const tree = this.#tree;
    const active = collectConditions(tree).length > 0;
    const flatten = this.#scope === 'flatten' && active;
    const ctx = this.#host.evalContext?.() ?? {};
    const visible = explorerVisibilityTest(showHiddenFiles, globs);
    return (file) => {
      if (!visible(file.name, file.path)) return false;
      if (!showFiles && !file.is_dir) return false;
      if (file.is_dir) {
        if (flatten) return false;
        return !active || groupAccepts(tree, file, ctx);
      }
      if (active && !groupAccepts(tree, file, ctx)) return false;
      if (flatten && !isMediaEntry(file)) return false;
      return true;
    };
  }

  /**
   * `files.filter(createPredicate(showHiddenFiles, hiddenFileGlobs))`. With no conditions and files
   * shown, only the visibility rules apply: one pass, and `files` itself when they hide nothing.
   */
  filterEntries(files: readonly FileEntry[], showHiddenFiles: boolean, hiddenFileGlobs: readonly string[]): readonly FileEntry[] {
    if (!this.#showFiles || collectConditions(this.#tree).length > 0)
      return files.filter(this.createPredicate(showHiddenFiles, hiddenFileGlobs));
    return visibleEntries(files, showHiddenFiles, this.#compiledGlobs(hiddenFileGlobs));
  }

  #compiledGlobs(hiddenFileGlobs: readonly string[]): CompiledHiddenGlobs {
    if (this.#globsSource !== hiddenFileGlobs || !this.#globs) {
      this.#globsSource = hiddenFileGlobs;
      this.#globs = compileHiddenGlobMatchers(hiddenFileGlobs);
    }
    return this.#globs;
  }
}
