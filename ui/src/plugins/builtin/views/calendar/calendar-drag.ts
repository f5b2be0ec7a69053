// Calendar items are dragged with the platform's drag and drop: the item's FileEntry travels as JSON
// under "application/json" with the effect "move". A payload that does not read as an entry is ignored.
import type { FileEntry } from '$app_core/directory-runtime/types';

export const CALENDAR_DRAG_TYPE = 'application/json';

// The item of the drag this page started, until that drag ends. The web view hands a drag to the
// platform once the pointer moves on, and on its way back the drag may no longer list (or carry) the
// page's own "application/json" entry: targets then recognise and read the drag by this record.
let pageDrag: FileEntry | null = null;
const endPageDrag = () => {
  pageDrag = null;
};

export function writeCalendarDragPayload(event: DragEvent, file: FileEntry): void {
  const dt = event.dataTransfer;
  if (!dt) return;
  dt.setData(CALENDAR_DRAG_TYPE, JSON.stringify(file));
  dt.effectAllowed = 'move';
  pageDrag = file;
  event.target?.addEventListener('dragend', endPageDrag, { once: true });
  globalThis.addEventListener?.('dragend', endPageDrag, { once: true, capture: true });
}

/** The dragged entry, or null when the payload is missing or unreadable. */
export function readCalendarDragPayload(event: DragEvent): FileEntry | null {
  const fromPage = pageDrag;
  if (event.type === 'drop') pageDrag = null;
  const text = event.dataTransfer?.getData(CALENDAR_DRAG_TYPE);
  if (!text) return fromPage;
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== 'object') return null;
    const v = value as Record<string, unknown>;
    if (typeof v.path !== 'string' || v.path === '' || typeof v.name !== 'string') return null;
    return value as FileEntry;
  } catch {
    return null;
  }
}

/** True while a drag that may carry a calendar item is over a target. */
export function mayCarryCalendarItem(event: DragEvent): boolean {
  return pageDrag !== null || !!event.dataTransfer?.types?.includes(CALENDAR_DRAG_TYPE);
}
