// One pane's (or search panel's) search: the query, debounced runs, cancellation and the last results.
// Run generations come from one counter for the whole interface, so a cancel sent by one panel can
// never stop another panel's run; a failed run shows the native error text.
import { invoke as nativeInvoke } from '$framework';
import {
  defaultSearchQuery,
  hasCriteria,
  normalizeSearchQuery,
  wireQuery,
  type FilterGroup,
  type SearchHit,
  type SearchMode,
  type SearchQuery,
  type SearchResult,
  type SearchScope,
  type SearchTarget,
} from './search-query';

export const SEARCH_DEBOUNCE_MS = 200;

let lastGeneration = 0;
/** The next run generation, unique across the interface. */
export function nextSearchGeneration(): number {
  lastGeneration += 1;
  return lastGeneration;
}

export interface PaneSearchHost {
  /** The folder the pane shows, or null. */
  panePath(): string | null;
  invoke?: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  /** Called whenever results change. */
  onResults?(hits: SearchHit[]): void;
}

export class PaneSearchService {
  query = $state<SearchQuery>(defaultSearchQuery(false));
  results = $state.raw<SearchHit[]>([]);
  totalMatches = $state(0);
  truncated = $state(false);
  isSearching = $state(false);
  error = $state<string | null>(null);
  version = $state(0);
  focusRequested = $state(false);
  open = $state(false);

  #generation = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #host: PaneSearchHost;

  constructor(host: PaneSearchHost) {
    this.#host = host;
    this.query = defaultSearchQuery(!!host.panePath());
  }

  get generation(): number { return this.#generation; }
  get scanHitCap(): boolean { return this.truncated; }
  get hasCriteria(): boolean { return hasCriteria(this.query); }
  get isActiveInPane(): boolean { return this.open && this.hasCriteria; }
  get useBroadMetadata(): boolean { return this.query.scope.kind === 'home' || this.query.scope.recursive; }
  get recursive(): boolean { return this.query.scope.kind === 'home' ? false : this.query.scope.recursive; }
  get filters(): FilterGroup { return this.query.filterGroup; }
  get searchQuery(): SearchQuery { return $state.snapshot(this.query) as SearchQuery; }

  #invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return (this.#host.invoke ?? nativeInvoke)(cmd, args);
  }

  setText(text: string) { this.query.text = text; this.#changed(); }
  setTarget(t: SearchTarget) {
    this.query.target = t;
    if (t === 'content' && this.query.mode === 'glob') this.query.mode = 'simple';
    this.#changed();
  }
  setMode(m: SearchMode) { this.query.mode = m; this.#changed(); }
  setFlag(key: 'caseSensitive' | 'respectGitignore' | 'includeHidden' | 'includeSystem', v: boolean) {
    this.query[key] = v;
    this.#changed();
  }
  setRecursive(v: boolean) {
    const s = this.query.scope;
    if (s.kind === 'home') return;
    this.query.scope = { ...s, recursive: v } as SearchScope;
    this.#changed();
  }
  setScope(s: SearchScope) { this.query.scope = s; this.#changed(); }
  setFilters(g: FilterGroup) { this.query.filterGroup = g; this.notifyFiltersChanged(); }
  notifyFiltersChanged() { this.#changed(); }
  notifyPanePathChanged() {
    if (this.query.scope.kind === 'pane' && this.hasCriteria) this.#changed();
  }

  #changed() {
    this.#cancelTimer();
    if (!this.hasCriteria) {
      this.#clearResults();
      this.version += 1;
      return;
    }
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.search();
    }, SEARCH_DEBOUNCE_MS);
  }

  #cancelTimer() {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #clearResults() {
    this.results = [];
    this.totalMatches = 0;
    this.truncated = false;
    this.isSearching = false;
    this.error = null;
    this.#host.onResults?.([]);
  }

  flushSearch(): Promise<void> {
    this.#cancelTimer();
    if (!this.hasCriteria) {
      this.#clearResults();
      return Promise.resolve();
    }
    return this.search();
  }

  async search(): Promise<void> {
    if (!this.hasCriteria) return;
    const wire = wireQuery(this.searchQuery, this.#host.panePath());
    if (!wire) return;
    if (this.#generation !== 0) {
      await this.#invoke('search_cancel_cmd', { generation: this.#generation }).catch(() => {});
    }
    const generation = nextSearchGeneration();
    this.#generation = generation;
    this.isSearching = true;
    this.error = null;
    try {
      const r = (await this.#invoke('search_files_cmd', { query: wire, generation })) as SearchResult;
      if (this.#generation !== generation) return;
      this.results = r.files;
      this.totalMatches = r.files.length;
      this.truncated = r.truncated;
      this.version += 1;
      this.#host.onResults?.(r.files);
    } catch (e) {
      if (this.#generation !== generation) return;
      this.results = [];
      this.totalMatches = 0;
      this.truncated = false;
      this.error = e instanceof Error ? e.message : String(e);
      this.version += 1;
      this.#host.onResults?.([]);
    } finally {
      if (this.#generation === generation) this.isSearching = false;
    }
  }

  /** Stops the running search; it answers with what it found so far. */
  cancel(): void {
    if (this.#generation !== 0) void this.#invoke('search_cancel_cmd', { generation: this.#generation }).catch(() => {});
  }

  #cancelOutstanding() {
    this.#cancelTimer();
    if (this.#generation !== 0) void this.#invoke('search_cancel_cmd', { generation: this.#generation }).catch(() => {});
    this.#generation = 0;
  }

  clear() {
    this.#cancelOutstanding();
    this.query = defaultSearchQuery(!!this.#host.panePath());
    this.#clearResults();
    this.version += 1;
  }

  resetToDefaults() {
    this.clear();
    this.requestFocus();
  }

  replaceQuery(q: SearchQuery) {
    const n = normalizeSearchQuery(structuredClone(q));
    if (n.scope.kind === 'pane') n.scope = { kind: 'pane', recursive: n.scope.recursive };
    this.query = n;
    this.#changed();
  }

  requestFocus() { this.focusRequested = true; }
  consumeFocusRequest(): boolean {
    const r = this.focusRequested;
    this.focusRequested = false;
    return r;
  }

  destroy() { this.#cancelOutstanding(); }
}
