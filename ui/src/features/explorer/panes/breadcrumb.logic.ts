// The breadcrumb of a folder: its ancestors from the root, and the two collapsed variants shown when
// the path is long (one or two tail items after the ellipsis, by the width available).
import type { CustomColor } from '$app_core/state/custom-color';
import { normalizeForCompare } from '$shared/utils/path';
import {
  findEnclosingCloudLocation,
  getNavigatorCloudIcon,
  resolveFolderDisplayIdentity,
  type FolderDisplayIdentitySources,
} from '$features/navigator/folder-display-identity.logic';

export interface BreadcrumbItem {
  label: string;
  path: string;
  icon?: string;
  iconColor?: CustomColor | null;
  isRoot?: boolean;
}

/** The chip that leads the breadcrumb inside a cloud location whose root is not shown. */
export interface CloudBreadcrumbChip {
  path: string;
  label: string;
  icon: string;
}

export interface BreadcrumbPresentation {
  /** Items before the ellipsis (the root). */
  head: BreadcrumbItem[];
  /** Hidden items, nearest parent first; empty when nothing is collapsed. */
  collapsed: BreadcrumbItem[];
  /** Items after the ellipsis (or all items when nothing is collapsed). */
  tail: BreadcrumbItem[];
}

export const BREADCRUMB_TWO_TAIL_MIN_WIDTH = 300;
export const ROOT_ICON = 'mdi:harddisk';

/**
 * The breadcrumb items of a folder; with identity sources each item gets its folder's display label,
 * icon and colour (a user folder, a favourite's alias, a Workspace Folder, a cloud root), the first as a root.
 */
export function buildPathBreadcrumbItems(path: string, sources?: FolderDisplayIdentitySources): BreadcrumbItem[] {
  const items = plainBreadcrumbItems(path);
  if (!sources) return items;
  return items.map((item, i) => {
    const identity = resolveFolderDisplayIdentity(
      item.path,
      sources,
      i === 0 && item.isRoot ? { isRoot: true, defaultIcon: ROOT_ICON } : { fallbackLabel: item.label },
    );
    return { ...item, label: identity.label, icon: identity.icon, iconColor: identity.iconColor };
  });
}

/** The cloud chip: when the folder lies in a cloud location whose root is not among the visible items. */
export function cloudLocationBreadcrumbChip(
  path: string,
  visible: readonly BreadcrumbItem[],
  cloudLocations: FolderDisplayIdentitySources['cloudLocations'],
): CloudBreadcrumbChip | null {
  const cloud = findEnclosingCloudLocation(path, cloudLocations);
  if (!cloud) return null;
  const root = normalizeForCompare(cloud.path);
  if (visible.some((i) => normalizeForCompare(i.path) === root)) return null;
  return { path: cloud.path, label: cloud.label, icon: getNavigatorCloudIcon(cloud.provider) };
}

function plainBreadcrumbItems(path: string): BreadcrumbItem[] {
  const sep = path.includes('\\') ? '\\' : '/';
  let p = path;
  while (p.length > 1 && (p.endsWith('/') || p.endsWith('\\'))) p = p.slice(0, -1);
  if (!p) return [];
  if (p === '/' || p === '\\') return [{ label: '/', path: '/', isRoot: true }];
  if (/^[A-Za-z]:$/.test(p)) return [{ label: p, path: p + sep, isRoot: true }];
  let root: BreadcrumbItem | null = null;
  let rest = p;
  const unc = /^\\\\[^\\]+\\[^\\]+/.exec(p);
  if (unc) {
    root = { label: unc[0], path: unc[0] + sep, isRoot: true };
    rest = p.slice(unc[0].length);
  } else if (/^[A-Za-z]:[\\/]/.test(p)) {
    root = { label: p.slice(0, 2), path: p.slice(0, 2) + sep, isRoot: true };
    rest = p.slice(3);
  } else if (p.startsWith('/')) {
    root = { label: '/', path: '/', isRoot: true };
    rest = p.slice(1);
  }
  const items: BreadcrumbItem[] = root ? [root] : [];
  let acc = root ? root.path : '';
  for (const segment of rest.split(/[\\/]/)) {
    if (!segment) continue;
    acc = acc === '' ? segment : acc.endsWith(sep) ? acc + segment : acc + sep + segment;
    items.push({ label: segment, path: acc });
  }
  return items;
}

/** What the breadcrumb shows at a width: everything up to 3 items, else the first, "…" and one or two tail items. */
export function presentBreadcrumb(items: readonly BreadcrumbItem[], width: number): BreadcrumbPresentation {
  if (items.length <= 3) return { head: [], collapsed: [], tail: [...items] };
  const tailCount = width >= BREADCRUMB_TWO_TAIL_MIN_WIDTH ? 2 : 1;
  const head = [items[0]];
  const tail = items.slice(items.length - tailCount);
  const collapsed = items.slice(1, items.length - tailCount).reverse();
  return { head, collapsed, tail };
}
