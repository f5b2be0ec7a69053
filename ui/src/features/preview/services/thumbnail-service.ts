// The interface's client of the native thumbnail commands. Tiles and previews ask here, never the
// commands themselves. Answers are remembered for the life of the page, identical requests in flight
// share one command, at most MAX_CONCURRENCY commands run at once (images, videos and app icons
// before folders and disk images), and leaving a folder drops its queued work.
//
// The answers are native paths; the caller shows them through `localFileUrl`. When the artifact
// cache is cleared (in any window or process) the native half announces it and the remembered paths,
// which pointed into the deleted generation, are dropped.
import { invoke, listen } from '$framework';
import { normalizeForCompare, parentDir } from '$shared/utils/path';

export type ThumbnailFormat = 'webp' | 'jpg' | 'jpeg' | 'png';

export interface ThumbnailRequest {
  path: string;
  size: number;
  format: ThumbnailFormat;
  quality: number;
}

export type FolderThumbnailKind = 'folder-image' | 'mosaic';

export interface FolderThumbnailResult {
  path: string;
  kind: FolderThumbnailKind;
}

export interface ThumbnailServiceStats {
  memoCount: number;
  inflightCount: number;
  running: number;
  highQueue: number;
  lowQueue: number;
  maxConcurrency: number;
}

type Kind = 'image' | 'folder' | 'video' | 'app' | 'dmg';
type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export const MAX_CONCURRENCY = 4;
export const DMG_THUMBNAIL_MISS = 'DMG_THUMBNAIL_MISS';
export const ARTIFACT_CACHE_CLEARED_EVENT = 'korvel-artifact-cache-cleared';

export function thumbnailAbortError(): Error {
  const e = new Error('Thumbnail generation aborted');
  e.name = 'AbortError';
  return e;
}

export function isDmgThumbnailMiss(error: unknown): boolean {
  if (error === DMG_THUMBNAIL_MISS) return true;
  return error instanceof Error && error.message === DMG_THUMBNAIL_MISS;
}

interface Task {
  dirKey: string;
  signal: AbortSignal;
  start: () => void;
  reject: (e: unknown) => void;
}

function requestKey(kind: Kind, path: string, size: number, format: string, quality: number): string {
  return [kind, path, size, format, quality].join('|');
}

function directoryKey(path: string): string {
  return normalizeForCompare(parentDir(path));
}

function addToIndex(index: Map<string, Set<string>>, path: string, key: string): void {
  let set = index.get(path);
  if (!set) index.set(path, (set = new Set()));
  set.add(key);
}

function removeFromIndex(index: Map<string, Set<string>>, path: string, key: string): void {
  const set = index.get(path);
  if (!set) return;
  set.delete(key);
  if (set.size === 0) index.delete(path);
}

function parseFolderResult(text: string): FolderThumbnailResult {
  try {
    const v = JSON.parse(text) as unknown;
    if (v && typeof v === 'object') {
      const r = v as Record<string, unknown>;
      if (typeof r.path === 'string' && (r.kind === 'folder-image' || r.kind === 'mosaic')) return { path: r.path, kind: r.kind };
    }
  } catch {
    // not JSON: an older answer that was the path of a mosaic
  }
  return { path: text, kind: 'mosaic' };
}

function errorText(e: unknown): unknown {
  return e;
}

export class ThumbnailService {
  readonly #invoke: Invoke;
  readonly #memo = new Map<string, string>();
  readonly #memoKeysByPath = new Map<string, Set<string>>();
  readonly #inflight = new Map<string, Promise<unknown>>();
  readonly #inflightMeta = new Map<string, { dirKey: string; path: string }>();
  readonly #inflightKeysByPath = new Map<string, Set<string>>();
  readonly #dmgNegativeMemo = new Set<string>();
  readonly #directoryControllers = new Map<string, AbortController>();
  #running = 0;
  readonly #high: Task[] = [];
  readonly #low: Task[] = [];
  #idleWaiters: Array<() => void> = [];
  #idleCheckScheduled = false;

  constructor(invokeFn: Invoke) {
    this.#invoke = invokeFn;
  }

  getImageThumbnailPath(req: ThumbnailRequest): Promise<string> {
    return this.#imageRequest(req, 'high');
  }

  #imageRequest(req: ThumbnailRequest, priority: 'high' | 'low'): Promise<string> {
    return this.#request('image', req.path, req.size, req.format, req.quality, priority, 'get_image_thumbnail_cmd', {
      path: req.path,
      size: req.size,
      format: req.format,
      quality: req.quality,
    }) as Promise<string>;
  }

  /**
   * An image's thumbnail asked for ahead of its tile (the grid's next screens), behind every tile's
   * own request; a tile that asks later shares it.
   */
  prefetchImageThumbnailPath(req: ThumbnailRequest): Promise<string> {
    return this.#imageRequest(req, 'low');
  }

  getVideoThumbnailPath(req: ThumbnailRequest): Promise<string> {
    return this.#request('video', req.path, req.size, req.format, req.quality, 'high', 'get_video_thumbnail_cmd', {
      path: req.path,
      size: req.size,
      format: req.format,
      quality: req.quality,
    }) as Promise<string>;
  }

  getAppIconPath(path: string, size: number): Promise<string> {
    return this.#request('app', path, size, 'png', 100, 'high', 'get_app_icon_cmd', { path, size }) as Promise<string>;
  }

  async getFolderThumbnailPath(req: ThumbnailRequest): Promise<FolderThumbnailResult> {
    const text = (await this.#request('folder', req.path, req.size, req.format, req.quality, 'low', 'get_folder_thumbnail_cmd', {
      path: req.path,
      size: req.size,
      format: req.format,
      quality: req.quality,
    })) as string;
    return parseFolderResult(text);
  }

  getDmgThumbnailPath(path: string, size: number): Promise<string> {
    return this.#request('dmg', path, size, 'png', 100, 'low', 'get_dmg_thumbnail_cmd', { dmgPath: path, size }) as Promise<string>;
  }

  getCachedImageThumbnailPath(req: ThumbnailRequest): string | undefined {
    return this.#memo.get(requestKey('image', req.path, req.size, req.format, req.quality));
  }

  invalidateThumbnailForPath(path: string): void {
    for (const key of this.#memoKeysByPath.get(path) ?? []) this.#memo.delete(key);
    this.#memoKeysByPath.delete(path);
    for (const key of this.#inflightKeysByPath.get(path) ?? []) {
      this.#inflight.delete(key);
      this.#inflightMeta.delete(key);
    }
    this.#inflightKeysByPath.delete(path);
  }

  /** Forgets every remembered answer: the artifact cache they pointed into was cleared. */
  dropRememberedPaths(): void {
    this.#memo.clear();
    this.#memoKeysByPath.clear();
  }

  abortThumbnailGenerationForDirectory(folder: string): void {
    const dirKey = normalizeForCompare(folder);
    const controller = this.#directoryControllers.get(dirKey);
    this.#directoryControllers.delete(dirKey);
    controller?.abort();
    for (const queue of [this.#high, this.#low]) {
      for (let i = queue.length - 1; i >= 0; i--) {
        if (queue[i].dirKey !== dirKey) continue;
        const [task] = queue.splice(i, 1);
        task.reject(thumbnailAbortError());
      }
    }
    for (const [key, meta] of [...this.#inflightMeta]) {
      if (meta.dirKey !== dirKey) continue;
      this.#inflight.delete(key);
      this.#inflightMeta.delete(key);
      removeFromIndex(this.#inflightKeysByPath, meta.path, key);
    }
    this.#scheduleIdleCheck();
  }

  waitForImageThumbnailsIdle(): Promise<void> {
    if (this.#imagesIdle()) return Promise.resolve();
    return new Promise((resolve) => {
      this.#idleWaiters.push(resolve);
      this.#scheduleIdleCheck();
    });
  }

  getThumbnailServiceStats(): ThumbnailServiceStats {
    return {
      memoCount: this.#memo.size,
      inflightCount: this.#inflight.size,
      running: this.#running,
      highQueue: this.#high.length,
      lowQueue: this.#low.length,
      maxConcurrency: MAX_CONCURRENCY,
    };
  }

  #signalFor(dirKey: string): AbortSignal {
    let c = this.#directoryControllers.get(dirKey);
    if (!c || c.signal.aborted) {
      c = new AbortController();
      this.#directoryControllers.set(dirKey, c);
    }
    return c.signal;
  }

  #request(
    kind: Kind,
    path: string,
    size: number,
    format: string,
    quality: number,
    priority: 'high' | 'low',
    cmd: string,
    args: Record<string, unknown>,
  ): Promise<unknown> {
    const key = requestKey(kind, path, size, format, quality);
    if (kind === 'dmg' && this.#dmgNegativeMemo.has(key)) return Promise.reject(new Error(DMG_THUMBNAIL_MISS));
    const remembered = this.#memo.get(key);
    if (remembered !== undefined) return Promise.resolve(remembered);
    const pending = this.#inflight.get(key);
    if (pending) return pending;

    const dirKey = directoryKey(path);
    const signal = this.#signalFor(dirKey);
    const promise = this.#schedule(dirKey, signal, priority, () => this.#invoke(cmd, args))
      .then((answer) => {
        if (signal.aborted) throw thumbnailAbortError();
        const text = kind === 'folder' ? JSON.stringify(answer) : String(answer);
        this.#memo.set(key, text);
        addToIndex(this.#memoKeysByPath, path, key);
        return text;
      })
      .catch((e: unknown) => {
        if (kind === 'dmg' && isDmgThumbnailMiss(e)) this.#dmgNegativeMemo.add(key);
        throw e;
      })
      .finally(() => {
        if (this.#inflight.get(key) === promise) {
          this.#inflight.delete(key);
          this.#inflightMeta.delete(key);
          removeFromIndex(this.#inflightKeysByPath, path, key);
        }
        this.#scheduleIdleCheck();
      });
    this.#inflight.set(key, promise);
    this.#inflightMeta.set(key, { dirKey, path });
    addToIndex(this.#inflightKeysByPath, path, key);
    return promise;
  }

  #schedule(dirKey: string, signal: AbortSignal, priority: 'high' | 'low', send: () => Promise<unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      if (signal.aborted) {
        reject(thumbnailAbortError());
        return;
      }
      const queue = priority === 'high' ? this.#high : this.#low;
      const task: Task = {
        dirKey,
        signal,
        reject,
        start: () => {
          signal.removeEventListener('abort', onAbort);
          if (signal.aborted) {
            reject(thumbnailAbortError());
            return;
          }
          this.#running++;
          send()
            .then(
              (v) => (signal.aborted ? reject(thumbnailAbortError()) : resolve(v)),
              (e) => reject(errorText(e)),
            )
            .finally(() => {
              this.#running--;
              this.#pump();
            });
        },
      };
      const onAbort = () => {
        const i = queue.indexOf(task);
        if (i >= 0) {
          queue.splice(i, 1);
          reject(thumbnailAbortError());
        }
      };
      if (this.#running < MAX_CONCURRENCY && this.#high.length === 0 && this.#low.length === 0) {
        task.start();
        return;
      }
      signal.addEventListener('abort', onAbort, { once: true });
      queue.push(task);
      this.#pump();
    });
  }

  #pump(): void {
    while (this.#running < MAX_CONCURRENCY) {
      const task = this.#high.shift() ?? this.#low.shift();
      if (!task) break;
      task.start();
    }
    this.#scheduleIdleCheck();
  }

  #imagesIdle(): boolean {
    if (this.#high.length > 0) return false;
    for (const key of this.#inflight.keys()) if (key.startsWith('image|')) return false;
    return true;
  }

  #scheduleIdleCheck(): void {
    if (this.#idleCheckScheduled) return;
    this.#idleCheckScheduled = true;
    setTimeout(() => {
      this.#idleCheckScheduled = false;
      if (this.#idleWaiters.length === 0 || !this.#imagesIdle()) return;
      const waiters = this.#idleWaiters;
      this.#idleWaiters = [];
      for (const w of waiters) w();
    }, 0);
  }
}

// --- the page's one service ------------------------------------------------------------------------

let service: ThumbnailService | null = null;

function pageService(): ThumbnailService {
  if (!service) {
    const s = new ThumbnailService((cmd, args) => invoke(cmd, args));
    service = s;
    void listen(ARTIFACT_CACHE_CLEARED_EVENT, () => s.dropRememberedPaths()).catch(() => {});
  }
  return service;
}

export const getImageThumbnailPath = (req: ThumbnailRequest) => pageService().getImageThumbnailPath(req);
export const getVideoThumbnailPath = (req: ThumbnailRequest) => pageService().getVideoThumbnailPath(req);
export const prefetchImageThumbnailPath = (req: ThumbnailRequest) => pageService().prefetchImageThumbnailPath(req);
export const getAppIconPath = (path: string, size: number) => pageService().getAppIconPath(path, size);
export const getFolderThumbnailPath = (req: ThumbnailRequest) => pageService().getFolderThumbnailPath(req);
export const getDmgThumbnailPath = (path: string, size: number) => pageService().getDmgThumbnailPath(path, size);
export const getCachedImageThumbnailPath = (req: ThumbnailRequest) => pageService().getCachedImageThumbnailPath(req);
export const invalidateThumbnailForPath = (path: string) => pageService().invalidateThumbnailForPath(path);
export const abortThumbnailGenerationForDirectory = (folder: string) => pageService().abortThumbnailGenerationForDirectory(folder);
export const waitForImageThumbnailsIdle = () => pageService().waitForImageThumbnailsIdle();
export const getThumbnailServiceStats = () => pageService().getThumbnailServiceStats();

// Under automation (WebDriver) the page's service is reachable from the driver, which has no other
// way into the bundle's modules before the views that use it exist.
if (typeof navigator !== 'undefined' && navigator.webdriver && typeof window !== 'undefined') {
  (window as unknown as Record<string, unknown>).__korvelThumbnails = {
    getImageThumbnailPath,
    getVideoThumbnailPath,
    getCachedImageThumbnailPath,
    abortThumbnailGenerationForDirectory,
    getThumbnailServiceStats,
  };
}
