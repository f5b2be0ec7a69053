// Help tabs already shown in this window (a tab's first show normalises a restored state once).
export const shownHelpTabs = new Set<string>();

/** The sidebar groups a user expanded or collapsed, per help tab (kept while the tab lives). */
export const helpSidebarExpansion = new Map<string, Record<string, boolean>>();

/** Left indent of a sidebar row by depth. */
export function helpSidebarIndent(depth: number): number {
  return [8, 20, 32, 44][Math.min(Math.max(depth, 0), 3)];
}
