// The session record's view of user-chosen colours; the colour value and its helpers live in
// $shared/color/custom-color. Colour-library entries are stored in the tagged rgb form.
import { isCustomColor, type RgbCustomColor } from '$shared/color/custom-color';

export { OPTION_THEME_COLORS as THEME_COLOR_TOKENS, isCustomColor, normalizeCustomColor } from '$shared/color/custom-color';
export type { CustomColor, OptionThemeColor as ThemeColorToken, RgbCustomColor as RgbColor } from '$shared/color/custom-color';

/** A colour-library entry: an rgb colour in the tagged form. */
export function isRgbColor(v: unknown): v is RgbCustomColor {
  return isCustomColor(v) && v.kind === 'rgb';
}
