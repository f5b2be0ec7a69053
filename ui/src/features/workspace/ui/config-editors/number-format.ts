// Writes of a number property's "Display as" format, and the affix the custom editor stores.
import {
  NUMBER_CUSTOM_DISPLAY_AS_ID,
  normalizeCustomNumberAffix,
  type AffixSpacing,
  type CustomNumberAffix,
} from '../../formatting/number-display-as';
import type { ConfigEditorManager } from './manager';

export { NUMBER_CUSTOM_DISPLAY_AS_ID };

/**
 * Sets a preset (or the custom format with its affix) on the manager's current config of the
 * property; null removes the format (plain number).
 */
export async function setNumberPropertyDisplayAs(
  manager: Pick<ConfigEditorManager, 'getProperty' | 'updateProperty'>,
  propertyId: string,
  displayAs: string | null,
  customNumberAffix?: CustomNumberAffix,
): Promise<boolean> {
  const property = manager.getProperty(propertyId);
  if (!property) return false;
  const config: Record<string, unknown> = { ...((property.config ?? {}) as Record<string, unknown>) };
  if (displayAs) config.displayAs = displayAs;
  else delete config.displayAs;
  if (displayAs === NUMBER_CUSTOM_DISPLAY_AS_ID && customNumberAffix) config.customNumberAffix = customNumberAffix;
  return manager.updateProperty(propertyId, { config });
}

export interface AffixDraft {
  prefix: string;
  suffix: string;
  prefixSpacing: AffixSpacing;
  suffixSpacing: AffixSpacing;
}

/** The editor's starting values: the stored affix, prefixes attached and suffixes spaced by default. */
export function affixDraftFrom(stored: CustomNumberAffix | null | undefined): AffixDraft {
  return {
    prefix: typeof stored?.prefix === 'string' ? stored.prefix : '',
    suffix: typeof stored?.suffix === 'string' ? stored.suffix : '',
    prefixSpacing: stored?.prefixSpacing === 'spaced' ? 'spaced' : 'attached',
    suffixSpacing: stored?.suffixSpacing === 'attached' ? 'attached' : 'spaced',
  };
}

/** The affix as stored, or null when the draft is not a valid affix (empty, too long, control characters). */
export function normalizedAffix(draft: AffixDraft): CustomNumberAffix | null {
  const resolved = normalizeCustomNumberAffix(draft);
  if (!resolved) return null;
  return {
    ...(resolved.prefix ? { prefix: resolved.prefix } : {}),
    ...(resolved.suffix ? { suffix: resolved.suffix } : {}),
    prefixSpacing: draft.prefixSpacing,
    suffixSpacing: draft.suffixSpacing,
  };
}
