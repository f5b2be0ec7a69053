// The frame rules every explorer configuration panel shares: its widths, the toolbar trigger that owns
// it, the height it may take, and when a press or Escape outside it must leave it open (a picker list,
// a menu or a dialog that floats outside the panel belongs to the panel's work).

/** Configure view and General options. */
export const EXPLORER_CONFIGURATION_NARROW_WIDTH = 300;
/** Sort & filter and Search. */
export const EXPLORER_CONFIGURATION_WIDE_WIDTH = 480;

export type ExplorerConfigurationTrigger = 'sort-filter' | 'view' | 'general-options';
export const EXPLORER_CONFIGURATION_TRIGGER_ATTRIBUTE = 'data-explorer-configuration-trigger';

/** The selector of the toolbar control owning a panel. */
export function explorerConfigurationTriggerSelector(trigger: ExplorerConfigurationTrigger): string {
  return `[${EXPLORER_CONFIGURATION_TRIGGER_ATTRIBUTE}="${trigger}"]`;
}

/** The leading column of the arrangement rows ("Sort by", "Then by", "Where", the logic picker). */
export const ARRANGEMENT_CONNECTOR_CLASS = 'kor-arrangement-connector';

/** The space below the panel's top edge, 12 px short of the window's bottom; never negative. */
export function explorerConfigurationMaxHeight(innerHeight: number, panelTop: number): number {
  return Math.max(0, Math.floor(innerHeight - panelTop - 12));
}

/** The file listing, and each column of the Columns view, carry role "listbox" too; they never count as an overlay. */
const FILE_LISTING_CLASSES = ['file-browser__list-panel', 'kor-browser__list', 'kor-column'];

const OVERLAY_SELECTOR = [
  '[aria-modal="true"]',
  '[role="dialog"]',
  '[role="menu"]',
  '.kor-popover',
  '.kor-popover-backdrop',
  '.icon-picker-trigger__panel',
  '.color-picker-trigger__panel',
  '.kor-select-layer',
  '.kor-select__list',
  '.kor-combobox-panel',
].join(', ');

function isFileListing(el: Element): boolean {
  return FILE_LISTING_CLASSES.some((c) => el.classList.contains(c));
}

function isFixedWindowCover(el: Element): boolean {
  if (el.getAttribute('role') !== 'presentation') return false;
  const view = el.ownerDocument?.defaultView;
  if (!view) return false;
  const style = view.getComputedStyle(el);
  if (style.position !== 'fixed') return false;
  // A cover spans the window: inset 0, or a box at least as large as the viewport.
  if (style.top === '0px' && style.left === '0px' && (style.right === '0px' || style.width === `${view.innerWidth}px`)) return true;
  const rect = el.getBoundingClientRect();
  return rect.width >= view.innerWidth && rect.height >= view.innerHeight && rect.width > 0;
}

function isOverlayElement(el: Element): boolean {
  if (el.matches(OVERLAY_SELECTOR)) return true;
  if (el.getAttribute('role') === 'listbox' && !isFileListing(el)) return true;
  return isFixedWindowCover(el);
}

/** Whether the target sits on an overlay that floats outside the panels (a menu, a picker list, a dialog). */
export function isPortaledOverlayTarget(target: EventTarget | null): boolean {
  let el: Element | null = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  while (el) {
    if (isOverlayElement(el)) return true;
    el = el.parentElement;
  }
  return false;
}

/** Whether such an overlay is open anywhere in the document (or the given subtree). */
export function hasPortaledOverlay(root: Document | Element = document): boolean {
  if (root.querySelector(OVERLAY_SELECTOR)) return true;
  for (const el of root.querySelectorAll('[role="listbox"]')) if (!isFileListing(el)) return true;
  for (const el of root.querySelectorAll('[role="presentation"]')) if (isFixedWindowCover(el)) return true;
  return false;
}

/** A press that must not close the panel by light dismiss. */
export function shouldIgnoreExplorerConfigurationLightDismiss(
  target: EventTarget | null,
  panel: Element | null,
  triggerSelector?: string | null,
): boolean {
  if (!(target instanceof Node)) return true;
  if (panel && panel.contains(target)) return true;
  if (isPortaledOverlayTarget(target)) return true;
  if (triggerSelector) {
    const el = target instanceof Element ? target : target.parentElement;
    if (el?.closest(triggerSelector)) return true;
  }
  return false;
}
