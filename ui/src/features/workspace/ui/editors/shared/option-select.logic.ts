// The option select's pure parts: the chips its trigger shows and what a choice reports.
import type { PropertyOption } from '../../../global-tags/global-properties';

export const OPTION_PANEL_MIN_WIDTH_PX = 220;
export const DEFAULT_TAG_ICON = 'mdi:tag-outline';

/** The selected options in option order (ids that name no option are left out). */
export function selectedOptionsInOrder(options: readonly PropertyOption[], selectedIds: readonly string[]): PropertyOption[] {
  const chosen = new Set(selectedIds);
  return options.filter((o) => chosen.has(o.id));
}

/** A multiple choice: the option toggled, appended at the end when added. */
export function toggleOptionId(selectedIds: readonly string[], optionId: string): string[] {
  return selectedIds.includes(optionId) ? selectedIds.filter((id) => id !== optionId) : [...selectedIds, optionId];
}

/** True when a press outside the trigger and panel leaves the panel open (an option editor or icon picker is in use). */
export function pressKeepsOptionPanelOpen(target: EventTarget | null, doc: Document = document): boolean {
  if (doc.querySelector('.kor-option-popover')) return true;
  const el = target instanceof Element ? target : null;
  return !!el?.closest('.kor-option-popover, .icon-picker-trigger__panel, .color-picker-trigger__panel, .markdown-inline-icon-picker');
}
