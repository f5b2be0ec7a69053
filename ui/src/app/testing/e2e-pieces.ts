// The features' pieces that the window's end-to-end test hooks open: the pages register how to load
// them before the shell is mounted, and the hooks load them when they are installed (only while a
// WebDriver session drives the page).
import type { MenuItem } from 'ostrelan-ui';
import { registrationSlot } from '$shared/utils/registration-slot';

export interface E2ePieces {
  /** The "Edit Layout" menu item of a Layout (the one the navigator's Layout menu shows). */
  layoutIdentityMenuItem: () => Promise<(layoutId: string) => MenuItem>;
}

const slot = registrationSlot<E2ePieces>('The end-to-end pieces are not registered');

export const registerE2ePieces = slot.set;

export const e2ePieces = slot.get;
