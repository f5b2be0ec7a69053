// Opening the bulk rename dialog for a pane's items, and what follows a commit: the pane carries
// ratings, tags, favourites, metadata caches and its selection over to the new paths, and a toast
// offers one undo, which runs the inverse plan through the same command.
import { errorText } from '$framework/errors';
import type { ToastOptions } from 'ostrelan-ui';
import type { BulkRenameItem } from './bulk-rename.logic';
import type { BulkRenameOutcome, BulkRenamePath } from './bulk-rename-state.svelte';

/** The pane as the dialog's command uses it (an `ExplorerPane`). */
export interface BulkRenamePane {
  sortedFiles?: readonly BulkRenameItem[];
  selectedPaths?: ReadonlySet<string>;
  focusedPath?: string | null;
  select?(paths: Iterable<string>, focus?: string | null): void;
  navigation?: { refresh?(): Promise<unknown> | unknown };
  /** The pane's workspace values (ratings and tags), when the folder has them. */
  workspace?: {
    getRating?(path: string): number;
    setRating?(path: string, rating: number): Promise<unknown>;
    getTagNames?(path: string): string[];
    setTagNames?(path: string, names: string[]): Promise<unknown>;
  } | null;
}

export interface BulkRenameCommandHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** Shows the dialog (a modal that neither the backdrop nor Escape closes) and resolves with its result. */
  openDialog(items: BulkRenameItem[]): Promise<{ renamed: BulkRenamePath[] } | undefined>;
  toast(o: ToastOptions): void;
  alert(o: { title: string; message: string }): Promise<void>;
  emit(event: string, payload: unknown): void;
  updateFavoritePath?(oldPath: string, newPath: string, label: string): Promise<unknown>;
  invalidateMetadata?(path: string): void;
  formatCount?(n: number): string;
}

export interface ValueSnapshot {
  item: BulkRenameItem;
  rating: number;
  tags: string[];
}

export const BULK_RENAME_TOAST_ID = 'core.file.bulkRename.toast';
export const BULK_RENAME_UNDO_TOAST_ID = 'core.file.bulkRename.undo.toast';

function leaf(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** The given items in the pane's sort order, or as given when the pane's list lacks one of them. */
export function orderItems(pane: BulkRenamePane, items: readonly BulkRenameItem[]): BulkRenameItem[] {
  const wanted = new Set(items.map((i) => i.path));
  const sorted = (pane.sortedFiles ?? []).filter((f) => wanted.has(f.path));
  return sorted.length === items.length ? [...sorted] : [...items];
}

export function takeSnapshots(pane: BulkRenamePane, items: readonly BulkRenameItem[]): Map<string, ValueSnapshot> {
  const out = new Map<string, ValueSnapshot>();
  const ws = pane.workspace ?? null;
  for (const item of items) {
    let rating = 0;
    let tags: string[] = [];
    if (!item.is_dir) {
      try {
        rating = ws?.getRating?.(item.path) ?? 0;
        tags = [...(ws?.getTagNames?.(item.path) ?? [])];
      } catch {
        rating = 0;
        tags = [];
      }
    }
    out.set(item.path, { item, rating, tags });
  }
  return out;
}

/** Carries the pane over a committed plan (`forward`), or back over an undone one. */
export async function reconcilePane(
  host: BulkRenameCommandHost,
  pane: BulkRenamePane,
  renamed: readonly BulkRenamePath[],
  snapshots: ReadonlyMap<string, ValueSnapshot>,
  direction: 'forward' | 'undo',
): Promise<void> {
  const map = new Map(renamed.map((r) => [r.source, r.destination]));
  const selected = [...(pane.selectedPaths ?? [])].map((p) => map.get(p) ?? p);
  const focused = pane.focusedPath ?? null;
  const ws = pane.workspace ?? null;
  for (const r of renamed) {
    const snap = snapshots.get(direction === 'forward' ? r.source : r.destination);
    try {
      await host.updateFavoritePath?.(r.source, r.destination, leaf(r.destination));
    } catch {
      // favourites are best effort
    }
    if (snap && !snap.item.is_dir) {
      try {
        if (snap.rating > 0 && ws?.setRating) {
          await ws.setRating(r.destination, snap.rating);
          await ws.setRating(r.source, 0);
        }
      } catch {
        // the rename stands
      }
      try {
        if (snap.tags.length > 0 && ws?.setTagNames) {
          await ws.setTagNames(r.destination, snap.tags);
          await ws.setTagNames(r.source, []);
        }
      } catch {
        // the rename stands
      }
    }
    host.invalidateMetadata?.(r.source);
    host.invalidateMetadata?.(r.destination);
    host.emit(snap?.item.is_dir ? 'core.directory.renamed' : 'core.file.renamed', { oldPath: r.source, newPath: r.destination });
  }
  try {
    await pane.navigation?.refresh?.();
  } catch {
    // the folder's watcher shows the change as well
  }
  if (pane.select) {
    const focus = focused && map.has(focused) ? map.get(focused)! : undefined;
    pane.select(selected, focus);
  }
}

function count(host: BulkRenameCommandHost, n: number): string {
  return host.formatCount ? host.formatCount(n) : n.toLocaleString();
}

/** Opens the dialog for the items of a pane; after a commit reconciles the pane and offers the undo. */
export async function openBulkRename(host: BulkRenameCommandHost, pane: BulkRenamePane, items: readonly BulkRenameItem[]): Promise<void> {
  const ordered = orderItems(pane, items);
  const snapshots = takeSnapshots(pane, ordered);
  const result = await host.openDialog(ordered);
  if (!result || result.renamed.length === 0) return;
  const renamed = result.renamed;
  await reconcilePane(host, pane, renamed, snapshots, 'forward');
  let used = false;
  host.toast({
    id: BULK_RENAME_TOAST_ID,
    message: `Renamed ${count(host, renamed.length)} items`,
    variant: 'success',
    duration: 8000,
    dismissible: true,
    action: {
      label: 'Undo',
      onclick: () => {
        if (used) return;
        used = true;
        void undoBulkRename(host, pane, renamed, snapshots);
      },
    },
  });
}

export async function undoBulkRename(
  host: BulkRenameCommandHost,
  pane: BulkRenamePane,
  renamed: readonly BulkRenamePath[],
  snapshots: ReadonlyMap<string, ValueSnapshot>,
): Promise<void> {
  const inverse = renamed.map((r) => ({ source: r.destination, destination: r.source }));
  let outcome: BulkRenameOutcome;
  try {
    outcome = await host.invoke<BulkRenameOutcome>('bulk_rename_paths_cmd', { paths: inverse });
  } catch (err) {
    outcome = { status: 'failed', message: errorText(err), phase: 'commit', recovery: [] };
  }
  if (outcome.status === 'failed') {
    let message = outcome.message;
    if (outcome.recovery.length > 0) {
      message += '\n\nPaths needing recovery:\n' + outcome.recovery.map((r) => `${r.currentPath ?? r.originalPath}: ${r.error}`).join('\n');
    }
    await host.alert({ title: 'Could not undo Bulk Rename', message });
    return;
  }
  await reconcilePane(host, pane, outcome.renamed, snapshots, 'undo');
  host.toast({ id: BULK_RENAME_UNDO_TOAST_ID, message: 'Bulk Rename undone', variant: 'success', duration: 3500, dismissible: true });
}
