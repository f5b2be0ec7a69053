// A cache-backed bridge between the block editor's synchronous wiki-link questions and the native
// wiki-link commands: every question is answered at once from the caches, which refresh in the
// background. No full index of the workspaces is ever brought into the interface.
import { workspaceClient } from '../model/workspace-client';
import type { WikiLinkCandidate, WikiLinkHooks } from 'vendrix';
import { getCore, peekCore } from '$app_core/core/core.svelte';

export const MAX_SEARCH_CACHE_ENTRIES = 64;
export const DEFAULT_SEARCH_LIMIT = 100;
export const FILE_ICON = 'ostrelan-mono:file-outline';
export const FOLDER_ICON = 'ostrelan-mono:folder';

export interface WikiLinkDisplay {
  tooltip: string;
  icon?: string;
}

/** What the index needs of the window; the default one reaches the Core lazily. */
export interface WikiLinkIndexHost {
  storageReady(): Promise<void>;
  hiddenFileGlobs(): readonly string[];
}

interface NativeCandidate extends WikiLinkCandidate {
  availability?: string;
  tooltip?: string;
}

interface SearchAnswer {
  candidates?: NativeCandidate[];
}

interface ResolveAnswer {
  absolutePath?: string | null;
  tooltip?: string | null;
  icon?: string | null;
}

const defaultHost: WikiLinkIndexHost = {
  storageReady: () => getCore().storageReady(),
  hiddenFileGlobs: () => peekCore()?.config.hiddenFileGlobs ?? [],
};

const isRelativeTarget = (target: string): boolean => target.startsWith('./') || target.startsWith('../');

/** A "./" or "../" target against the folder of the document; the file system is not consulted. */
export function resolveRelativeWikiTarget(target: string, currentFilePath: string | null | undefined): string | null {
  if (!currentFilePath) return null;
  let t = target.trim();
  if (t.endsWith('/')) t = t.slice(0, -1);
  const rootMatch = /^(\/+|[A-Za-z]:[\\/]?)/.exec(currentFilePath);
  const root = rootMatch ? rootMatch[0] : '';
  const rest = currentFilePath
    .slice(root.length)
    .split(/[\\/]/)
    .filter((s) => s !== '');
  rest.pop(); // the document itself
  for (const seg of t.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') rest.pop();
    else rest.push(seg);
  }
  return root + rest.join('/');
}

function stripCandidate(c: NativeCandidate): WikiLinkCandidate {
  const out: WikiLinkCandidate = { id: c.id, target: c.target, label: c.label };
  if (c.subtitle != null) out.subtitle = c.subtitle;
  if (c.icon != null) out.icon = c.icon;
  return out;
}

/** Makes the focused editor surface run its synchronous search again, now against the cache. */
function notifyActiveSearchSurface(): void {
  if (typeof document === 'undefined') return;
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || !el.hasAttribute('data-md-inline-surface')) return;
  queueMicrotask(() => {
    if (document.activeElement !== el) return;
    el.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true }));
  });
}

export class WikiLinkIndex {
  readonly #host: WikiLinkIndexHost;
  readonly #search = new Map<string, WikiLinkCandidate[]>();
  readonly #inFlight = new Map<string, Promise<WikiLinkCandidate[]>>();
  readonly #resolution = new Map<string, string | null>();
  readonly #display = new Map<string, WikiLinkDisplay | null>();
  #refreshing: Promise<void> | null = null;

  constructor(host: WikiLinkIndexHost = defaultHost) {
    this.#host = host;
  }

  #searchKey(query: string, currentFilePath?: string | null): string {
    return `${currentFilePath ?? ''}\0${query.trim().toLowerCase()}\0${this.#host.hiddenFileGlobs().join('\n')}`;
  }

  #resolutionKey(target: string, currentFilePath?: string | null): string {
    return `${currentFilePath ?? ''}\0${target.trim()}`;
  }

  refresh(): Promise<void> {
    if (this.#refreshing) return this.#refreshing;
    const run = (async () => {
      try {
        await this.#host.storageReady();
      } catch {
        // Storage that failed to load still leaves the commands usable.
      }
      this.#search.clear();
      this.#inFlight.clear();
      this.#resolution.clear();
      this.#display.clear();
      await this.searchAsync('', null);
    })();
    this.#refreshing = run.finally(() => {
      this.#refreshing = null;
    });
    return this.#refreshing;
  }

  search(query: string, currentFilePath?: string | null): WikiLinkCandidate[] {
    const hit = this.#search.get(this.#searchKey(query, currentFilePath));
    if (hit) return hit;
    void this.searchAsync(query, currentFilePath);
    return [];
  }

  searchAsync(query: string, currentFilePath?: string | null): Promise<WikiLinkCandidate[]> {
    const key = this.#searchKey(query, currentFilePath);
    const pending = this.#inFlight.get(key);
    if (pending) return pending;
    const request: Record<string, unknown> = { query, limit: DEFAULT_SEARCH_LIMIT };
    if (currentFilePath) request.currentFilePath = currentFilePath;
    let run!: Promise<WikiLinkCandidate[]>;
    run = (async () => {
      // Yield first, so the request is recorded as in flight before anything can settle it.
      await Promise.resolve();
      try {
        const answer = await workspaceClient().searchWikiLinks<SearchAnswer>(request);
        const raw = Array.isArray(answer?.candidates) ? answer.candidates : [];
        const list = raw.map(stripCandidate);
        this.#search.delete(key);
        this.#search.set(key, list);
        while (this.#search.size > MAX_SEARCH_CACHE_ENTRIES) {
          const oldest = this.#search.keys().next().value as string;
          this.#search.delete(oldest);
        }
        for (const c of raw) {
          const rk = this.#resolutionKey(c.target, currentFilePath);
          this.#resolution.set(rk, c.id);
          this.#display.set(rk, { tooltip: c.tooltip ?? c.id, icon: c.icon || FILE_ICON });
        }
        notifyActiveSearchSurface();
        return list;
      } catch {
        return this.#search.get(key) ?? [];
      } finally {
        if (this.#inFlight.get(key) === run) this.#inFlight.delete(key);
      }
    })();
    this.#inFlight.set(key, run);
    return run;
  }

  resolve(target: string, currentFilePath?: string | null): string | null {
    if (isRelativeTarget(target.trim())) return resolveRelativeWikiTarget(target, currentFilePath);
    void this.resolveAsync(target, currentFilePath);
    return this.#resolution.get(this.#resolutionKey(target, currentFilePath)) ?? null;
  }

  async resolveAsync(target: string, currentFilePath?: string | null): Promise<string | null> {
    if (isRelativeTarget(target.trim())) return resolveRelativeWikiTarget(target, currentFilePath);
    const key = this.#resolutionKey(target, currentFilePath);
    const request: Record<string, unknown> = { target };
    if (currentFilePath) request.currentFilePath = currentFilePath;
    try {
      const answer = await workspaceClient().resolveWikiLink<ResolveAnswer>(request);
      const path = answer?.absolutePath ?? null;
      this.#resolution.set(key, path);
      this.#display.set(key, answer?.tooltip && answer?.icon ? { tooltip: answer.tooltip, icon: answer.icon } : null);
      return path;
    } catch {
      return this.#resolution.get(key) ?? null;
    }
  }

  display(target: string, currentFilePath?: string | null): WikiLinkDisplay | null {
    if (isRelativeTarget(target)) {
      const path = this.resolve(target, currentFilePath);
      if (!path) return null;
      return { tooltip: path, icon: this.isFolderTarget(target) ? FOLDER_ICON : FILE_ICON };
    }
    void this.resolveAsync(target, currentFilePath);
    return this.#display.get(this.#resolutionKey(target, currentFilePath)) ?? null;
  }

  isFolderTarget(target: string): boolean {
    return target.trim().endsWith('/');
  }
}

export const wikiLinkIndex = new WikiLinkIndex();

let projectionReady: Promise<void> | null = null;
let indexRefresh: Promise<void> | null = null;

/** Waits, once per page load, for the configuration and saved state. */
export function ensureWikiLinkProjectionReady(): Promise<void> {
  projectionReady ??= Promise.resolve()
    .then(() => defaultHost.storageReady())
    .catch(() => {});
  return projectionReady;
}

/** Waits for storage and warms the shared index, once per page load. */
export function ensureWikiLinkIndexRefresh(): Promise<void> {
  indexRefresh ??= ensureWikiLinkProjectionReady().then(() => wikiLinkIndex.refresh());
  return indexRefresh;
}

/** Where a followed link opens; the default one uses the window's tabs. */
export interface WikiLinkNavigator {
  openFolderTab(path: string): unknown;
  openFileTab(path: string): unknown;
}

const defaultNavigator: WikiLinkNavigator = {
  openFolderTab: (path) => getCore().openFolderTab(path),
  openFileTab: (path) => getCore().openFileTab(path),
};

/** The editor's wiki-link hooks for the document at `filePath`. */
export function buildWikiLinkHooks(
  index: WikiLinkIndex,
  filePath: string | null | undefined,
  navigator: WikiLinkNavigator = defaultNavigator,
): WikiLinkHooks {
  const doc = filePath || null;
  return {
    searchWikiLinkTargets: (query) => index.search(query, doc),
    resolveWikiLinkTarget: (target) => index.resolve(target, doc),
    getWikiLinkDisplay: (target) => index.display(target, doc),
    onWikiLinkNavigate: (target) => {
      void index.resolveAsync(target, doc).then(async (path) => {
        if (!path) return;
        try {
          if (index.isFolderTarget(target)) await navigator.openFolderTab(path);
          else await navigator.openFileTab(path);
        } catch (e) {
          console.error('The linked item could not be opened', e);
        }
      });
    },
  };
}
