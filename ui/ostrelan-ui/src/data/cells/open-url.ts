// How a URL cell opens its address. The application sets the system opener once at start; without
// one (a plain browser, a test) the address opens in a new window that has no access back.
import { openableUrl } from './cells.logic';

export type ExternalUrlOpener = (url: string) => void | Promise<void>;

let opener: ExternalUrlOpener | null = null;

export function setExternalUrlOpener(fn: ExternalUrlOpener | null): void {
  opener = fn;
}

/** Opens an http, https or mailto address; false (and nothing opens) for any other. */
export function openExternalUrl(text: string): boolean {
  const url = openableUrl(text);
  if (!url) return false;
  if (opener) {
    Promise.resolve()
      .then(() => opener?.(url))
      .catch((error) => console.error('Could not open the address:', error));
  } else if (typeof window !== 'undefined') {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
  return true;
}
