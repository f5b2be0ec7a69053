// Named Layouts of the main window's centre, kept in app.db through the work-environment commands.
//
// The manager owns the catalog and is the only authority over the active Layout: it restores it at
// start (falling back to another Layout, after a backup of the store, when that fails), saves the
// centre of the active Layout whenever it changes, and creates, duplicates, switches, renames,
// recolours and deletes Layouts. Commits reach the store one at a time, in call order.
//
// The Layout rows hold the main window's centre. A further main window starts from the active
// Layout but keeps its own centre in a session entry of its own (the host's `saveWindowCenter`), so
// that its saves never replace what the main window stored.
import { errorText } from '$framework/errors';

import {
  isCenterLayoutSnapshot,
  patchCenterLayoutActiveIdentity,
  type CenterLayoutSnapshotV1,
} from '../center-layout/center-persistence.logic';
import type { CenterCommitHooks } from '../center-layout/center-replacement.logic';
import { uuidv4 } from '$shared/utils/uuid';
import { parseLayoutColorJson, type CustomColor } from './layout-color.logic';
import { createLayoutCenterSnapshot, duplicateLayoutCenterSnapshot } from './layout-snapshot.logic';

export const ACTIVE_IDENTITY_SAVE_DELAY = 150;

export interface Layout {
  id: string;
  name: string;
  icon?: string;
  color?: CustomColor;
  createdAt: number;
  updatedAt: number;
  snapshot?: CenterLayoutSnapshotV1;
}

export interface LayoutIdentityPatch {
  name?: string;
  icon?: string;
  color?: CustomColor | null;
}

export interface LayoutIdentityRecord {
  id: string;
  name: string;
  icon: string | null;
  colorJson: string | null;
  createdAtUnixMs: number;
  updatedAtUnixMs: number;
}

export interface LayoutRowRecord extends LayoutIdentityRecord {
  snapshotJson: string;
}

export interface WorkEnvironmentCatalogRecord {
  activeLayoutId: string | null;
  layouts: LayoutIdentityRecord[];
}

export interface LayoutCommitRecord {
  upsert?: LayoutRowRecord;
  deleteId?: string;
  activeLayoutId?: string;
}

export type LayoutSaveFailureAction = 'retry' | 'discard' | 'return';

export interface LayoutHost {
  storageReady(): Promise<void>;
  /** The `WorkEnvironmentCatalog`; anything else reads as an empty catalog. */
  loadCatalog(): Promise<WorkEnvironmentCatalogRecord | unknown>;
  loadSnapshot(layoutId: string): Promise<string | null>;
  commit(commit: LayoutCommitRecord): Promise<void>;
  captureCenter(): CenterLayoutSnapshotV1;
  createDefaultCenter(): Promise<CenterLayoutSnapshotV1> | CenterLayoutSnapshotV1;
  replaceCenter(snapshot: CenterLayoutSnapshotV1, hooks?: CenterCommitHooks): Promise<boolean>;
  activeGroupId(): string;
  activeTabId(): string | null | undefined;
  backupStore(): Promise<string>;
  /**
   * Given in a further main window: its centre is this window's own session entry, saved here, and
   * never written into a Layout's row (the main window's centre lives there; a further window's save
   * must not replace it). Unset in the main window.
   */
  saveWindowCenter?(snapshot: CenterLayoutSnapshotV1): Promise<void>;
  reportPersistenceError(error: unknown): void;
  reportRestoreRecovery(failedLayoutName: string, recoveredLayoutName: string, backupPath: string): void;
}

export interface LayoutManagerOptions {
  now?: () => number;
  newId?: () => string;
}

function copySnapshot(snapshot: CenterLayoutSnapshotV1): CenterLayoutSnapshotV1 {
  return JSON.parse(JSON.stringify(snapshot)) as CenterLayoutSnapshotV1;
}

function copyLayout(layout: Layout): Layout {
  return { ...layout, snapshot: layout.snapshot ? copySnapshot(layout.snapshot) : undefined };
}

function lower(name: string): string {
  return name.toLocaleLowerCase();
}

export function layoutRow(layout: Layout): LayoutRowRecord {
  if (!layout.snapshot) throw new Error('Layout snapshot is required to persist');
  return {
    id: layout.id,
    name: layout.name,
    icon: layout.icon ?? null,
    colorJson: layout.color ? JSON.stringify(layout.color) : null,
    createdAtUnixMs: layout.createdAt,
    updatedAtUnixMs: layout.updatedAt,
    snapshotJson: JSON.stringify(layout.snapshot),
  };
}

/** Parses stored snapshot text; anything unusable reads as none. */
export function parseStoredLayoutSnapshot(text: string | null | undefined): CenterLayoutSnapshotV1 | undefined {
  if (typeof text !== 'string') return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isCenterLayoutSnapshot(value)) return undefined;
  try {
    return createLayoutCenterSnapshot(value);
  } catch {
    return undefined;
  }
}

export class LayoutManager {
  layouts: readonly Layout[] = $state.raw([]);
  activeLayoutId: string = $state.raw('');
  #saveError: unknown = $state.raw(undefined);

  #host: LayoutHost;
  #now: () => number;
  #newId: () => string;
  #loadPromise: Promise<void> | undefined;
  #activeIdentityTimer: ReturnType<typeof setTimeout> | undefined;
  #saveQueue: Promise<unknown> = Promise.resolve();
  #lastPersistedActive: Layout | undefined;
  #restored = false;
  /** The active Layout's stored snapshot, read as soon as the catalog names it (taken once by the restore). */
  #snapshotRead: { layoutId: string; text: Promise<string | null> } | undefined;
  #discardNextFlush = false;
  #teardownFlush: (() => void) | undefined;

  constructor(host: LayoutHost, options: LayoutManagerOptions = {}) {
    this.#host = host;
    this.#now = options.now ?? Date.now;
    this.#newId = options.newId ?? uuidv4;
  }

  // ---------------------------------------------------------------------------------------------
  // Life cycle

  init(): void {
    this.#load();
    if (!this.#teardownFlush && typeof window !== 'undefined' && typeof document !== 'undefined') {
      const onPageHide = () => void this.flush().catch(() => {});
      const onVisibility = () => {
        if (document.visibilityState === 'hidden') onPageHide();
      };
      window.addEventListener('pagehide', onPageHide);
      document.addEventListener('visibilitychange', onVisibility);
      this.#teardownFlush = () => {
        window.removeEventListener('pagehide', onPageHide);
        document.removeEventListener('visibilitychange', onVisibility);
      };
    }
  }

  ready(): Promise<void> {
    return this.#load();
  }

  destroy(): void {
    this.#cancelIdentityTimer();
    this.#teardownFlush?.();
    this.#teardownFlush = undefined;
  }

  get activeLayout(): Layout | undefined {
    return this.layouts.find((l) => l.id === this.activeLayoutId);
  }

  get hasPendingSaveError(): boolean {
    return this.#saveError !== undefined;
  }

  get isRestored(): boolean {
    return this.#restored;
  }

  get(id: string): Layout | undefined {
    return this.layouts.find((l) => l.id === id);
  }

  isActive(id: string): boolean {
    return id === this.activeLayoutId;
  }

  nameAvailable(name: string, excludingId?: string): boolean {
    const wanted = lower(name.trim());
    if (wanted === '') return false;
    return !this.layouts.some((l) => l.id !== excludingId && lower(l.name) === wanted);
  }

  // ---------------------------------------------------------------------------------------------
  // Catalog

  #load(): Promise<void> {
    this.#loadPromise ??= this.#loadCatalog();
    return this.#loadPromise;
  }

  async #loadCatalog(): Promise<void> {
    await this.#host.storageReady();
    const catalog = ((await this.#host.loadCatalog()) ?? {}) as Partial<WorkEnvironmentCatalogRecord>;
    const records = Array.isArray(catalog.layouts) ? catalog.layouts : [];
    const layouts: Layout[] = records.map((r) => ({
      id: r.id,
      name: r.name,
      icon: r.icon ? r.icon : undefined,
      color: parseLayoutColorJson(r.colorJson),
      createdAt: r.createdAtUnixMs,
      updatedAt: r.updatedAtUnixMs,
    }));

    if (layouts.length === 0) {
      const first = await this.#freshLayout('Default');
      this.layouts = [{ ...first, snapshot: undefined }];
      this.activeLayoutId = first.id;
      await this.#commit({ upsert: layoutRow(first), activeLayoutId: first.id });
      this.#lastPersistedActive = copyLayout(first);
      return;
    }

    const taken = new Set<string>();
    for (const layout of layouts) {
      const base = layout.name.trim() === '' ? 'Layout' : layout.name.trim();
      let name = base;
      for (let n = 2; taken.has(lower(name)); n += 1) name = `${base} ${n}`;
      taken.add(lower(name));
      layout.name = name;
    }
    this.layouts = layouts;
    const stored = catalog.activeLayoutId;
    this.activeLayoutId = layouts.some((l) => l.id === stored) ? (stored as string) : layouts[0].id;
    // The restore reads this snapshot next; the read runs while the window waits for its plugins.
    if (!this.#restored) {
      const text = this.#host.loadSnapshot(this.activeLayoutId);
      text.catch(() => {});
      this.#snapshotRead = { layoutId: this.activeLayoutId, text };
    }
  }

  /**
   * The active Layout's centre as the catalog load read it ahead of the restore (none when it was not
   * read, is unreadable, or the restore has run); the restore still takes the read itself.
   */
  async activeSnapshotAhead(): Promise<CenterLayoutSnapshotV1 | undefined> {
    await this.#load();
    const layout = this.activeLayout;
    if (this.#restored || !layout) return undefined;
    if (layout.snapshot) return layout.snapshot;
    const early = this.#snapshotRead;
    if (early?.layoutId !== layout.id) return undefined;
    try {
      return parseStoredLayoutSnapshot(await early.text);
    } catch {
      return undefined;
    }
  }

  async #freshLayout(name: string, icon?: string, color?: CustomColor): Promise<Layout> {
    const now = this.#now();
    const snapshot = createLayoutCenterSnapshot(await this.#host.createDefaultCenter());
    return { id: this.#newId(), name, icon, color, createdAt: now, updatedAt: now, snapshot };
  }

  async #storedSnapshot(layoutId: string): Promise<CenterLayoutSnapshotV1 | undefined> {
    const early = this.#snapshotRead;
    this.#snapshotRead = undefined;
    const text = early?.layoutId === layoutId ? early.text : this.#host.loadSnapshot(layoutId);
    return parseStoredLayoutSnapshot(await text);
  }

  async #requiredSnapshot(layout: Layout): Promise<CenterLayoutSnapshotV1> {
    const snapshot = layout.snapshot ? copySnapshot(layout.snapshot) : await this.#storedSnapshot(layout.id);
    if (!snapshot) throw new Error('Layout snapshot is malformed');
    return snapshot;
  }

  /** Like the required snapshot, but an unreadable or malformed one reads as none. */
  async #usableSnapshot(layout: Layout): Promise<CenterLayoutSnapshotV1 | undefined> {
    try {
      return await this.#requiredSnapshot(layout);
    } catch {
      return undefined;
    }
  }

  #replaceLayout(next: Layout): void {
    this.layouts = this.layouts.map((l) => (l.id === next.id ? next : l));
  }

  #withoutSnapshot(id: string): readonly Layout[] {
    return this.layouts.map((l) => (l.id === id && l.snapshot ? { ...l, snapshot: undefined } : l));
  }

  // ---------------------------------------------------------------------------------------------
  // Commits

  #commit(commit: LayoutCommitRecord): Promise<void> {
    // A snapshot read before this write may be stale.
    this.#snapshotRead = undefined;
    const run = this.#saveQueue.then(
      () => this.#host.commit(commit),
      () => this.#host.commit(commit),
    );
    this.#saveQueue = run.catch(() => {});
    return run.then(
      () => {
        this.#saveError = undefined;
        const active = this.activeLayout;
        if (active?.snapshot) this.#lastPersistedActive = copyLayout(active);
      },
      (error) => {
        this.#saveError = error ?? new Error('Layout commit failed');
        throw error;
      },
    );
  }

  /** Runs a commit; when it fails, puts the catalog and active id back and raises the error. */
  async #commitOrRollback(commit: LayoutCommitRecord, layouts: readonly Layout[], activeId: string): Promise<void> {
    try {
      await this.#commit(commit);
    } catch (error) {
      this.layouts = layouts;
      this.activeLayoutId = activeId;
      throw error;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Restore

  async restoreActive(): Promise<boolean> {
    await this.#load();
    const failed = this.activeLayout;
    if (!failed) throw new Error('Layout catalog has no active Layout');

    // A stored centre that cannot be read is handled like one the centre refused: the start falls
    // back instead of staying in its loading state.
    const snapshot = await this.#usableSnapshot(failed);
    if (snapshot && (await this.#host.replaceCenter(copySnapshot(snapshot)))) {
      this.#replaceLayout({ ...failed, snapshot });
      this.#restored = true;
      this.#lastPersistedActive = copyLayout({ ...failed, snapshot });
      return true;
    }

    const backupPath = await this.#host.backupStore();

    for (const candidate of this.layouts) {
      if (candidate.id === failed.id) continue;
      const candidateSnapshot = await this.#usableSnapshot(candidate);
      if (!candidateSnapshot) continue;
      const ok = await this.#host.replaceCenter(copySnapshot(candidateSnapshot), {
        afterCommit: async () => {
          const before = this.layouts;
          const beforeActive = this.activeLayoutId;
          const opened: Layout = { ...candidate, snapshot: candidateSnapshot };
          this.layouts = this.#withoutSnapshot(beforeActive).map((l) => (l.id === candidate.id ? opened : l));
          this.activeLayoutId = candidate.id;
          await this.#commitOrRollback({ upsert: layoutRow(opened), activeLayoutId: opened.id }, before, beforeActive);
        },
      });
      if (ok) {
        this.#restored = true;
        this.#host.reportRestoreRecovery(failed.name, candidate.name, backupPath);
        return true;
      }
    }

    let name = 'Default';
    for (let n = 2; !this.nameAvailable(name); n += 1) name = `Default ${n}`;
    const fresh = await this.#freshLayout(name);
    const ok = await this.#host.replaceCenter(copySnapshot(fresh.snapshot!), {
      afterCommit: async () => {
        const before = this.layouts;
        const beforeActive = this.activeLayoutId;
        this.layouts = [...this.#withoutSnapshot(beforeActive), fresh];
        this.activeLayoutId = fresh.id;
        await this.#commitOrRollback({ upsert: layoutRow(fresh), activeLayoutId: fresh.id }, before, beforeActive);
      },
    });
    if (!ok) throw new Error(`Could not restore Layout "${failed.name}" or a fresh recovery Layout`);
    this.#restored = true;
    this.#host.reportRestoreRecovery(failed.name, fresh.name, backupPath);
    return true;
  }

  // ---------------------------------------------------------------------------------------------
  // Saving

  #cancelIdentityTimer(): void {
    if (this.#activeIdentityTimer !== undefined) clearTimeout(this.#activeIdentityTimer);
    this.#activeIdentityTimer = undefined;
  }

  async #saveWholeCenter(): Promise<void> {
    this.#cancelIdentityTimer();
    const active = this.activeLayout;
    if (!active) throw new Error('Layout catalog has no active Layout');
    const snapshot = createLayoutCenterSnapshot(this.#host.captureCenter());
    const next: Layout = { ...active, snapshot, updatedAt: this.#now() };
    this.#replaceLayout(next);
    const own = this.#host.saveWindowCenter;
    if (own) await this.#queued(() => own(copySnapshot(snapshot)));
    else await this.#commit({ upsert: layoutRow(next) });
  }

  /** A save of the window's own entry, in the commits' queue and with their error state. */
  #queued(save: () => Promise<void>): Promise<void> {
    const run = this.#saveQueue.then(save, save);
    this.#saveQueue = run.catch(() => {});
    return run.then(
      () => {
        this.#saveError = undefined;
      },
      (error) => {
        this.#saveError = error ?? new Error('Window centre save failed');
        throw error;
      },
    );
  }

  scheduleSave(): void {
    if (!this.#restored) return;
    this.#saveWholeCenter().catch((error) => {
      this.#saveError ??= error;
      this.#host.reportPersistenceError(error);
    });
  }

  scheduleActiveIdentitySave(): void {
    if (!this.#restored) return;
    this.#cancelIdentityTimer();
    this.#activeIdentityTimer = setTimeout(() => {
      this.#activeIdentityTimer = undefined;
      this.#saveActiveIdentity().catch((error) => this.#host.reportPersistenceError(error));
    }, ACTIVE_IDENTITY_SAVE_DELAY);
  }

  async #saveActiveIdentity(): Promise<void> {
    if (this.#host.saveWindowCenter) return this.#saveWholeCenter();
    const active = this.activeLayout;
    if (!active?.snapshot) throw new Error('Layout catalog has no active Layout');
    const snapshot = patchCenterLayoutActiveIdentity(active.snapshot, this.#host.activeGroupId(), this.#host.activeTabId() ?? undefined);
    const next: Layout = { ...active, snapshot, updatedAt: this.#now() };
    this.#replaceLayout(next);
    await this.#commit({ upsert: layoutRow(next) });
  }

  async flush(): Promise<void> {
    this.#cancelIdentityTimer();
    if (this.#discardNextFlush) {
      this.#discardNextFlush = false;
      return;
    }
    if (!this.#restored) {
      await this.#saveQueue;
      if (this.#saveError !== undefined) throw this.#saveError;
      return;
    }
    await this.#saveWholeCenter();
  }

  retryPendingSave(): Promise<void> {
    return this.flush();
  }

  discardPendingChanges(): void {
    this.#cancelIdentityTimer();
    const last = this.#lastPersistedActive;
    if (last) {
      const copy = copyLayout(last);
      this.layouts = this.layouts.some((l) => l.id === copy.id)
        ? this.layouts.map((l) => (l.id === copy.id ? copy : l))
        : [...this.layouts, copy];
      this.activeLayoutId = copy.id;
    }
    this.#saveQueue = Promise.resolve();
    this.#saveError = undefined;
    this.#discardNextFlush = true;
  }

  // ---------------------------------------------------------------------------------------------
  // Catalog changes

  #acceptName(name: string, excludingId?: string): string {
    const trimmed = name.trim();
    if (trimmed === '') throw new Error('Layout name is required');
    if (!this.nameAvailable(trimmed, excludingId)) throw new Error(`A Layout named "${trimmed}" already exists`);
    return trimmed;
  }

  /** Opens a new Layout in the centre; `insert` places it in the catalog. */
  async #open(layout: Layout, insert: (layouts: readonly Layout[]) => Layout[]): Promise<Layout> {
    const ok = await this.#host.replaceCenter(copySnapshot(layout.snapshot!), {
      beforeCommit: () => this.flush(),
      afterCommit: async () => {
        const before = this.layouts;
        const beforeActive = this.activeLayoutId;
        this.layouts = insert(this.#withoutSnapshot(beforeActive));
        this.activeLayoutId = layout.id;
        await this.#commitOrRollback({ upsert: layoutRow(layout), activeLayoutId: layout.id }, before, beforeActive);
      },
    });
    if (!ok) throw new Error('Layout switch cancelled');
    return layout;
  }

  async create(name: string, icon?: string, color?: CustomColor): Promise<Layout> {
    await this.#load();
    const accepted = this.#acceptName(name);
    const layout = await this.#freshLayout(accepted, icon, color);
    return this.#open(layout, (layouts) => [...layouts, layout]);
  }

  async duplicate(sourceId: string, name: string): Promise<Layout> {
    await this.#load();
    const source = this.get(sourceId);
    if (!source) throw new Error('Layout is no longer available');
    const accepted = this.#acceptName(name);
    if (this.isActive(sourceId)) await this.flush();
    const snapshot = duplicateLayoutCenterSnapshot(await this.#requiredSnapshot(this.get(sourceId) ?? source), this.#newId);
    const now = this.#now();
    const layout: Layout = {
      id: this.#newId(),
      name: accepted,
      icon: source.icon,
      color: source.color,
      createdAt: now,
      updatedAt: now,
      snapshot,
    };
    return this.#open(layout, (layouts) => {
      const at = layouts.findIndex((l) => l.id === sourceId);
      const next = [...layouts];
      next.splice(at < 0 ? next.length : at + 1, 0, layout);
      return next;
    });
  }

  async switchTo(layoutId: string): Promise<boolean> {
    await this.#load();
    if (layoutId === this.activeLayoutId) return true;
    const target = this.get(layoutId);
    if (!target) return false;
    const snapshot = await this.#requiredSnapshot(target);
    return this.#host.replaceCenter(copySnapshot(snapshot), {
      beforeCommit: () => this.flush(),
      afterCommit: async () => {
        const before = this.layouts;
        const beforeActive = this.activeLayoutId;
        this.layouts = this.#withoutSnapshot(beforeActive).map((l) => (l.id === layoutId ? { ...l, snapshot } : l));
        this.activeLayoutId = layoutId;
        await this.#commitOrRollback({ activeLayoutId: layoutId }, before, beforeActive);
      },
    });
  }

  async updateIdentity(layoutId: string, patch: LayoutIdentityPatch): Promise<boolean> {
    await this.#load();
    const layout = this.get(layoutId);
    if (!layout) return false;
    const name = patch.name !== undefined ? this.#acceptName(patch.name, layoutId) : layout.name;
    // A further window's copy of the active Layout is its own centre: the row keeps what is stored.
    const snapshot =
      this.#host.saveWindowCenter && this.isActive(layoutId)
        ? ((await this.#storedSnapshot(layoutId)) ?? (await this.#requiredSnapshot(layout)))
        : await this.#requiredSnapshot(layout);
    const next: Layout = {
      ...layout,
      name,
      updatedAt: this.#now(),
      snapshot,
      icon: patch.icon !== undefined ? patch.icon || undefined : layout.icon,
      color: patch.color !== undefined ? (patch.color ?? undefined) : layout.color,
    };
    const before = this.layouts;
    const current = this.layouts.find((l) => l.id === layoutId) ?? layout;
    const shown = this.#host.saveWindowCenter ? (layout.snapshot ?? snapshot) : snapshot;
    const kept: Layout = this.isActive(layoutId) ? { ...next, snapshot: shown } : { ...next, snapshot: undefined };
    this.layouts = this.layouts.map((l) => (l === current ? kept : l));
    await this.#commitOrRollback({ upsert: layoutRow(next) }, before, this.activeLayoutId);
    return true;
  }

  async delete(layoutId: string): Promise<boolean> {
    await this.#load();
    if (this.isActive(layoutId) || this.layouts.length <= 1 || !this.get(layoutId)) return false;
    const before = this.layouts;
    this.layouts = this.layouts.filter((l) => l.id !== layoutId);
    await this.#commitOrRollback({ deleteId: layoutId }, before, this.activeLayoutId);
    return true;
  }

  /** For the save-failure prompt: the message of the last failed commit. */
  get saveErrorMessage(): string | undefined {
    return this.#saveError === undefined ? undefined : errorText(this.#saveError);
  }
}
