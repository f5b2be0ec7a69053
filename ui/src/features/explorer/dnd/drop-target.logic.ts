// The pure rules of file drag and drop: drop targets, where they lead, whether a drag may land on
// one, the protected bundle folders and the progress message.

export type DragOperation = 'move' | 'copy';

export type DropTarget =
  | { type: 'folder'; path: string; paneId: string }
  | { type: 'pane-background'; paneId: string; path: string }
  | { type: 'tab'; tabId: string }
  | { type: 'navigator'; path: string }
  | { type: 'breadcrumb'; path: string };

export interface DraggedEntry {
  path: string;
  name: string;
  is_dir?: boolean;
}

export const DRAG_THRESHOLD = 5;
export const WINDOW_EXIT_MARGIN = 10;
export const DRAG_HOVER_OPEN_DELAY = 500;
export const WINDOW_DROP_SWALLOW_MS = 300;
export const HANDOFF_GRACE_MS = 250;

export function sameTarget(a: DropTarget | null, b: DropTarget | null): boolean {
  if (a === b) return true;
  if (!a || !b || a.type !== b.type) return false;
  const ka = Object.keys(a) as Array<keyof DropTarget>;
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

/** The destination folder of a target; a tab's comes from its pane (none without one). */
export function destinationOf(target: DropTarget, tabFolder: (tabId: string) => string | null): string | null {
  switch (target.type) {
    case 'tab':
      return tabFolder(target.tabId) || null;
    default:
      return target.path || null;
  }
}

/** Compare form: trailing separators removed, separators unified, case folded only for "\" paths. */
export function comparePath(path: string): string {
  const back = path.includes('\\');
  let p = back ? path.replace(/\//g, '\\') : path;
  const sep = back ? '\\' : '/';
  while (p.length > 1 && p.endsWith(sep)) p = p.slice(0, -1);
  return back ? p.toLowerCase() : p;
}

function parentOf(path: string): string {
  const p = comparePath(path);
  const sep = path.includes('\\') ? '\\' : '/';
  const i = p.lastIndexOf(sep);
  if (i < 0) return '';
  if (i === 0) return sep;
  return p.slice(0, i);
}

/**
 * Whether `path` lies in a protected bundle folder: lower-cased with "/" separators, it holds the
 * component ".korvel" and the part before it is the root of a shown Workspace Folder with portable
 * storage.
 */
export function isInProtectedBundle(path: string, portableRoots: readonly string[]): boolean {
  if (portableRoots.length === 0) return false;
  const p = path.toLowerCase().replace(/\\/g, '/');
  let at = p.lastIndexOf('/.korvel');
  while (at >= 0) {
    const after = p.slice(at + '/.korvel'.length);
    if (after === '' || after.startsWith('/')) break;
    at = at > 0 ? p.lastIndexOf('/.korvel', at - 1) : -1;
  }
  if (at < 0) return false;
  const root = p.slice(0, at) || '/';
  return portableRoots.some((r) => comparePath(r.toLowerCase().replace(/\\/g, '/')) === comparePath(root));
}

/** Whether the dragged entries may be dropped into `destination` with `operation`. */
export function canDropInto(
  entries: readonly DraggedEntry[],
  destination: string | null,
  operation: DragOperation,
  portableRoots: readonly string[] = [],
): boolean {
  if (entries.length === 0 || !destination) return false;
  const dest = comparePath(destination);
  const sep = destination.includes('\\') ? '\\' : '/';
  for (const e of entries) {
    const src = comparePath(e.path);
    if (src === dest) return false;
    if (operation === 'move' && parentOf(e.path) === dest) return false;
    if (e.is_dir && dest.startsWith(src.endsWith(sep) ? src : src + sep)) return false;
  }
  return !isInProtectedBundle(destination, portableRoots);
}

/** "Copying 3 files...", "Moving 1 file...". */
export function operationMessage(operation: DragOperation, count: number): string {
  return `${operation === 'copy' ? 'Copying' : 'Moving'} ${count} ${count === 1 ? 'file' : 'files'}...`;
}

/** The folders a finished drop shows again: every source's parent and the destination, once each. */
export function affectedFolders(sources: readonly string[], destination: string): string[] {
  const out = new Map<string, string>();
  for (const s of sources) {
    const parent = parentOf(s);
    if (parent) out.set(comparePath(parent), parent);
  }
  out.set(comparePath(destination), destination);
  return [...out.values()];
}

const INTERACTIVE_TAGS = new Set(['INPUT', 'SELECT', 'TEXTAREA', 'A', 'LABEL']);
const INTERACTIVE_ROLES = new Set(['textbox', 'checkbox', 'radio', 'menuitem', 'switch']);

/** Whether a press on `from` inside `item` is on an interactive element (which starts no drag). */
export function pressedOnInteractive(from: Element | null, item: Element): boolean {
  for (let el: Element | null = from; el && el !== item; el = el.parentElement) {
    if (INTERACTIVE_TAGS.has(el.tagName)) return true;
    if (el.tagName === 'BUTTON') return true;
    const role = el.getAttribute('role');
    if (role && INTERACTIVE_ROLES.has(role)) return true;
  }
  return false;
}
