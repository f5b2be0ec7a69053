// The search commands: open or toggle the search panel for the current folder (or the home folder
// when the pane shows none).
import type { Command, CommandProvider } from '$app_core/commands/types';

export interface SearchCommandHost {
  /** The active pane's folder, or null. */
  currentFolder(): string | null;
  /** Opens the search panel for the folder; `reset` clears its query, `focus` focuses the field. */
  openSearchPanel(folder: string | null, options: { reset: boolean; focus: boolean }): void;
  /** Closes an open search panel; false when none is open. */
  closeSearchPanel(): boolean;
}

const always = ['always'] as Command['contextKeys'];
export const SEARCH_ICON = 'ostrelan-mono:search';

export function searchCommands(host: SearchCommandHost): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.search',
    name: 'Search Commands',
    commands: [
      {
        id: 'core.search',
        label: 'Search',
        description: 'Search for files by name or content',
        category: 'Navigation',
        contextKeys: always,
        icon: SEARCH_ICON,
        searchAliases: ['find', 'filter'],
        defaultPlacements: [{ area: 'toolbar', priority: 90 }],
        action: () => {
          if (host.closeSearchPanel()) return;
          host.openSearchPanel(host.currentFolder(), { reset: true, focus: true });
        },
      },
      {
        id: 'core.search.focus',
        label: 'Focus search',
        description: 'Reset and focus the search field',
        category: 'Navigation',
        contextKeys: always,
        icon: SEARCH_ICON,
        shortcut: { defaults: ['CmdOrCtrl+F'], priority: 100 },
        action: () => host.openSearchPanel(host.currentFolder(), { reset: true, focus: true }),
      },
    ],
  };
}
