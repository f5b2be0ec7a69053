// The pure parts of the "Known Workspaces" dialog: the entries in display order, the member outline,
// the header badges and the actions each workspace offers.
import { compareKnownWorkspacesByName, type WorkspaceFolderSummary } from '$app_core/state/known-workspaces';
import type { KnownWorkspaceEntry } from '$app_core/state/session-record';

export interface MemberLike {
  path: string;
  filename?: string;
  status?: string;
}

export interface OutlineRow {
  kind: 'folder' | 'file';
  label: string;
  depth: number;
  /** 18 px per level. */
  indent: number;
  missing: boolean;
  key: string;
}

export type KnownWorkspaceAction = 'open' | 'new-tab' | 'locate' | 'store-home' | 'make-portable' | 'hide' | 'show' | 'forget' | 'remove';

export const ACTION_LABELS: Record<KnownWorkspaceAction, string> = {
  open: 'Open',
  'new-tab': 'New Tab',
  locate: 'Locate Folder\u2026',
  'store-home': 'Store Home',
  'make-portable': 'Make Portable',
  hide: 'Hide from Workspaces',
  show: 'Show in Workspaces',
  forget: 'Forget',
  remove: 'Remove\u2026',
};

/** Every summary as a known entry, sorted by display name. */
export function knownEntriesFromSummaries(summaries: readonly WorkspaceFolderSummary[]): KnownWorkspaceEntry[] {
  return summaries
    .map((s) => {
      const e: KnownWorkspaceEntry = {
        workspaceId: s.workspaceId,
        path: s.rootPath,
        name: s.name,
        icon: s.icon ?? null,
        lastOpened: 0,
        storageMode: s.storageMode,
        status: s.status,
        developerHidden: s.developerHidden,
      };
      if (s.iconColor) e.iconColor = s.iconColor;
      return e;
    })
    .sort(compareKnownWorkspacesByName);
}

const pathCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

function relative(root: string, path: string): string {
  const base = root.endsWith('/') ? root : `${root}/`;
  return path.startsWith(base) ? path.slice(base.length) : path;
}

/** The members sorted by path as an indented outline: each folder not shown yet, then the file. */
export function memberOutline(rootPath: string, members: readonly MemberLike[]): OutlineRow[] {
  const sorted = [...members].sort(
    (a, b) => pathCollator.compare(fold(a.path), fold(b.path)) || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0),
  );
  const shown = new Set<string>();
  const rows: OutlineRow[] = [];
  for (const m of sorted) {
    const parts = relative(rootPath, m.path).split('/').filter(Boolean);
    if (parts.length === 0) continue;
    for (let d = 0; d < parts.length - 1; d++) {
      const key = parts.slice(0, d + 1).join('/');
      if (shown.has(key)) continue;
      shown.add(key);
      rows.push({ kind: 'folder', label: parts[d], depth: d, indent: d * 18, missing: false, key: `d:${key}` });
    }
    const depth = parts.length - 1;
    rows.push({ kind: 'file', label: parts[depth], depth, indent: depth * 18, missing: m.status === 'missing', key: `f:${m.path}` });
  }
  return rows;
}

export function headerBadges(entry: KnownWorkspaceEntry, members: readonly MemberLike[] | null): string[] {
  const out: string[] = [];
  if (entry.storageMode) out.push(entry.storageMode);
  if (entry.status === 'missing') out.push('Missing');
  if (entry.developerHidden) out.push('Hidden');
  if (members) {
    out.push(`${members.length} ${members.length === 1 ? 'file' : 'files'}`);
    const missing = members.filter((m) => m.status === 'missing').length;
    if (missing > 0) out.push(`${missing} missing`);
  }
  return out;
}

export function workspaceActions(entry: KnownWorkspaceEntry): KnownWorkspaceAction[] {
  const missing = entry.status === 'missing';
  const portable = entry.storageMode === 'portable';
  const out: KnownWorkspaceAction[] = [];
  if (!missing) out.push('open', 'new-tab');
  if (missing && !portable) out.push('locate');
  if (!missing) out.push(portable ? 'store-home' : 'make-portable');
  out.push(entry.developerHidden ? 'show' : 'hide');
  out.push(portable && missing ? 'forget' : 'remove');
  return out;
}
