// The search query record as the interface keeps and sends it, and the pure operations on it:
// criteria, filter stripping, normalisation for storage, comparison of saved searches, labels.
import { SEARCH_FILTER_PROPERTY_IDS } from './search-filter-catalog';

export type SearchTarget = 'filename' | 'content';
export type SearchMode = 'simple' | 'glob' | 'regex';
export type SearchScope =
  { kind: 'pane'; path?: string; recursive: boolean } | { kind: 'path'; path: string; recursive: boolean } | { kind: 'home' };

export interface FilterCondition {
  type: 'condition';
  id: string;
  property: string;
  operator: string;
  value?: unknown;
  sizeUnit?: 'B' | 'KB' | 'MB' | 'GB';
}
export interface FilterGroupNode {
  type: 'group';
  id: string;
  logic: 'and' | 'or';
  children: FilterNode[];
}
export type FilterNode = FilterCondition | FilterGroupNode;
export interface FilterGroup {
  logic: 'and' | 'or';
  children: FilterNode[];
}

export interface SearchQuery {
  text: string;
  target: SearchTarget;
  mode: SearchMode;
  caseSensitive: boolean;
  scope: SearchScope;
  includeHidden: boolean;
  includeSystem: boolean;
  respectGitignore: boolean;
  dateField?: 'modified' | 'created';
  dateFromMs?: number | null;
  dateToMs?: number | null;
  maxResults: number;
  filterGroup: FilterGroup;
}

export interface SearchPreview {
  line: number;
  text: string;
}
export interface SearchHit {
  entry: Record<string, unknown> & { name: string; path: string; is_dir: boolean };
  preview?: SearchPreview;
}
export interface SearchResult {
  files: SearchHit[];
  totalMatches: number;
  truncated: boolean;
}

export function emptyGroup(): FilterGroup {
  return { logic: 'and', children: [] };
}

export function defaultSearchQuery(paneHasFolder: boolean): SearchQuery {
  return {
    text: '',
    target: 'filename',
    mode: 'simple',
    caseSensitive: false,
    scope: paneHasFolder ? { kind: 'pane', recursive: false } : { kind: 'home' },
    includeHidden: false,
    includeSystem: false,
    respectGitignore: true,
    maxResults: 1000,
    filterGroup: emptyGroup(),
  };
}

function hasCondition(nodes: FilterNode[]): boolean {
  return nodes.some((n) => (n.type === 'condition' ? true : hasCondition(n.children)));
}

/** Text after trimming, or at least one condition anywhere in the tree. */
export function hasCriteria(q: SearchQuery): boolean {
  return q.text.trim() !== '' || hasCondition(q.filterGroup.children);
}

function stripNodes(nodes: FilterNode[]): FilterNode[] {
  const out: FilterNode[] = [];
  for (const n of nodes) {
    if (n.type === 'condition') {
      if (SEARCH_FILTER_PROPERTY_IDS.includes(n.property)) out.push({ ...n });
    } else {
      const children = stripNodes(n.children);
      if (children.length > 0) out.push({ ...n, children });
    }
  }
  return out;
}

/** Keeps only conditions on catalog properties and groups that keep a node. */
export function stripSearchFilterGroup(g: FilterGroup): FilterGroup {
  return { logic: g.logic, children: stripNodes(g.children) };
}

const SIZE_UNITS = new Set(['B', 'KB', 'MB', 'GB']);

function uuid(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

function normalizeNodes(raw: unknown): FilterNode[] {
  if (!Array.isArray(raw)) return [];
  const out: FilterNode[] = [];
  for (const n of raw) {
    if (!n || typeof n !== 'object') continue;
    const o = n as Record<string, unknown>;
    if (o.type === 'group') {
      out.push({
        type: 'group',
        id: typeof o.id === 'string' ? o.id : uuid(),
        logic: o.logic === 'or' ? 'or' : 'and',
        children: normalizeNodes(Array.isArray(o.children) ? o.children : o.conditions),
      });
    } else if (o.type === 'condition' || typeof o.property === 'string') {
      if (typeof o.property !== 'string' || o.property === '') continue;
      let operator = typeof o.operator === 'string' ? o.operator : 'contains';
      const c: FilterCondition = { type: 'condition', id: typeof o.id === 'string' ? o.id : uuid(), property: o.property, operator };
      if ('value' in o && o.value !== undefined) c.value = o.value;
      if (operator === 'is_true' || operator === 'is_false') {
        operator = operator === 'is_true' ? 'is' : 'is_not';
        c.operator = operator;
        c.value = true;
      }
      if (typeof o.sizeUnit === 'string' && SIZE_UNITS.has(o.sizeUnit)) c.sizeUnit = o.sizeUnit as FilterCondition['sizeUnit'];
      out.push(c);
    }
  }
  return out;
}

/** The explorer's filter-tree normalisation: anything but an object is the empty "and" group. */
export function normalizeFilterGroup(raw: unknown): FilterGroup {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return emptyGroup();
  const o = raw as Record<string, unknown>;
  return { logic: o.logic === 'or' ? 'or' : 'and', children: normalizeNodes(Array.isArray(o.children) ? o.children : o.conditions) };
}

export function normalizeSearchQuery(q: SearchQuery): SearchQuery {
  return { ...q, filterGroup: stripSearchFilterGroup(normalizeFilterGroup(q.filterGroup ?? emptyGroup())) };
}

export function normalizeSearchQueryForStorage(q: SearchQuery): SearchQuery {
  const n = normalizeSearchQuery(q);
  if (n.scope.kind === 'pane') n.scope = { kind: 'pane', recursive: n.scope.recursive };
  return n;
}

function comparableShape(q: SearchQuery): unknown {
  const n = normalizeSearchQuery(q);
  const s = n.scope;
  const scope =
    s.kind === 'pane'
      ? { kind: s.kind, recursive: s.recursive }
      : s.kind === 'home'
        ? { kind: s.kind }
        : { kind: s.kind, path: s.path, recursive: s.recursive };
  return {
    text: n.text.trim(),
    target: n.target,
    mode: n.mode,
    caseSensitive: n.caseSensitive,
    scope,
    includeHidden: n.includeHidden,
    includeSystem: n.includeSystem,
    respectGitignore: n.respectGitignore,
    maxResults: n.maxResults,
    filterGroup: stripSearchFilterGroup(normalizeFilterGroup(n.filterGroup)),
  };
}

/** Whether two queries are the same search (the date keys do not count). */
export function savedSearchQueriesMatch(a: SearchQuery, b: SearchQuery): boolean {
  return JSON.stringify(comparableShape(a)) === JSON.stringify(comparableShape(b));
}

export function formatSavedSearchQueryLabel(q: SearchQuery): string {
  const t = q.text.trim();
  if (t) return t;
  const n = q.filterGroup?.children?.length ?? 0;
  if (n > 0) return `${n} ${n === 1 ? 'filter' : 'filters'}`;
  return 'Empty query';
}

export function formatSearchStatus(
  s: { isSearching: boolean; totalMatches: number; truncated: boolean; error: string | null },
  maxResults: number,
): string {
  if (s.isSearching) return 'Searching…';
  if (s.error) return s.error;
  const base = `${s.totalMatches} ${s.totalMatches === 1 ? 'match' : 'matches'}`;
  return s.truncated ? `${base} (cap ${maxResults})` : base;
}

/** The query as sent: filters stripped, a "pane" scope completed with the folder; null: nothing to send. */
export function wireQuery(q: SearchQuery, panePath: string | null): SearchQuery | null {
  const out: SearchQuery = { ...q, filterGroup: stripSearchFilterGroup(q.filterGroup) };
  const s = q.scope;
  if (s.kind === 'pane') {
    if (!panePath) return null;
    out.scope = { kind: 'pane', path: panePath, recursive: s.recursive };
  } else if (s.kind === 'path') {
    out.scope = { kind: 'path', path: s.path, recursive: s.recursive };
  } else {
    out.scope = { kind: 'home' };
  }
  return out;
}

export function newConditionId(): string {
  return uuid();
}
