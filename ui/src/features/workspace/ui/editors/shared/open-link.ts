// "Open link" of URL cells: the address goes to the web browser's opener for addresses users wrote
// (http and https in the web browser, mailto and tel to the system, anything else refused). Cell
// values can come from a foreign bundle, so nothing here hands them to the system opener directly.

/** Opens a cell's URL; an empty text does nothing. */
export async function openCellUrl(text: string): Promise<void> {
  const url = text.trim();
  if (!url) return;
  const { openUserAuthoredUrl } = await import('$plugins/builtin/modules/web-browser/web-browser-open');
  await openUserAuthoredUrl(url);
}
