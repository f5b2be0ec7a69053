// The user's colour library (presets and recent colours), kept in the session record by the state
// manager; a window without a Core (tests, previews) keeps it in memory.
import { peekCore } from '$app_core/core/core.svelte';
import { addColorPreset, deleteColorPreset, recordRecentColor } from '$app_core/state/color-library';
import type { ColorLibrary } from '$app_core/state/session-record';
import type { RgbColor } from '$shared/color/custom-color';

let local = $state<ColorLibrary>({ presets: [], recentColors: [] });

export function getColorLibrary(): ColorLibrary {
  return peekCore()?.state.colorLibrary ?? local;
}

function save(next: ColorLibrary): void {
  const core = peekCore();
  if (!core) {
    local = next;
    return;
  }
  void core.state.setColorLibrary(next)?.catch?.((err: unknown) => console.error('Could not save the colour library', err));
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
