// "Open link" of URL cells: the address goes to the web browser's opener for addresses users wrote
// (http and https in the web browser, mailto and tel to the system, anything else refused). Cell
// values can come from a foreign bundle, so nothing here hands them to the system opener directly.
// The web browser is a built-in plugin above the features: the pages register its opener at start.

/** Opens an address a user wrote (the web browser's rules). */
export type UserUrlOpener = (text: string) => Promise<void>;

let opener: UserUrlOpener | null = null;

export function registerUserUrlOpener(open: UserUrlOpener): void {
  opener = open;
}

/** Opens a cell's URL; an empty text does nothing. */
export async function openCellUrl(text: string): Promise<void> {
  const url = text.trim();
  if (!url) return;
  if (!opener) throw new Error('The link opener is not registered');
  await opener(url);
}
