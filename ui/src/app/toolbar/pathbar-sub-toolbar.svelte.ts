// The sub-toolbar a path bar command can open below the bar, one per pane: which command's
// sub-toolbar is open, and whether the user has touched it (the pane snapshot keeps it only then).
import {
  isPathBarSubToolbarAvailable,
  pathBarSubToolbarSnapshotField,
  resolvePersistedPathBarSubToolbar,
  type PathBarConfigV3,
} from './pathbar-config.logic';

const open = $state<Record<string, { id: string | null; touched: boolean }>>({});

export function openSubToolbarId(paneId: string): string | null {
  return open[paneId]?.id ?? null;
}

/** Opens a command's sub-toolbar for a pane, or closes it when it is the open one. */
export function togglePathBarSubToolbar(paneId: string, commandId: string, stored: PathBarConfigV3): void {
  const current = open[paneId]?.id ?? null;
  const next = current === commandId || !isPathBarSubToolbarAvailable(commandId, stored) ? null : commandId;
  open[paneId] = { id: next, touched: true };
}

/** After a layout change: every pane whose open sub-toolbar is no longer available closes it. */
export function reconcilePathBarSubToolbars(stored: PathBarConfigV3): void {
  for (const [paneId, state] of Object.entries(open)) {
    if (state.id && !isPathBarSubToolbarAvailable(state.id, stored)) open[paneId] = { id: null, touched: true };
  }
}

/** Once per pane: the sub-toolbar its saved snapshot names (closed when retired or no longer placed). */
export function restorePathBarSubToolbar(paneId: string, saved: unknown, stored: PathBarConfigV3): void {
  if (open[paneId]) return;
  open[paneId] = resolvePersistedPathBarSubToolbar(saved, stored);
}

/** The pane snapshot's field: absent until the user touched the sub-toolbar. */
export function pathBarSubToolbarSnapshot(paneId: string): { activeSubToolbarId?: string | null } {
  const state = open[paneId];
  return state ? pathBarSubToolbarSnapshotField(state.id, state.touched) : {};
}
