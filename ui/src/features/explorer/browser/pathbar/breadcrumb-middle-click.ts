// Middle clicks on the rows of a breadcrumb's collapsed menu, shared by every breadcrumb of the window:
// an event handled once is not handled again.
export const claimedMiddleClicks = new WeakSet<Event>();
