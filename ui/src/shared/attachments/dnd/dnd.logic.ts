// Geometry of the pointer-driven drag-and-drop lists: where a drop lands and where its line goes.

export type DndAxis = 'x' | 'y';
export type DndPreviewMode = 'indicator' | 'live-order';
export type DndLiveIndicator = 'none' | 'dim';
export type DndTargetPosition = 'before' | 'after';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface DropTarget {
  index: number;
  position: DndTargetPosition;
  /** The nearest candidate's box, or the list's box when it has none. */
  rect: Box;
}

export const DRAG_THRESHOLD_PX = 5;
export const INDICATOR_THICKNESS_PX = 3;

const centre = (b: Box): Point => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });

/**
 * The insertion index among the candidates (the list's items without the dragged one): the candidate
 * whose centre is nearest wins (the first on a tie); "before" when the point is above (axis y) or left
 * of (axis x) its centre.
 */
export function computeDropTarget(candidates: readonly Box[], listBox: Box, point: Point, axis: DndAxis): DropTarget {
  if (candidates.length === 0) return { index: 0, position: 'before', rect: listBox };
  let best = 0;
  let bestDistance = Infinity;
  candidates.forEach((box, i) => {
    const c = centre(box);
    const d = Math.hypot(point.x - c.x, point.y - c.y);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  });
  const c = centre(candidates[best]);
  const before = axis === 'y' ? point.y <= c.y : point.x <= c.x;
  return { index: before ? best : best + 1, position: before ? 'before' : 'after', rect: candidates[best] };
}

/** The 3 px line at an insertion index between the candidates' boxes. */
export function computeIndicatorRect(candidates: readonly Box[], listBox: Box, index: number, axis: DndAxis): Box {
  const previous = index > 0 ? candidates[index - 1] : undefined;
  const next = index < candidates.length ? candidates[index] : undefined;
  const reference = next ?? previous ?? listBox;
  const half = INDICATOR_THICKNESS_PX / 2;
  if (axis === 'y') {
    let boundary: number;
    if (previous && next) boundary = (previous.top + previous.height + next.top) / 2;
    else if (next) boundary = next.top;
    else if (previous) boundary = previous.top + previous.height;
    else boundary = listBox.top;
    return { left: reference.left, top: boundary - half, width: reference.width, height: INDICATOR_THICKNESS_PX };
  }
  let boundary: number;
  if (previous && next) boundary = (previous.left + previous.width + next.left) / 2;
  else if (next) boundary = next.left;
  else if (previous) boundary = previous.left + previous.width;
  else boundary = listBox.left;
  return { left: boundary - half, top: reference.top, width: INDICATOR_THICKNESS_PX, height: reference.height };
}

export function passedThreshold(from: Point, to: Point): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_THRESHOLD_PX;
}

/** The point used for targeting: the pointer, with one coordinate frozen when the axis is locked. */
export function targetingPoint(pointer: Point, frozen: Point, lockAxis: DndAxis | undefined): Point {
  if (lockAxis === 'y') return { x: frozen.x, y: pointer.y };
  if (lockAxis === 'x') return { x: pointer.x, y: frozen.y };
  return pointer;
}

const INTERACTIVE_TAGS = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'A', 'LABEL']);
const INTERACTIVE_ROLES = new Set(['button', 'link', 'textbox', 'checkbox', 'radio', 'menuitem', 'tab', 'switch']);

/** Whether a press on `target` inside `item` lands on an interactive control below the item. */
export function pressIsInteractive(target: Element, item: Element): boolean {
  for (let el: Element | null = target; el && el !== item; el = el.parentElement) {
    if (INTERACTIVE_TAGS.has(el.tagName)) return true;
    const role = el.getAttribute('role');
    if (role && INTERACTIVE_ROLES.has(role)) return true;
  }
  return false;
}

/**
 * Rewrites the ids of a cloned subtree (and the url(#id) / #id references to them) so that a copy in
 * the page does not clash with its original. Longest ids first, so that one id that is a prefix of
 * another is not rewritten inside it.
 */
export function rewriteCloneIds(root: Element, prefix: string): void {
  const elements = [root, ...Array.from(root.querySelectorAll('[id]'))].filter((el) => el.id);
  const ids = elements.map((el) => el.id).sort((a, b) => b.length - a.length);
  const map = new Map(ids.map((id) => [id, `${prefix}${id}`]));
  for (const el of elements) el.id = map.get(el.id)!;
  if (map.size === 0) return;
  const all = [root, ...Array.from(root.querySelectorAll('*'))];
  for (const el of all) {
    for (const attr of Array.from(el.attributes)) {
      let value = attr.value;
      let changed = false;
      for (const id of ids) {
        const replacement = map.get(id)!;
        const escaped = id.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        const next = value
          .replace(new RegExp(`url\\(#${escaped}\\)`, 'g'), `url(#${replacement})`)
          .replace(new RegExp(`#${escaped}(?=[\\s"')]|$)`, 'g'), `#${replacement}`);
        if (next !== value) {
          value = next;
          changed = true;
        }
      }
      if (changed) el.setAttribute(attr.name, value);
    }
  }
}
