// One answer to "which label, icon and colour does this folder get", shared by the Navigator rows,
// explorer tabs, the path bar and the listings; and the icons of drive kinds and cloud providers.
import { normalizeForCompare } from '$shared/utils/path';
import { customColorStyle } from '$shared/color/custom-color';
import type { CustomColor } from '$app_core/state/custom-color';
import type { FavoriteItem, KnownWorkspaceEntry } from '$app_core/state/session-record';
import type { CloudLocationInfo, DriveInfo } from './locations.svelte';

export interface FolderDisplayIdentity {
  label: string;
  icon: string;
  iconColor: CustomColor | null;
}

export interface FolderDisplayActiveWorkspace {
  path: string;
  name?: string;
  icon?: string | null;
  iconColor?: CustomColor | null;
}

export interface FolderDisplayIdentitySources {
  drives?: readonly DriveInfo[];
  cloudLocations?: readonly CloudLocationInfo[];
  favorites?: readonly FavoriteItem[];
  knownWorkspaces?: readonly KnownWorkspaceEntry[];
  activeWorkspace?: FolderDisplayActiveWorkspace | null;
  systemPaths?: Partial<Record<string, string>>;
}

export interface FolderDisplayIdentityOptions {
  defaultIcon?: string;
  isRoot?: boolean;
  fallbackLabel?: string;
}

export const ICONS = {
  folder: 'mdi:folder',
  folderOpen: 'mdi:folder-open',
  hiddenFolder: 'mdi:folder-hidden',
  drive: 'mdi:harddisk',
  usb: 'mdi:usb-flash-drive-outline',
  disc: 'mdi:disc',
  network: 'mdi:folder-network-outline',
  cloud: 'mdi:cloud-outline',
  collection: 'mdi:bookshelf',
} as const;

export function getNavigatorDriveIcon(driveType: string | undefined): string {
  if (driveType === 'disk_image') return ICONS.disc;
  if (driveType === 'network') return ICONS.network;
  if (driveType === 'external') return ICONS.usb;
  return ICONS.drive;
}

export function getNavigatorCloudIcon(provider: string | undefined | null): string {
  switch (provider) {
    case 'iCloud Drive':
      return 'mdi:apple-icloud';
    case 'Google Drive':
      return 'mdi:google-drive';
    case 'OneDrive':
      return 'mdi:microsoft-onedrive';
    case 'Dropbox':
      return 'mdi:dropbox';
    case 'Proton Drive':
      return 'mdi:shield-lock-outline';
    default:
      return ICONS.cloud;
  }
}

const same = (a: string | null | undefined, b: string) => !!a && normalizeForCompare(a) === normalizeForCompare(b);
const trimmed = (s: string | null | undefined) => (typeof s === 'string' && s.trim() ? s.trim() : '');

function leafName(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

export function resolveFolderDisplayIdentity(
  path: string,
  sources: FolderDisplayIdentitySources = {},
  options: FolderDisplayIdentityOptions = {},
): FolderDisplayIdentity {
  const known = sources.knownWorkspaces?.find((w) => same(w.path, path));
  const active = sources.activeWorkspace && same(sources.activeWorkspace.path, path) ? sources.activeWorkspace : null;
  const hasWorkspace = !!known || !!active;
  const workspaceName = hasWorkspace ? trimmed(active?.name) || trimmed(known?.name) || leafName(path) : '';
  const workspaceIcon = hasWorkspace ? trimmed(active?.icon ?? undefined) || trimmed(known?.icon ?? undefined) : '';
  const workspaceColor = active?.iconColor ?? known?.iconColor ?? null;

  const favorite = sources.favorites?.find((f) => {
    if (f.kind !== 'location' && f.kind !== undefined) return false;
    const effective = f.path || (f.systemKey ? sources.systemPaths?.[f.systemKey] : undefined);
    return same(effective, path);
  });
  const cloud = sources.cloudLocations?.find((c) => same(c.path, path));
  const drive = options.isRoot ? sources.drives?.find((d) => same(d.path, path)) : undefined;

  const leaf = leafName(path);
  const label = workspaceName || trimmed(favorite?.label) || cloud?.label || drive?.label || trimmed(options.fallbackLabel) || leaf || path;

  let icon: string;
  let iconColor: CustomColor | null = null;
  if (workspaceIcon) {
    icon = workspaceIcon;
    iconColor = workspaceColor ?? null;
  } else if (trimmed(favorite?.icon)) {
    icon = trimmed(favorite!.icon);
    iconColor = favorite!.iconColor ?? null;
  } else if (cloud) {
    icon = getNavigatorCloudIcon(cloud.provider);
  } else if (drive) {
    icon = getNavigatorDriveIcon(drive.drive_type);
  } else if (options.defaultIcon) {
    icon = options.defaultIcon;
  } else {
    icon = !options.isRoot && leaf.startsWith('.') ? ICONS.hiddenFolder : ICONS.folder;
  }
  return { label, icon, iconColor };
}

export function findEnclosingCloudLocation(
  path: string,
  cloudLocations: readonly CloudLocationInfo[] | undefined,
): CloudLocationInfo | undefined {
  if (!path || !cloudLocations?.length) return undefined;
  const target = normalizeForCompare(path);
  let best: CloudLocationInfo | undefined;
  let bestLen = -1;
  for (const c of cloudLocations) {
    const root = normalizeForCompare(c.path);
    const sep = root.includes('\\') ? '\\' : '/';
    const inside = target === root || target.startsWith(root.endsWith(sep) ? root : root + sep);
    if (inside && root.length > bestLen) {
      best = c;
      bestLen = root.length;
    }
  }
  return best;
}

export function cloudRootListingIcon(
  entry: { is_dir: boolean; path: string },
  cloudLocations: readonly CloudLocationInfo[] | undefined,
): string | undefined {
  if (!entry.is_dir) return undefined;
  const c = cloudLocations?.find((l) => same(l.path, entry.path));
  return c ? getNavigatorCloudIcon(c.provider) : undefined;
}

export function cloudLocationTabBadge(
  currentPath: string,
  tabIcon: string | undefined,
  cloudLocations: readonly CloudLocationInfo[] | undefined,
): { icon: string; label: string } | undefined {
  const c = findEnclosingCloudLocation(currentPath, cloudLocations);
  if (!c) return undefined;
  const icon = getNavigatorCloudIcon(c.provider);
  return tabIcon === icon ? undefined : { icon, label: c.label };
}

/** Inline style that tints an icon with a custom colour, or undefined without one. */
export function iconColorStyle(color: CustomColor | null | undefined): string | undefined {
  return color ? customColorStyle('color', color) || undefined : undefined;
}
