// The CSS colour of an option colour, exactly as chosen (no snapping to a nearby theme colour).
import { customColorCss, normalizeCustomColor } from '$shared/color/custom-color';

export function optionColorCss(color: unknown): string | undefined {
  const c = normalizeCustomColor(color);
  return c ? customColorCss(c) : undefined;
}
