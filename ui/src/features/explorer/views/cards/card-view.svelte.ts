// The parts Grid and Masonry share around their cards: a card's key in a keyed list, a group's tint,
// the scroller's size, and what changing folder does to the view.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { ExplorerPane } from '../../panes/explorer-pane.svelte';
import { abortFolderThumbnails } from './card-actions';

/** A card's key: a new modification time draws a new card (and a new thumbnail). */
export function cardKey(entry: FileEntry): string {
  return `${entry.path}\0${entry.modified ?? ''}`;
}

/** A group's tint when colored group backgrounds are on and the group has a color. */
export function groupTint(show: boolean, color: string | null | undefined): string | null {
  return show && color ? `var(--option-${color}, ${color})` : null;
}

/** Calls `read` with the scroller now and whenever it is resized, while it is mounted. */
export function observeScroller(scroller: () => HTMLElement | undefined, read: (el: HTMLElement) => void): void {
  $effect(() => {
    const el = scroller();
    if (!el) return;
    const onResize = () => read(el);
    onResize();
    const observer = new ResizeObserver(onResize);
    observer.observe(el);
    return () => observer.disconnect();
  });
}

/** Changing folder scrolls to the top (`atTop` is told), ends an edit and drops the old folder's queued thumbnails. */
export function followFolder(pane: () => ExplorerPane, scroller: () => HTMLElement | undefined, atTop: () => void): void {
  let shownPath = '';
  $effect(() => {
    const p = pane();
    const path = p.navigation.currentPath;
    if (path === shownPath) return;
    if (shownPath) abortFolderThumbnails(shownPath);
    shownPath = path;
    const el = scroller();
    if (el) el.scrollTop = 0;
    atTop();
    p.view.endEdit();
  });
}
