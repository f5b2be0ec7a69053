// Per-folder flags that hide the header above a file's preview ("file") or of a page view ("page")
// for the files of that folder. Stored by the profile store; every window caches them and hears of
// the other windows' changes through "korvel-directory-header-preferences-changed".
import { SvelteMap } from 'svelte/reactivity';
import type { MenuItem } from 'ostrelan-ui';

type MenuBooleanItem = Extract<MenuItem, { type: 'boolean' }>;
import { emit as frameworkEmit, listen as frameworkListen } from '$framework';
import { normalizeForCompare, normalizePath, parentDir, detectSeparator } from '$shared/utils/path';
import { folderStoreClient, type FolderSnapshot, type FolderStoreClient, type HeaderMode } from './folder-store-client';

export const HEADER_PREFERENCES_EVENT = 'korvel-directory-header-preferences-changed';

export interface HeaderPreference {
  fileHeaderHidden: boolean;
  pageHeaderHidden: boolean;
  presentationRevision: number;
}

export type HeaderPreferencesEvent =
  { kind: 'set'; directoryPath: string; mode: HeaderMode; hidden: boolean } | { kind: 'relocate'; oldPath: string; newPath: string };

const DEFAULT: HeaderPreference = Object.freeze({ fileHeaderHidden: false, pageHeaderHidden: false, presentationRevision: 0 });

/** The normalised form of a directory path: "." and ".." resolved, no trailing separator. */
export function normalizeDirectoryPath(path: string | null | undefined): string {
  if (!path) return '';
  const n = normalizePath(path);
  return n ? normalizeForCompare(n) : '';
}

/** The folder whose preference applies to a file: its normalised parent. */
export function directoryPresentationScope(subjectPath: string | null | undefined): string {
  const n = normalizeDirectoryPath(subjectPath);
  return n ? normalizeDirectoryPath(parentDir(n)) : '';
}

/** The scope of the selected file when there is one, else the pane's current directory. */
export function resolveInspectorDirectoryPresentationScope(
  selectedFile: string | null | undefined,
  currentDirectory: string | null | undefined,
): string {
  return selectedFile ? directoryPresentationScope(selectedFile) : normalizeDirectoryPath(currentDirectory);
}

/** Where `directoryPath` lies after `oldPath` moved to `newPath`; null when it is not `oldPath` or below it. */
export function relocatedDirectoryPresentationPath(directoryPath: string, oldPath: string, newPath: string): string | null {
  const dir = normalizeDirectoryPath(directoryPath);
  const from = normalizeDirectoryPath(oldPath);
  const to = normalizeDirectoryPath(newPath);
  if (!dir || !from || !to) return null;
  if (dir === from) return to;
  const sep = detectSeparator(from);
  const prefix = from.endsWith(sep) ? from : from + sep;
  if (!dir.startsWith(prefix)) return null;
  const rest = dir.slice(prefix.length);
  const toSep = detectSeparator(to);
  return normalizeDirectoryPath((to.endsWith(toSep) ? to : to + toSep) + rest.split(sep).join(toSep));
}

const flagOf = (p: HeaderPreference, mode: HeaderMode) => (mode === 'file' ? p.fileHeaderHidden : p.pageHeaderHidden);
const withFlag = (p: HeaderPreference, mode: HeaderMode, hidden: boolean): HeaderPreference =>
  mode === 'file' ? { ...p, fileHeaderHidden: hidden } : { ...p, pageHeaderHidden: hidden };
const fromSnapshot = (s: FolderSnapshot): HeaderPreference => ({
  fileHeaderHidden: s.fileHeaderHidden === true,
  pageHeaderHidden: s.pageHeaderHidden === true,
  presentationRevision: typeof s.presentationRevision === 'number' ? s.presentationRevision : 0,
});

export interface HeaderPreferencesDeps {
  client?: Pick<FolderStoreClient, 'inspect' | 'setHeaderHidden' | 'relocate'>;
  emit?: (event: string, payload: unknown) => Promise<void>;
  listen?: (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;
}

export class DirectoryHeaderPreferences {
  readonly #cache = new SvelteMap<string, HeaderPreference>();
  readonly #loads = new Map<string, Promise<void>>();
  readonly #client: NonNullable<HeaderPreferencesDeps['client']>;
  readonly #emit: NonNullable<HeaderPreferencesDeps['emit']>;
  readonly #listen: HeaderPreferencesDeps['listen'];
  #initialized = false;
  #unlisten: (() => void) | null = null;
  #generation = 0;

  constructor(deps: HeaderPreferencesDeps = {}) {
    this.#client = deps.client ?? folderStoreClient;
    this.#emit = deps.emit ?? ((event, payload) => frameworkEmit(event, payload));
    this.#listen = deps.listen ?? ((event, handler) => frameworkListen(event, handler));
  }

  init(): void {
    if (this.#initialized) return;
    this.#initialized = true;
    const generation = ++this.#generation;
    try {
      void this.#listen?.(HEADER_PREFERENCES_EVENT, (e) => this.#receive(e.payload as HeaderPreferencesEvent)).then(
        (un) => {
          if (generation !== this.#generation) un();
          else this.#unlisten = un;
        },
        () => {},
      );
    } catch {
      // Outside the desktop shell there are no events: the cache works on its own.
    }
  }

  destroy(): void {
    this.#generation++;
    this.#initialized = false;
    this.#unlisten?.();
    this.#unlisten = null;
    this.#cache.clear();
    this.#loads.clear();
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  /** The cached entry of a directory, if loaded (tests and debugging). */
  peek(directoryPath: string): HeaderPreference | undefined {
    return this.#cache.get(normalizeDirectoryPath(directoryPath));
  }

  isHidden(directoryPath: string | null | undefined, mode: HeaderMode): boolean {
    const path = normalizeDirectoryPath(directoryPath);
    if (!path) return false;
    const entry = this.#cache.get(path);
    if (!entry) {
      void this.ensure(path);
      return false;
    }
    return flagOf(entry, mode);
  }

  ensure(directoryPath: string): Promise<void> {
    const path = normalizeDirectoryPath(directoryPath);
    if (!path || this.#cache.has(path)) return Promise.resolve();
    const inflight = this.#loads.get(path);
    if (inflight) return inflight;
    const load = (async () => {
      let value: HeaderPreference;
      try {
        value = fromSnapshot(await this.#client.inspect(path));
      } catch {
        value = { ...DEFAULT };
      }
      if (!this.#cache.has(path)) this.#cache.set(path, value);
      this.#loads.delete(path);
    })();
    this.#loads.set(path, load);
    return load;
  }

  async setHidden(directoryPath: string, mode: HeaderMode, hidden: boolean): Promise<void> {
    const path = normalizeDirectoryPath(directoryPath);
    if (!path) return;
    await this.ensure(path);
    const previous = this.#cache.get(path) ?? { ...DEFAULT };
    if (flagOf(previous, mode) === hidden) return;
    this.#cache.set(path, withFlag(previous, mode, hidden));
    try {
      const commit = await this.#client.setHeaderHidden({ path, expectedRevision: previous.presentationRevision, mode, hidden });
      if (commit?.folder) this.#cache.set(path, fromSnapshot(commit.folder));
      else if (commit === null) await this.#reread(path);
      await this.#emit(HEADER_PREFERENCES_EVENT, { kind: 'set', directoryPath: path, mode, hidden } satisfies HeaderPreferencesEvent);
    } catch (err) {
      // A revision conflict above all: back to what was there, then the stored value.
      this.#cache.set(path, previous);
      await this.#reread(path);
      console.warn(`The header preference of ${path} could not be changed`, err);
    }
  }

  async #reread(path: string): Promise<void> {
    try {
      this.#cache.set(path, fromSnapshot(await this.#client.inspect(path)));
    } catch {
      // The local value stays.
    }
  }

  async relocate(oldPath: string, newPath: string): Promise<void> {
    const from = normalizeDirectoryPath(oldPath);
    const to = normalizeDirectoryPath(newPath);
    if (!from || !to || from === to) return;
    await this.#client.relocate(from, to);
    this.#move(from, to);
    await this.#emit(HEADER_PREFERENCES_EVENT, { kind: 'relocate', oldPath: from, newPath: to } satisfies HeaderPreferencesEvent).catch(
      () => {},
    );
  }

  #move(from: string, to: string): void {
    const moves: [string, string, HeaderPreference][] = [];
    for (const [path, value] of this.#cache) {
      const target = relocatedDirectoryPresentationPath(path, from, to);
      if (target !== null) moves.push([path, target, value]);
    }
    for (const [path] of moves) this.#cache.delete(path);
    for (const [, target, value] of moves) this.#cache.set(target, value);
  }

  #receive(e: HeaderPreferencesEvent | null | undefined): void {
    if (!e || typeof e !== 'object') return;
    if (e.kind === 'set') {
      const path = normalizeDirectoryPath(e.directoryPath);
      if (!path || (e.mode !== 'file' && e.mode !== 'page')) return;
      this.#cache.set(path, withFlag(this.#cache.get(path) ?? { ...DEFAULT }, e.mode, e.hidden === true));
    } else if (e.kind === 'relocate') {
      const from = normalizeDirectoryPath(e.oldPath);
      const to = normalizeDirectoryPath(e.newPath);
      if (from && to && from !== to) this.#move(from, to);
    }
  }
}

/** The "Hide header" entry of a tab-bar menu for a mode and folder. */
export function buildDirectoryHeaderMenuItem(
  preferences: DirectoryHeaderPreferences,
  mode: HeaderMode,
  directoryPath: string | null | undefined,
): MenuBooleanItem {
  const path = normalizeDirectoryPath(directoryPath);
  return {
    type: 'boolean',
    id: `${mode}-hide-header`,
    label: 'Hide header',
    icon: 'ostrelan-mono:eye-off',
    value: path ? preferences.isHidden(path, mode) : false,
    disabled: !path,
    preventClose: true,
    onchange: (next) => preferences.setHidden(path, mode, next),
  };
}
