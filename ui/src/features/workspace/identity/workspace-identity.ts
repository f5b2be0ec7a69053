// How a Workspace Folder is named and drawn (display name, icon, tint), and how an identity change is
// applied to its schema. Pure: the workspace manager and the known-workspace surfaces share these.
import type { CustomColor } from '$app_core/state/custom-color';

/** The icon of a Workspace Folder that names none of its own. */
export const DEFAULT_WORKSPACE_FOLDER_ICON = 'mdi:folder-table';

/** A change of identity; a field that is present but null or blank clears that field. */
export interface WorkspaceIdentityPatch {
  name?: string | null;
  icon?: string | null;
  iconColor?: CustomColor | null;
}

/** Anything that carries a Workspace Folder's identity: its schema or its known workspace entry. */
export interface WorkspaceIdentitySource {
  icon?: string | null;
  iconColor?: CustomColor | null;
}

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** The last non-empty component of the path ("\\" counts as "/"), else the path itself. */
export function workspaceFolderLeafName(path: string): string {
  const parts = path
    .replace(/\\/g, '/')
    .split('/')
    .filter((p) => p.length > 0);
  return parts.at(-1) ?? path;
}

export function resolveWorkspaceFolderIcon(source: WorkspaceIdentitySource | null | undefined): string {
  return trimmed(source?.icon) || DEFAULT_WORKSPACE_FOLDER_ICON;
}

/** The source's tint, or null for none. */
export function resolveWorkspaceFolderIconColor(source: WorkspaceIdentitySource | null | undefined): CustomColor | null {
  return source?.iconColor ?? null;
}

export function resolveWorkspaceFolderDisplayName(
  schemaName: string | null | undefined,
  folderPath: string,
  knownName?: string | null,
): string {
  return trimmed(schemaName) || trimmed(knownName) || workspaceFolderLeafName(folderPath);
}

/**
 * A copy of the schema with each field present in the patch set (name and icon trimmed) or, when it
 * is null or blank, removed. Fields absent from the patch, and every other key, stay as they are.
 */
export function applyWorkspaceIdentityPatch<S extends object>(schema: S, patch: WorkspaceIdentityPatch): S {
  const next: Record<string, unknown> = { ...(schema as Record<string, unknown>) };
  for (const key of ['name', 'icon'] as const) {
    if (!Object.hasOwn(patch, key)) continue;
    const value = trimmed(patch[key]);
    if (value) next[key] = value;
    else delete next[key];
  }
  if (Object.hasOwn(patch, 'iconColor')) {
    const color: unknown = patch.iconColor;
    if (color == null || (typeof color === 'string' && !color.trim())) delete next.iconColor;
    else next.iconColor = color;
  }
  return next as S;
}
