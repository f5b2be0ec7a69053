// The user's colour library (presets and recent colours), kept in the session record by the state
// manager; a window without a Core (tests, previews) keeps it in memory. The core registers where the
// library is kept (`setColorLibraryStore`), since shared code sits below the application core.
import { addColorPreset, deleteColorPreset, recordRecentColor, type ColorLibrary } from '$shared/color/color-library';
import type { RgbColor } from '$shared/color/custom-color';

/** Where the window keeps its colour library: the session record of the running core, if any. */
export interface ColorLibraryStore {
  /** The stored library and its writer, or undefined while the window has no core. */
  current(): { library: ColorLibrary; save(next: ColorLibrary): Promise<unknown> | void } | undefined;
}

let store: ColorLibraryStore | undefined;
let local = $state<ColorLibrary>({ presets: [], recentColors: [] });

export function setColorLibraryStore(next: ColorLibraryStore | undefined): void {
  store = next;
}

export function getColorLibrary(): ColorLibrary {
  return store?.current()?.library ?? local;
}

function save(next: ColorLibrary): void {
  const kept = store?.current();
  if (!kept) {
    local = next;
    return;
  }
  void kept.save(next)?.catch?.((err: unknown) => console.error('Could not save the colour library', err));
}

const tagged = (c: RgbColor) => ({ kind: 'rgb' as const, r: c.r, g: c.g, b: c.b });

export function rememberRecentColor(color: RgbColor): void {
  save(recordRecentColor(getColorLibrary(), tagged(color)));
}

export function addPresetColor(color: RgbColor): void {
  const lib = getColorLibrary();
  const next = addColorPreset(lib, tagged(color));
  if (next !== lib) save(next);
}

export function deletePresetColor(id: string): void {
  save(deleteColorPreset(getColorLibrary(), id));
}

/**
 * What one opening of the colour popover remembers: the last rgb colour picked, recorded as a recent
 * colour when the popover closes; a theme colour or "None" picked afterwards forgets it.
 */
export class ColorPickSession {
  #picked: RgbColor | undefined;
  pickRgb(color: RgbColor): void {
    this.#picked = { r: color.r, g: color.g, b: color.b };
  }
  forget(): void {
    this.#picked = undefined;
  }
  /** The colour to record on closing, if any; the session starts over. */
  close(): RgbColor | undefined {
    const c = this.#picked;
    this.#picked = undefined;
    return c;
  }
}
