// The attachment that makes an element of the window's own frame (the docks' tab bars, the preview
// toolbar) a help spot. The help spots' table and the help manager they register with are the help
// feature's: the pages register its attachment here before the shell is mounted.
import type { Attachment } from 'svelte/attachments';

/** The help feature's `helpById`: the attachment of the help spot of that id (an unknown id throws). */
export type HelpSpotAttachment = (id: string) => Attachment<HTMLElement>;

let registered: HelpSpotAttachment | null = null;

export function registerHelpSpots(attach: HelpSpotAttachment): void {
  registered = attach;
}

/** `{@attach helpById('module-tabs')}`: the element is the help spot of that id. */
export function helpById(id: string): Attachment<HTMLElement> {
  if (!registered) throw new Error('The help spots are not registered');
  return registered(id);
}
