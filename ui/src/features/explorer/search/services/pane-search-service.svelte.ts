// One pane's (or search panel's) search: the query, debounced runs, cancellation and the results.
// Run generations come from one counter for the whole interface (started at a random point, so two
// windows hardly ever share a number), so a cancel sent by one panel can never stop another panel's
// run; a failed run shows the native error text.
//
// The hits stream in while the native walk runs ("search-hits" batches of the run's generation): they
// are appended, keyed by their exact path, the first batch at once and later ones at most every
// STREAM_PUBLISH_MS; the run's answer then replaces them with the complete, sorted list. A cancel stops
// taking batches. A change of the query supersedes the running search at once: its walk is cancelled,
// its hits leave the list and none of its later batches or its answer is taken. Each run leaves its timings on the page's timeline ("korvel:search-first-result",
// "korvel:search-complete") and in `firstResultMs` / `completedMs`.
import { errorText } from '$framework/errors';
import { invoke as nativeInvoke } from '$framework';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { subscribeSearchHits, type SubscribeSearchHits } from './search-hit-stream';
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
/** The least time between two updates of the results while hits stream in. */
export const STREAM_PUBLISH_MS = 100;

export const SEARCH_MARKS = {
  firstResult: 'korvel:search-first-result',
  complete: 'korvel:search-complete',
} as const;

let lastGeneration = Math.floor(Math.random() * 2 ** 31) * 2 ** 16;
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
  /** Where streamed batches come from (the window's "search-hits" events by default). */
  subscribeHits?: SubscribeSearchHits;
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
  /** Of the latest run: milliseconds from its start to its first hit in the page, and to its answer. */
  firstResultMs = $state<number | null>(null);
  completedMs = $state<number | null>(null);
  /** The hits' entries, for the pane's view. */
  readonly hitEntries: readonly FileEntry[] = $derived(this.results.map((h) => h.entry as unknown as FileEntry));

  #generation = 0;
  /** The streamed hits of the current run and where each path sits among them. */
  #acc: SearchHit[] = [];
  #index = new Map<string, number>();
  #streamOpen = false;
  #unsubscribe: (() => void) | null = null;
  #publishTimer: ReturnType<typeof setTimeout> | null = null;
  #lastPublish = 0;
  #runStart = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #host: PaneSearchHost;

  constructor(host: PaneSearchHost) {
    this.#host = host;
    this.query = defaultSearchQuery(!!host.panePath());
  }

  get generation(): number {
    return this.#generation;
  }
  get scanHitCap(): boolean {
    return this.truncated;
  }
  get hasCriteria(): boolean {
    return hasCriteria(this.query);
  }
  get isActiveInPane(): boolean {
    return this.open && this.hasCriteria;
  }
  get useBroadMetadata(): boolean {
    return this.query.scope.kind === 'home' || this.query.scope.recursive;
  }
  get recursive(): boolean {
    return this.query.scope.kind === 'home' ? false : this.query.scope.recursive;
  }
  get filters(): FilterGroup {
    return this.query.filterGroup;
  }
  get searchQuery(): SearchQuery {
    return $state.snapshot(this.query) as SearchQuery;
  }

  #invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return (this.#host.invoke ?? nativeInvoke)(cmd, args);
  }

  setText(text: string) {
    this.query.text = text;
    this.#changed();
  }
  setTarget(t: SearchTarget) {
    this.query.target = t;
    if (t === 'content' && this.query.mode === 'glob') this.query.mode = 'simple';
    this.#changed();
  }
  setMode(m: SearchMode) {
    this.query.mode = m;
    this.#changed();
  }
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
  setScope(s: SearchScope) {
    this.query.scope = s;
    this.#changed();
  }
  setFilters(g: FilterGroup) {
    this.query.filterGroup = g;
    this.notifyFiltersChanged();
  }
  notifyFiltersChanged() {
    this.#changed();
  }
  notifyPanePathChanged() {
    if (this.query.scope.kind === 'pane' && this.hasCriteria) this.#changed();
  }

  #changed() {
    this.#cancelTimer();
    this.#supersede();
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

  // The query changed: the running search no longer answers it. Its walk is cancelled, its batches and
  // answer are dropped, and its hits leave the list (they match another query).
  #supersede() {
    if (this.#generation === 0) return;
    const generation = this.#generation;
    this.#generation = 0;
    this.#closeStream();
    this.isSearching = false;
    void this.#invoke('search_cancel_cmd', { generation }).catch(() => {});
    if (this.results.length > 0 || this.totalMatches > 0) {
      this.#showNoHits();
      this.version += 1;
    }
  }

  #showNoHits() {
    if (this.results.length === 0 && this.totalMatches === 0 && !this.truncated) return;
    this.results = [];
    this.totalMatches = 0;
    this.truncated = false;
    this.#host.onResults?.([]);
  }

  #cancelTimer() {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #clearResults() {
    this.#closeStream();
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
    // The new generation is current at once: from here on nothing of the run it supersedes (streamed
    // batches, its answer) reaches the list, and the list drops that run's hits.
    const previous = this.#generation;
    const generation = nextSearchGeneration();
    this.#generation = generation;
    this.#openStream(generation);
    this.#showNoHits();
    this.isSearching = true;
    this.error = null;
    if (previous !== 0) {
      await this.#invoke('search_cancel_cmd', { generation: previous }).catch(() => {});
      if (this.#generation !== generation) return;
    }
    try {
      const r = (await this.#invoke('search_files_cmd', { query: wire, generation })) as SearchResult;
      if (this.#generation !== generation) return;
      this.#closeStream();
      this.#noteFirstResult(generation, r.files.length);
      this.completedMs = now() - this.#runStart;
      mark(SEARCH_MARKS.complete, { generation, ms: this.completedMs, hits: r.files.length });
      this.results = r.files;
      this.totalMatches = r.files.length;
      this.truncated = r.truncated;
      this.version += 1;
      this.#host.onResults?.(r.files);
    } catch (e) {
      if (this.#generation !== generation) return;
      this.#closeStream();
      this.results = [];
      this.totalMatches = 0;
      this.truncated = false;
      this.error = errorText(e);
      this.version += 1;
      this.#host.onResults?.([]);
    } finally {
      if (this.#generation === generation) this.isSearching = false;
    }
  }

  // --- streamed hits -------------------------------------------------------------------------------

  // The route is in place synchronously (before the command goes out); the promise only brings the
  // function that removes it.
  #openStream(generation: number): void {
    this.#closeStream();
    this.#acc = [];
    this.#index = new Map();
    this.#lastPublish = 0;
    this.#runStart = now();
    this.firstResultMs = null;
    this.completedMs = null;
    this.#streamOpen = true;
    const subscribe = this.#host.subscribeHits ?? subscribeSearchHits;
    let stopped = false;
    let stop: (() => void) | null = null;
    this.#unsubscribe = () => {
      stopped = true;
      stop?.();
    };
    subscribe(generation, (hits) => this.#takeBatch(generation, hits)).then(
      (fn) => {
        stop = fn;
        if (stopped) fn();
      },
      () => {
        // Without the stream the run's answer still brings every hit.
      },
    );
  }

  #closeStream() {
    this.#streamOpen = false;
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    if (this.#publishTimer) clearTimeout(this.#publishTimer);
    this.#publishTimer = null;
  }

  #takeBatch(generation: number, hits: SearchHit[]) {
    if (!this.#streamOpen || this.#generation !== generation || hits.length === 0) return;
    for (const h of hits) {
      const at = this.#index.get(h.entry.path);
      if (at === undefined) {
        this.#index.set(h.entry.path, this.#acc.length);
        this.#acc.push(h);
      } else {
        this.#acc[at] = h;
      }
    }
    this.#noteFirstResult(generation, this.#acc.length);
    const wait = this.#lastPublish === 0 ? 0 : this.#lastPublish + STREAM_PUBLISH_MS - now();
    if (wait <= 0) this.#publish();
    else
      this.#publishTimer ??= setTimeout(() => {
        this.#publishTimer = null;
        if (this.#streamOpen && this.#generation === generation) this.#publish();
      }, wait);
  }

  #publish() {
    this.#lastPublish = now();
    this.results = this.#acc.slice();
    this.totalMatches = this.results.length;
    this.version += 1;
    this.#host.onResults?.(this.results);
  }

  #noteFirstResult(generation: number, count: number) {
    if (this.firstResultMs !== null || count === 0) return;
    this.firstResultMs = now() - this.#runStart;
    mark(SEARCH_MARKS.firstResult, { generation, ms: this.firstResultMs });
  }

  /** Stops the running search: no more streamed hits; it answers with what it found so far. */
  cancel(): void {
    if (this.#generation === 0) return;
    this.#closeStream();
    void this.#invoke('search_cancel_cmd', { generation: this.#generation }).catch(() => {});
  }

  #cancelOutstanding() {
    this.#closeStream();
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

  requestFocus() {
    this.focusRequested = true;
  }
  consumeFocusRequest(): boolean {
    const r = this.focusRequested;
    this.focusRequested = false;
    return r;
  }

  destroy() {
    this.#cancelOutstanding();
  }
}

function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

function mark(name: string, detail: Record<string, unknown>): void {
  try {
    performance.mark(name, { detail });
  } catch {
    // A timeline without marks records nothing.
  }
}
