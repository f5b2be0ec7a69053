// The navigator's list of known Workspace Folders: the stored list gives only the order and when each
// was last opened; identity and presentation come from the native summaries.
import type { CustomColor } from './custom-color';
import type { KnownWorkspaceEntry } from './session-record';

export interface WorkspaceFolderSummary {
  workspaceId: string;
  rootPath: string;
  name: string;
  icon?: string | null;
  iconColor?: CustomColor | null;
  storageMode: string;
  status: string;
  developerHidden: boolean;
  [key: string]: unknown;
}

function entryFromSummary(s: WorkspaceFolderSummary, lastOpened: number): KnownWorkspaceEntry {
  const entry: KnownWorkspaceEntry = {
    workspaceId: s.workspaceId,
    path: s.rootPath,
    name: s.name,
    icon: s.icon ?? null,
    lastOpened,
    storageMode: s.storageMode,
    status: s.status,
    developerHidden: s.developerHidden,
  };
  if (s.iconColor) entry.iconColor = s.iconColor;
  return entry;
}

export function mergeKnownWorkspaces(
  stored: readonly KnownWorkspaceEntry[],
  summaries: readonly WorkspaceFolderSummary[],
  now: number = Date.now(),
): KnownWorkspaceEntry[] {
  const visible = summaries.filter((s) => s.status === 'active' && s.developerHidden === false);
  const placed = new Set<string>();
  const out: KnownWorkspaceEntry[] = [];
  for (const entry of stored) {
    let summary = entry.workspaceId ? visible.find((s) => s.workspaceId === entry.workspaceId) : undefined;
    if (!summary) summary = visible.find((s) => s.rootPath === entry.path);
    if (!summary || placed.has(summary.workspaceId)) continue;
    placed.add(summary.workspaceId);
    out.push(entryFromSummary(summary, entry.lastOpened));
  }
  for (const s of visible) {
    if (placed.has(s.workspaceId)) continue;
    placed.add(s.workspaceId);
    out.push(entryFromSummary(s, now));
  }
  return out;
}

/** Display order for lists sorted by name: case- and accent-insensitive in the user's locale, then path. */
export function compareKnownWorkspacesByName(a: KnownWorkspaceEntry, b: KnownWorkspaceEntry): number {
  const byName = a.name.localeCompare(b.name, undefined, { sensitivity: 'base' });
  if (byName !== 0) return byName;
  return a.path < b.path ? -1 : a.path > b.path ? 1 : 0;
}
