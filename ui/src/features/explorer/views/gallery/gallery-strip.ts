// What the file browser's keys use of the Gallery view: the arrow step through the filmstrip and
// centring a tile on the strip's axis. A mounted strip registers how to centre one of its tiles
// (its tiles are drawn only near the visible part, so the strip itself knows where a tile lies).
import type { FileEntry } from '$app_core/directory-runtime/types';
import { filmstripFiles, filmstripWalkOrder, galleryArrowIndex, galleryArrowStep, type FilmstripGroup } from './gallery.logic';

const centres = new WeakMap<Element, (path: string) => void>();

/** A mounted strip's way of centring a tile; answers the unregistration. */
export function registerFilmstrip(strip: Element, centre: (path: string) => void): () => void {
  centres.set(strip, centre);
  return () => centres.delete(strip);
}

/** Centres the tile of `path` on the strip's axis at once. */
export function scrollGalleryFilmstripTileIntoView(strip: Element | null, path: string): void {
  if (!strip) return;
  const centre = centres.get(strip);
  if (centre) return centre(path);
  const tile = [...strip.querySelectorAll<HTMLElement>('[data-path]')].find((el) => el.dataset.path === path);
  tile?.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' as ScrollBehavior });
}

/** What the arrow keys need of the pane. */
export interface GalleryKeyPane {
  readonly id: string;
  readonly view: {
    readonly sortedFiles: readonly FileEntry[];
    readonly isGrouped: boolean;
    readonly groupedFiles: readonly FilmstripGroup[];
    readonly selectedFile: FileEntry | null;
    selectSingle(file: FileEntry | null): void;
  };
}

/**
 * An arrow key while Gallery shows the pane: the next or previous entry of the strip (clamped; the
 * first when none is focused) is selected alone and its tile centred. Answers whether it was taken.
 */
export function handleGalleryArrowKey(pane: GalleryKeyPane, root: ParentNode | null, event: KeyboardEvent): boolean {
  const step = galleryArrowStep(event.key);
  if (step === 0) return false;
  const list = filmstripWalkOrder(filmstripFiles(pane.view.sortedFiles), pane.view.isGrouped ? pane.view.groupedFiles : null);
  event.preventDefault();
  event.stopPropagation();
  const focused = pane.view.selectedFile?.path ?? null;
  const next = galleryArrowIndex(focused ? list.findIndex((f) => f.path === focused) : -1, list.length, step);
  if (next < 0) return true;
  pane.view.selectSingle(list[next]);
  const strip = root?.querySelector(`[data-gallery-strip="${CSS.escape(pane.id)}"]`) ?? null;
  scrollGalleryFilmstripTileIntoView(strip, list[next].path);
  return true;
}
