// What the preview of a Workspace Folder shows of its schema: display name, icon, tint and counts; a
// schema that cannot be read leaves the folder's own name, the default icon and zero counts.
import type { CustomColor } from '$shared/color/custom-color';
import {
  DEFAULT_WORKSPACE_FOLDER_ICON,
  resolveWorkspaceFolderIcon,
  resolveWorkspaceFolderIconColor,
} from '$features/workspace/identity/workspace-identity';

export interface WorkspacePreviewSummary {
  displayName: string;
  icon: string;
  iconColor: CustomColor | null;
  properties: number;
  savedViews: number;
  /** The folder's own name, shown when the schema names the workspace differently. */
  folderName: string | null;
}

export function workspacePreviewSummary(folderName: string, schema: unknown): WorkspacePreviewSummary {
  const s =
    schema && typeof schema === 'object'
      ? (schema as { name?: unknown; icon?: string | null; iconColor?: CustomColor | null; properties?: unknown; savedViews?: unknown })
      : null;
  if (!s)
    return {
      displayName: folderName,
      icon: DEFAULT_WORKSPACE_FOLDER_ICON,
      iconColor: null,
      properties: 0,
      savedViews: 0,
      folderName: null,
    };
  const name = typeof s.name === 'string' ? s.name.trim() : '';
  const displayName = name || folderName;
  return {
    displayName,
    icon: resolveWorkspaceFolderIcon(s),
    iconColor: resolveWorkspaceFolderIconColor(s),
    properties: Array.isArray(s.properties) ? s.properties.length : 0,
    savedViews: Array.isArray(s.savedViews) ? s.savedViews.length : 0,
    folderName: displayName !== folderName ? folderName : null,
  };
}
