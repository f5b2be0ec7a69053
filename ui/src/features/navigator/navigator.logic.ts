// Pure rules of the Navigator: section visibility, the order of drive and cloud rows, active rows,
// middle clicks.
import { normalizeForCompare } from '$shared/utils/path';
import type { NavigatorSections } from '$app_core/state/session-record';
import type { CloudLocationInfo, DriveInfo } from './locations.svelte';

export type NavigatorSectionKey = keyof NavigatorSections;

export const NAVIGATOR_SECTION_VISIBILITY_DEFAULTS: NavigatorSections = {
  favorites: true,
  drives: true,
  collections: false,
  layouts: true,
  savedSearches: true,
};

export function resolveNavigatorSectionVisibility(stored: Partial<NavigatorSections> | null | undefined): NavigatorSections {
  return { ...NAVIGATOR_SECTION_VISIBILITY_DEFAULTS, ...(stored ?? {}) };
}

const DRIVE_ORDER: Record<string, number> = { internal: 1, network: 2, external: 3, disk_image: 4 };
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function filterDrivesHiddenByCloud(drives: readonly DriveInfo[], clouds: readonly CloudLocationInfo[]): DriveInfo[] {
  const cloudPaths = new Set(clouds.map((c) => normalizeForCompare(c.path)));
  return drives.filter((d) => !cloudPaths.has(normalizeForCompare(d.path)));
}

export function sortNavigatorDrives(drives: readonly DriveInfo[]): DriveInfo[] {
  const list = [...drives];
  const letters = list.length > 0 && list.every((d) => /^[A-Za-z]:\\/.test(d.path));
  return list.sort((a, b) => {
    if (letters) {
      const la = a.path[0].toUpperCase();
      const lb = b.path[0].toUpperCase();
      if (la !== lb) return la < lb ? -1 : 1;
    } else {
      const ra = DRIVE_ORDER[a.drive_type] ?? 99;
      const rb = DRIVE_ORDER[b.drive_type] ?? 99;
      if (ra !== rb) return ra - rb;
    }
    return a.label.localeCompare(b.label);
  });
}

export function sortCloudLocations(clouds: readonly CloudLocationInfo[]): CloudLocationInfo[] {
  return [...clouds].sort((a, b) => collator.compare(a.label, b.label) || collator.compare(a.path, b.path));
}

export function isNavigatorPathActive(currentPath: string | null | undefined, path: string | null | undefined): boolean {
  return !!path && currentPath === path;
}

export function isPathInside(currentPath: string, ancestor: string): boolean {
  if (!currentPath || !ancestor) return false;
  if (currentPath === ancestor) return true;
  const sep = ancestor.includes('\\') ? '\\' : '/';
  return currentPath.startsWith(ancestor.endsWith(sep) ? ancestor : ancestor + sep);
}

export function handleNavigatorPathAuxClick(
  event: MouseEvent,
  path: string | null | undefined,
  openInNewTab: (path: string) => void,
): void {
  if (event.button !== 1 || !path) return;
  event.preventDefault();
  openInNewTab(path);
}
