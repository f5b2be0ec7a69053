// A drag the page started is still recognised and read when the drag comes back from the platform
// without the page's own "application/json" entry (as the web view hands it over on this desktop).
import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { mayCarryCalendarItem, readCalendarDragPayload, writeCalendarDragPayload } from '../calendar-drag';

const file: FileEntry = { name: 'a.txt', path: '/w/a.txt', is_file: true, is_dir: false, size: 0 };

function dragEvent(type: string, data: Record<string, string> = {}, target: EventTarget = new EventTarget()): DragEvent {
  const store = { ...data };
  const dataTransfer = {
    get types() {
      return Object.keys(store);
    },
    getData: (t: string) => store[t] ?? '',
    setData: (t: string, v: string) => void (store[t] = v),
    effectAllowed: 'all',
  };
  return { type, target, dataTransfer } as unknown as DragEvent;
}

describe('calendar drags of this page', () => {
  it("are taken by their record when the platform drops the page's entry", () => {
    const source = new EventTarget();
    const start = dragEvent('dragstart', {}, source);
    writeCalendarDragPayload(start, file);
    expect(start.dataTransfer!.getData('application/json')).toBe(JSON.stringify(file));
    expect(start.dataTransfer!.effectAllowed).toBe('move');

    const foreign = { 'text/uri-list': 'file:///x', 'text/html': '<b>x</b>' };
    expect(mayCarryCalendarItem(dragEvent('dragover', foreign))).toBe(true);
    expect(readCalendarDragPayload(dragEvent('drop', foreign))?.path).toBe('/w/a.txt');
    // A drop ends it: a later drag from elsewhere is not taken for it.
    expect(mayCarryCalendarItem(dragEvent('dragover', foreign))).toBe(false);
    expect(readCalendarDragPayload(dragEvent('drop', foreign))).toBeNull();
  });

  it('end with the drag even when nothing took the drop', () => {
    const source = new EventTarget();
    writeCalendarDragPayload(dragEvent('dragstart', {}, source), file);
    source.dispatchEvent(new Event('dragend'));
    expect(mayCarryCalendarItem(dragEvent('dragover', { 'text/uri-list': 'file:///x' }))).toBe(false);
  });

  it('prefer the payload the drag carries, and refuse one that is not an entry', () => {
    expect(readCalendarDragPayload(dragEvent('drop', { 'application/json': JSON.stringify({ ...file, path: '/w/b.txt' }) }))?.path).toBe(
      '/w/b.txt',
    );
    for (const bad of ['not json', 'null', '{"name":"x"}'])
      expect(readCalendarDragPayload(dragEvent('drop', { 'application/json': bad })), bad).toBeNull();
  });
});
