// The explorer's own command providers besides navigation and the view modes: select all, and the
// three toggles of the pane's configuration panels (Sort & filter, Configure view, General options).
import type { Command, CommandContext, CommandProvider } from '$app_core/commands/types';

/** What the commands use of a pane (an `ExplorerPane`). */
export interface ConfigurablePane {
  isFolderPicker?: boolean;
  sortedFiles: readonly { path: string; name: string }[];
  select(paths: Iterable<string>, focus?: string | null): void;
  panels: { sortFilterOpen: boolean; viewConfigurationOpen: boolean; generalOptionsOpen: boolean };
  toggleSortFilterPanelOpen(): void;
  toggleViewConfigurationPanel(): void;
  toggleGeneralOptionsPanel(): void;
}

function paneOf(ctx: CommandContext): ConfigurablePane | null {
  const pane = ctx.pane as unknown as Partial<ConfigurablePane> | undefined;
  return pane && pane.panels && typeof pane.toggleSortFilterPanelOpen === 'function' ? (pane as ConfigurablePane) : null;
}

/** The entries "Select All" takes: those with a path, ".." left out. */
export function selectableEntries(files: readonly { path: string; name: string }[]): string[] {
  return files.filter((f) => f.path && f.name !== '..').map((f) => f.path);
}

export function selectionCommands(): CommandProvider {
  const selectAll: Command = {
    id: 'core.selection.selectAll',
    label: 'Select All',
    description: 'Select every entry of the listing',
    category: 'Selection',
    icon: 'material-symbols:select-all',
    contextKeys: ['always'],
    when: (ctx) => paneOf(ctx) !== null,
    shortcut: { defaults: ['CmdOrCtrl+A'], priority: 50 },
    searchAliases: ['select all', 'select everything'],
    defaultPlacements: [{ area: 'contextMenu', selectionMode: 'both', order: 5 }],
    action: (ctx) => {
      const pane = paneOf(ctx);
      if (!pane) return;
      const paths = selectableEntries(pane.sortedFiles);
      if (paths.length === 0) return;
      pane.select(paths, paths[paths.length - 1]);
    },
  };
  return { type: 'command', id: 'korvel.commands.selection', name: 'Selection', commands: [selectAll] };
}

export function sortFilterCommands(): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.sortFilter',
    name: 'Sort & Filter Commands',
    commands: [
      {
        id: 'core.view.sortFilter',
        label: 'Sort & filter',
        tooltip: 'Sort & filter',
        description: 'Configure sort, filter, and group for the file listing',
        category: 'View',
        icon: 'material-symbols:filter-list',
        contextKeys: ['always'],
        when: (ctx) => paneOf(ctx) !== null,
        defaultPlacements: [
          { area: 'toolbar', priority: 59, showLabel: false, active: (ctx) => paneOf(ctx)?.panels.sortFilterOpen === true },
        ],
        action: (ctx) => paneOf(ctx)?.toggleSortFilterPanelOpen(),
      },
    ],
  };
}

export function viewConfigurationCommands(): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.viewConfiguration',
    name: 'View Configuration Commands',
    commands: [
      {
        id: 'core.view.configure',
        label: 'Configure view',
        tooltip: 'Configure view',
        description: 'Show or hide view configuration',
        category: 'View',
        icon: 'material-symbols:tune',
        contextKeys: ['always'],
        when: (ctx) => paneOf(ctx) !== null,
        disabled: (ctx) => paneOf(ctx)?.isFolderPicker === true,
        defaultPlacements: [
          { area: 'toolbar', priority: 58, showLabel: false, active: (ctx) => paneOf(ctx)?.panels.viewConfigurationOpen === true },
        ],
        action: (ctx) => {
          const pane = paneOf(ctx);
          if (pane && !pane.isFolderPicker) pane.toggleViewConfigurationPanel();
        },
      },
    ],
  };
}

export function generalOptionsCommands(): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.generalOptions',
    name: 'General Options Commands',
    commands: [
      {
        id: 'core.view.generalOptions',
        label: 'General options',
        tooltip: 'General options',
        description: 'Show or hide general explorer options',
        category: 'View',
        icon: 'material-symbols:settings-outline',
        contextKeys: ['always'],
        when: (ctx) => paneOf(ctx) !== null,
        disabled: (ctx) => paneOf(ctx)?.isFolderPicker === true,
        defaultPlacements: [
          { area: 'toolbar', priority: 59, showLabel: false, active: (ctx) => paneOf(ctx)?.panels.generalOptionsOpen === true },
        ],
        action: (ctx) => {
          const pane = paneOf(ctx);
          if (pane && !pane.isFolderPicker) pane.toggleGeneralOptionsPanel();
        },
      },
    ],
  };
}
