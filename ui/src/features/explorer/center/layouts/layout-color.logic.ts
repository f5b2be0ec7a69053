// The colour of a Layout as stored in "colorJson".

import { normalizeCustomColor, type CustomColor } from '$app_core/state/custom-color';

export type { CustomColor };

/**
 * Reads a stored "colorJson" text. Text that is not JSON, or JSON that is not a colour, reads as no
 * colour: a damaged colour must not keep the catalog from loading.
 */
export function parseLayoutColorJson(text: string | null | undefined): CustomColor | undefined {
  if (text === null || text === undefined || text === '') return undefined;
  try {
    return normalizeCustomColor(JSON.parse(text)) ?? undefined;
  } catch {
    return undefined;
  }
}
