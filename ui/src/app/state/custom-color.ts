// Colours chosen by the user: a theme colour token or an exact red-green-blue triple.

export const THEME_COLOR_TOKENS = ['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink', 'gray'] as const;
export type ThemeColorToken = (typeof THEME_COLOR_TOKENS)[number];

export type RgbColor = { kind: 'rgb'; r: number; g: number; b: number };
export type CustomColor = { kind: 'theme'; token: ThemeColorToken } | RgbColor;

function isChannel(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 255;
}

function isToken(v: unknown): v is ThemeColorToken {
  return typeof v === 'string' && (THEME_COLOR_TOKENS as readonly string[]).includes(v);
}

export function isRgbColor(v: unknown): v is RgbColor {
  if (typeof v !== 'object' || v === null) return false;
  const c = v as Record<string, unknown>;
  return c.kind === 'rgb' && isChannel(c.r) && isChannel(c.g) && isChannel(c.b);
}

export function isCustomColor(v: unknown): v is CustomColor {
  if (typeof v !== 'object' || v === null) return false;
  const c = v as Record<string, unknown>;
  if (c.kind === 'theme') return isToken(c.token);
  return isRgbColor(v);
}

/**
 * A stored colour in its current form: a colour stays; a bare theme token or a bare r, g, b triple (the
 * older forms) becomes a colour; anything else is none.
 */
export function normalizeCustomColor(v: unknown): CustomColor | null {
  if (isCustomColor(v)) {
    return v.kind === 'theme' ? { kind: 'theme', token: v.token } : { kind: 'rgb', r: v.r, g: v.g, b: v.b };
  }
  if (isToken(v)) return { kind: 'theme', token: v };
  if (typeof v === 'object' && v !== null && !('kind' in v)) {
    const c = v as Record<string, unknown>;
    if (isChannel(c.r) && isChannel(c.g) && isChannel(c.b)) return { kind: 'rgb', r: c.r, g: c.g, b: c.b };
  }
  return null;
}
