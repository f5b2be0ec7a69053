// The explorer's navigation commands: back, forward, up, refresh and opening the selected folder.
// Their keys go through the shortcut manager like every other command; the pane they act on is the
// command context's (the focused explorer pane).
import type { Command, CommandContext, CommandProvider } from '$app_core/commands/types';

/** What the commands use of a pane (an `ExplorerPane`). */
export interface NavigablePane {
  navigation: {
    canUp: boolean;
    back(): Promise<unknown>;
    forward(): Promise<unknown>;
    up(): Promise<unknown>;
    refresh(): Promise<unknown>;
    navigateTo(path: string): Promise<unknown>;
  };
}

function paneOf(ctx: CommandContext): NavigablePane | null {
  const pane = ctx.pane as unknown as NavigablePane | undefined;
  return pane && pane.navigation && typeof pane.navigation.back === 'function' ? pane : null;
}

function singleFolder(ctx: CommandContext) {
  const target = ctx.targetFile ?? (ctx.selectedFiles.length === 1 ? ctx.selectedFiles[0] : null);
  if (!target) return null;
  const isDir = typeof target.is_dir === 'boolean' ? target.is_dir : target.isDir === true;
  return isDir ? target : null;
}

export const NAVIGATION_COMMANDS_PROVIDER_ID = 'korvel.commands.navigation';

export function navigationCommands(): CommandProvider {
  const commands: Command[] = [
    {
      id: 'core.navigation.back', label: 'Go Back', description: 'Go to the previous folder', category: 'Navigation',
      icon: 'material-symbols:arrow-back', contextKeys: ['canGoBack'],
      shortcut: { defaults: [{ mac: 'Cmd+[', default: 'Alt+ArrowLeft' }], priority: 50 },
      action: (ctx) => paneOf(ctx)?.navigation.back(),
    },
    {
      id: 'core.navigation.forward', label: 'Go Forward', description: 'Go to the next folder', category: 'Navigation',
      icon: 'material-symbols:arrow-forward', contextKeys: ['canGoForward'],
      shortcut: { defaults: [{ mac: 'Cmd+]', default: 'Alt+ArrowRight' }], priority: 50 },
      action: (ctx) => paneOf(ctx)?.navigation.forward(),
    },
    {
      id: 'core.navigation.up', label: 'Go Up', description: 'Go to the parent folder', category: 'Navigation',
      icon: 'material-symbols:arrow-upward', contextKeys: ['always'],
      when: (ctx) => paneOf(ctx)?.navigation.canUp === true,
      shortcut: { defaults: [{ mac: 'Cmd+ArrowUp', default: 'Alt+ArrowUp' }], priority: 50 },
      action: (ctx) => paneOf(ctx)?.navigation.up(),
    },
    {
      id: 'core.navigation.refresh', label: 'Refresh Folder', description: 'Read the current folder again', category: 'Navigation',
      icon: 'material-symbols:refresh', contextKeys: ['always'],
      when: (ctx) => paneOf(ctx) !== null && ctx.currentPath !== '',
      shortcut: { defaults: ['F5'], priority: 50 },
      defaultPlacements: [{ area: 'contextMenu', order: 90 }],
      action: (ctx) => paneOf(ctx)?.navigation.refresh(),
    },
    {
      id: 'core.navigation.goToFolder', label: 'Go to Folder…', description: 'Choose a folder in the folder picker and open it here',
      category: 'Navigation', icon: 'mdi:folder-search-outline', contextKeys: ['always'],
      when: (ctx) => paneOf(ctx) !== null,
      shortcut: { defaults: ['CmdOrCtrl+Shift+G'], priority: 50 },
      action: async (ctx) => {
        const pane = paneOf(ctx);
        if (!pane) return;
        const { pickFolder } = await import('../browser/folder-picker');
        const path = await pickFolder({ initialPath: ctx.currentPath || undefined });
        if (path) await pane.navigation.navigateTo(path);
      },
    },
    {
      id: 'core.navigation.open', label: 'Open', description: 'Open the selected folder', category: 'Navigation',
      icon: 'material-symbols:folder-open-outline', contextKeys: ['hasSingleSelection'],
      when: (ctx) => paneOf(ctx) !== null && singleFolder(ctx) !== null,
      shortcut: { defaults: ['Enter'], priority: 50 },
      defaultPlacements: [{ area: 'contextMenu', order: 1, selectionMode: 'single' }],
      action: (ctx) => {
        const folder = singleFolder(ctx);
        if (folder) return paneOf(ctx)?.navigation.navigateTo(folder.path);
      },
    },
  ];
  return { type: 'command', id: NAVIGATION_COMMANDS_PROVIDER_ID, name: 'Navigation', commands };
}
