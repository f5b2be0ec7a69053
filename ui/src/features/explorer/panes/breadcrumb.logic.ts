// The breadcrumb of a folder: its ancestors from the root, and the two collapsed variants shown when
// the path is long (one or two tail items after the ellipsis, by the width available).

export interface BreadcrumbItem {
  label: string;
  path: string;
  icon?: string;
  iconColor?: string;
  isRoot?: boolean;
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

export function buildPathBreadcrumbItems(path: string): BreadcrumbItem[] {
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
