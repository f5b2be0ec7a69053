// Which kind of window this page runs in.
import { bridge } from '$framework';
import type { CoreShell } from '../core/types';

export type { CoreShell } from '../core/types';

export const SETTINGS_WINDOW_LABEL = 'korvel-settings';
export const AUTHOR_WINDOW_LABEL = 'korvel-author';

export function shellFromPathname(pathname: string): CoreShell {
  if (pathname.startsWith('/settings')) return 'settings';
  if (pathname.startsWith('/author')) return 'author';
  return 'main';
}

export function shellFromLabel(label: string): CoreShell {
  if (label === SETTINGS_WINDOW_LABEL) return 'settings';
  if (label === AUTHOR_WINDOW_LABEL) return 'author';
  return 'main';
}

/** The window label decides; outside the desktop shell (no label) the URL path does. Never fails. */
export async function resolveCoreShell(): Promise<CoreShell> {
  try {
    const label = bridge()?.label;
    if (label) return shellFromLabel(label);
  } catch {
    // fall through to the path
  }
  return shellFromPathname(typeof location !== 'undefined' ? location.pathname : '/');
}

export function isAuxiliaryShell(shell: CoreShell): boolean {
  return shell !== 'main';
}
