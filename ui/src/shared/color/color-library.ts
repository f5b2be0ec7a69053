// The colour library of the session record (presets and recent colours) and its pure operations
// (used by the colour picker).
import type { RgbCustomColor as RgbColor } from './custom-color';

export interface ColorPreset {
  id: string;
  name: string;
  color: RgbColor;
}

export interface ColorLibrary {
  presets: ColorPreset[];
  recentColors: RgbColor[];
}

export const RECENT_COLORS_LIMIT = 10;

const sameRgb = (a: RgbColor, b: RgbColor) => a.r === b.r && a.g === b.g && a.b === b.b;
const hex2 = (n: number) => n.toString(16).padStart(2, '0');

export function rgbHexName(c: RgbColor): string {
  return `#${hex2(c.r)}${hex2(c.g)}${hex2(c.b)}`;
}

function newId(): string {
  return typeof crypto !== 'undefined' && crypto.randomUUID ? crypto.randomUUID() : `preset-${Date.now()}-${Math.random()}`;
}

export function addColorPreset(library: ColorLibrary, color: RgbColor): ColorLibrary {
  if (library.presets.some((p) => sameRgb(p.color, color))) return library;
  const c: RgbColor = { kind: 'rgb', r: color.r, g: color.g, b: color.b };
  return { ...library, presets: [...library.presets, { id: newId(), name: rgbHexName(c), color: c }] };
}

export function deleteColorPreset(library: ColorLibrary, id: string): ColorLibrary {
  return { ...library, presets: library.presets.filter((p) => p.id !== id) };
}

export function recordRecentColor(library: ColorLibrary, color: RgbColor): ColorLibrary {
  const c: RgbColor = { kind: 'rgb', r: color.r, g: color.g, b: color.b };
  const rest = library.recentColors.filter((r) => !sameRgb(r, c));
  return { ...library, recentColors: [c, ...rest].slice(0, RECENT_COLORS_LIMIT) };
}
