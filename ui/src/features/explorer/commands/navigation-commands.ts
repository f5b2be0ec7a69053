// The explorer's navigation commands: back, forward, up, refresh, home, a typed path, a picked folder
// and opening the selected folder.
// Their keys go through the shortcut manager like every other command; the pane they act on is the
// command context's (the focused explorer pane).
import type { Command, CommandContext, CommandProvider } from '$app_core/commands/types';

/** What the commands use of a pane (an `ExplorerPane`). */
export interface NavigablePane {
  navigation: {
    canUp: boolean;
    canBack?: boolean;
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

/** What the home and path commands read of the window. */
export interface NavigationCommandsHost {
  /** The user's home folder, when known. */
  homePath?(): string | undefined;
  /** Asks for a path and answers the resolved folder (undefined when cancelled). */
  promptForPath?(currentPath: string): Promise<string | undefined>;
}

export function navigationCommands(host: NavigationCommandsHost = {}): CommandProvider {
  const commands: Command[] = [
    {
      id: 'core.nav.back',
      label: 'Go Back',
      description: 'Navigate to the previous directory in history',
      category: 'Navigation',
      icon: 'material-symbols:arrow-back',
      contextKeys: ['always'],
      when: (ctx) => paneOf(ctx) !== null,
      disabled: (ctx) => paneOf(ctx)?.navigation.canBack !== true,
      shortcut: { defaults: [{ mac: 'Cmd+[', default: 'Alt+ArrowLeft' }], priority: 100 },
      defaultPlacements: [{ area: 'toolbar', priority: 100, showLabel: false }],
      action: (ctx) => paneOf(ctx)?.navigation.back(),
    },
    {
      id: 'core.nav.forward',
      label: 'Go Forward',
      description: 'Navigate to the next directory in history',
      category: 'Navigation',
      icon: 'material-symbols:arrow-forward',
      contextKeys: ['canGoForward'],
      shortcut: { defaults: [{ mac: 'Cmd+]', default: 'Alt+ArrowRight' }], priority: 100 },
      defaultPlacements: [{ area: 'toolbar', priority: 99, showLabel: false }],
      action: (ctx) => paneOf(ctx)?.navigation.forward(),
    },
    {
      id: 'core.nav.up',
      label: 'Go Up',
      description: 'Navigate to the parent directory',
      category: 'Navigation',
      icon: 'material-symbols:arrow-upward',
      contextKeys: ['always'],
      when: (ctx) => paneOf(ctx) !== null,
      disabled: (ctx) => paneOf(ctx)?.navigation.canUp !== true,
      shortcut: { defaults: [{ mac: 'Cmd+ArrowUp', default: 'Alt+ArrowUp' }], priority: 100 },
      defaultPlacements: [{ area: 'toolbar', priority: 98, showLabel: false }],
      action: (ctx) => paneOf(ctx)?.navigation.up(),
    },
    {
      id: 'core.nav.refresh',
      label: 'Refresh',
      description: 'Refresh the current directory',
      category: 'Navigation',
      icon: 'material-symbols:refresh',
      contextKeys: ['always'],
      when: (ctx) => paneOf(ctx) !== null,
      disabled: (ctx) => ctx.currentPath === '',
      shortcut: { defaults: ['CmdOrCtrl+R', 'F5'], priority: 100 },
      defaultPlacements: [
        { area: 'toolbar', priority: 97, showLabel: false },
        { area: 'contextMenu', order: 90 },
      ],
      // The reload runs on its own; the command does not wait for the listing.
      action: (ctx) => {
        void paneOf(ctx)?.navigation.refresh();
      },
    },
    {
      id: 'core.nav.home',
      label: 'Go to Home',
      description: 'Navigate to the home directory',
      category: 'Navigation',
      icon: 'material-symbols:home-outline',
      contextKeys: ['always'],
      shortcut: { defaults: [{ mac: 'Cmd+Shift+H', default: 'Alt+Home' }], priority: 100 },
      action: (ctx) => {
        const pane = paneOf(ctx);
        const home = host.homePath?.();
        if (pane && home) return pane.navigation.navigateTo(home);
      },
    },
    {
      id: 'core.nav.goToPath',
      label: 'Go to Path...',
      description: 'Navigate to a specific path',
      category: 'Navigation',
      icon: 'material-symbols:folder-open-outline',
      contextKeys: ['always'],
      shortcut: { defaults: ['CmdOrCtrl+G'], priority: 100 },
      action: async (ctx) => {
        const pane = paneOf(ctx);
        if (!pane || !host.promptForPath) return;
        const path = await host.promptForPath(ctx.currentPath);
        if (path) await pane.navigation.navigateTo(path);
      },
    },
    {
      id: 'core.navigation.goToFolder',
      label: 'Go to Folder…',
      description: 'Choose a folder in the folder picker and open it here',
      category: 'Navigation',
      icon: 'mdi:folder-search-outline',
      contextKeys: ['always'],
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
      id: 'core.navigation.open',
      label: 'Open',
      description: 'Open the selected folder',
      category: 'Navigation',
      icon: 'material-symbols:folder-open-outline',
      contextKeys: ['hasSingleSelection'],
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
