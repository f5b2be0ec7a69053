// The process-wide cache of the known Workspace Folders' presentation: identity and saved views by
// normalised root path. It is rebuilt from the workspace folder summaries after each refresh (views
// of an unchanged workspace are kept, others loaded), and kept current by the saved-views service.
import { getLeafName, normalizeForCompare } from '$shared/utils/path';
import { workspaceReads, type WorkspaceReads } from '../folder-store/workspace-reads';
import type { SavedWorkspaceView } from './saved-workspace-view';

/** What the index reads of a folder: its saved views and its Workspace Folder id. */
export type FolderPresentationReads = Pick<WorkspaceReads, 'savedViews' | 'workspaceId'>;

export interface FolderPresentation {
  folderId: string;
  rootPath: string;
  name: string;
  icon: string | null;
  iconColor: unknown;
  storageMode: string;
  savedViews: SavedWorkspaceView[];
}

export interface FolderPresentationSummary {
  workspaceId: string;
  rootPath: string;
  name: string;
  icon?: string | null;
  iconColor?: unknown;
  storageMode: string;
  status: string;
}

const key = (path: string) => normalizeForCompare(path);

export class FolderPresentationIndex {
  #map: ReadonlyMap<string, FolderPresentation> = new Map();
  #warmTicket = 0;
  readonly #reads: FolderPresentationReads | undefined;
  /** Normalises a loaded view (set by the saved-views service). */
  normalizeView: (value: unknown) => SavedWorkspaceView | null = (v) =>
    typeof v === 'object' && v !== null ? (v as SavedWorkspaceView) : null;

  /** Over `reads`, or the window's registered workspace client. */
  constructor(reads?: FolderPresentationReads) {
    this.#reads = reads;
  }

  get #client(): FolderPresentationReads {
    return this.#reads ?? workspaceReads();
  }

  getByPath(path: string | null | undefined): FolderPresentation | undefined {
    return path ? this.#map.get(key(path)) : undefined;
  }

  has(path: string | null | undefined): boolean {
    return !!path && this.#map.has(key(path));
  }

  put(presentation: FolderPresentation): void {
    const next = new Map(this.#map);
    next.set(key(presentation.rootPath), presentation);
    this.#map = next;
  }

  /** Replaces the cached views of a known root (nothing for an unknown one). */
  setSavedViews(rootPath: string, views: readonly SavedWorkspaceView[]): void {
    const entry = this.getByPath(rootPath);
    if (entry) this.put({ ...entry, savedViews: [...views] });
  }

  clear(): void {
    this.#map = new Map();
  }

  async #views(path: string): Promise<SavedWorkspaceView[]> {
    const list = await this.#client.savedViews<unknown>(path);
    return Array.isArray(list) ? list.map((v) => this.normalizeView(v)).filter((v): v is SavedWorkspaceView => v !== null) : [];
  }

  /** Rebuilds the map from the summaries that are not missing; the new map replaces the old one at once. */
  async warmFromSummaries(summaries: readonly FolderPresentationSummary[]): Promise<void> {
    const ticket = ++this.#warmTicket;
    const previous = this.#map;
    const entries = await Promise.all(
      summaries
        .filter((s) => s && s.status !== 'missing' && typeof s.rootPath === 'string' && s.rootPath !== '')
        .map(async (s): Promise<FolderPresentation> => {
          const old = previous.get(key(s.rootPath));
          let savedViews: SavedWorkspaceView[];
          if (old && old.folderId === s.workspaceId) savedViews = old.savedViews;
          else savedViews = await this.#views(s.rootPath).catch(() => []);
          return {
            folderId: s.workspaceId,
            rootPath: s.rootPath,
            name: s.name,
            icon: s.icon ?? null,
            iconColor: s.iconColor ?? null,
            storageMode: s.storageMode,
            savedViews,
          };
        }),
    );
    if (ticket !== this.#warmTicket) return;
    const next = new Map<string, FolderPresentation>();
    for (const e of entries) {
      // Views saved while the warm-up ran stay (the service put them into the current map).
      const current = this.#map.get(key(e.rootPath));
      next.set(
        key(e.rootPath),
        current && current !== previous.get(key(e.rootPath)) && current.folderId === e.folderId
          ? { ...e, savedViews: current.savedViews }
          : e,
      );
    }
    this.#map = next;
  }

  /** Looks a path up as a Workspace Folder root and caches it; nothing on any failure. */
  async discover(path: string): Promise<FolderPresentation | undefined> {
    try {
      const [savedViews, folderId] = await Promise.all([this.#views(path), this.#client.workspaceId(path)]);
      if (typeof folderId !== 'string' || folderId === '') return undefined;
      const entry: FolderPresentation = {
        folderId,
        rootPath: path,
        name: getLeafName(path),
        icon: null,
        iconColor: null,
        storageMode: '',
        savedViews,
      };
      this.put(entry);
      return entry;
    } catch {
      return undefined;
    }
  }
}

export const folderPresentationIndex = new FolderPresentationIndex();
