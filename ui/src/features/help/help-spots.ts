// The help spot table (compiled into the interface; the content-author window edits its source file)
// and the attachment that makes an element a help spot.
import type { Attachment } from 'svelte/attachments';
import type { Placement } from 'ostrelan-ui';
import table from '../../authoring/help-spots.json';
import { getHelpManager } from './help-manager.svelte';

export interface HelpSpotContent {
  label: string;
  shortDescription: string;
  extendedDescription: string;
  docSlug?: string;
  popoverPlacement?: Placement;
}

export interface AuthorHelpSpotRecord {
  id: string;
  hostFile: string;
  content: HelpSpotContent;
}

export interface HelpSpotTable {
  spots: AuthorHelpSpotRecord[];
}

export const HELP_SPOT_TABLE: HelpSpotTable = table as HelpSpotTable;
const byId = new Map(HELP_SPOT_TABLE.spots.map((r) => [r.id, r.content]));

export function getHelpSpotContent(id: string): HelpSpotContent {
  const content = byId.get(id);
  if (!content) throw new Error(`Unknown help spot: ${id}`);
  return content;
}

/** `{@attach helpById('pathbar.toolbar')}`: the element is the help spot of that id. */
export function helpById(id: string): Attachment<HTMLElement> {
  const content = getHelpSpotContent(id);
  return (element) => {
    element.setAttribute('data-help-id', id);
    const unregister = getHelpManager().register(element, content);
    return () => {
      unregister();
      if (element.getAttribute('data-help-id') === id) element.removeAttribute('data-help-id');
    };
  };
}

/** `helpById` for an optional id: without one the element is no help spot. */
export function helpSpot(id: string | undefined): Attachment<HTMLElement> {
  return id ? helpById(id) : () => {};
}
