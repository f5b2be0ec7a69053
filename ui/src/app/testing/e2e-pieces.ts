// The features' pieces that the window's end-to-end test hooks open: the pages register how to load
// them before the shell is mounted, and the hooks load them when they are installed (only while a
// WebDriver session drives the page).
import type { MenuItem } from 'ostrelan-ui';

export interface E2ePieces {
  /** The "Edit Layout" menu item of a Layout (the one the navigator's Layout menu shows). */
  layoutIdentityMenuItem: () => Promise<(layoutId: string) => MenuItem>;
}

let registered: E2ePieces | null = null;

export function registerE2ePieces(pieces: E2ePieces): void {
  registered = pieces;
}

export function e2ePieces(): E2ePieces {
  if (!registered) throw new Error('The end-to-end pieces are not registered');
  return registered;
}
