// The shell's own commands: tabs, docks, window zoom and reload, settings, help, the command bar and
// the developer tools. Each provider is a plain list of command records; `ShellCommandHost` is what
// they need of the window, so that tests can run them against a small fake.
import { errorText } from '$framework/errors';
import { viewCommands } from '$features/explorer/views/manager/view-commands';
import { getViewRegistry } from '$plugins/host/view-registry.svelte';
import { getCommandBarState, getModalManager } from 'ostrelan-ui';
import { invoke } from '$framework';
import type { Command, CommandProvider } from '$app_core/commands/types';
import type { CenterSplitDirection } from '$features/explorer/center/center-layout/center-layout.logic';
import { navigationCommands } from '$features/explorer/commands/navigation-commands';
import {
  generalOptionsCommands,
  selectionCommands,
  sortFilterCommands,
  viewConfigurationCommands,
} from '$features/explorer/commands/explorer-commands';
import { searchCommands, type SearchCommandHost } from './search-commands';
import { fileOperationProviders, type FileCommandHost } from '$features/explorer/commands/file-commands';
import { archiveCommands } from './archive-commands';
import DebugFileModal from '$features/debug/DebugFileModal.svelte';

export type DockSide = 'left' | 'right' | 'bottom';

export interface ShellTabGroup {
  id: string;
  tabIds: readonly string[];
  activeTabId: string | null;
}

/** What the shell commands use of the window. */
export interface ShellCommandHost extends SearchCommandHost {
  activeTabId(): string | null;
  activeGroup(): ShellTabGroup | null;
  canSplitGroup(groupId: string, direction: CenterSplitDirection): boolean;
  createTab(): unknown;
  requestCloseTab(tabId: string): unknown;
  duplicateTab(tabId: string): unknown;
  switchToTab(tabId: string): void;
  moveCenterTabToNewGroup(tabId: string, groupId: string, direction: CenterSplitDirection): unknown;
  dockCollapsed(side: DockSide): boolean;
  dockEmpty(side: DockSide): boolean;
  addDockModule(side: DockSide, type: string): void;
  toggleDock(side: DockSide): void;
  zoom(): number;
  setZoom(level: number): unknown;
  showHiddenFiles(): boolean;
  setShowHiddenFiles(v: boolean): unknown;
  showParentDirectory(): boolean;
  setShowParentDirectory(v: boolean): unknown;
  reloadPage(): void;
  openHelp(): unknown;
  isDevelopment(): boolean;
  /** Whether the content-author tools answer in this build (asked at run time); offers the author command when true. */
  authoringAvailable?(): boolean;
  /** The file operations' host (clipboard, file, new-item and folder commands); absent in tests. */
  fileCommands?(): FileCommandHost;
  /** The user's home folder, when known ("Go to Home"). */
  homePath?(): string | undefined;
}

/** "Go to Path...": asks for a path and answers the folder it resolves to. */
async function promptForPath(currentPath: string): Promise<string | undefined> {
  const text = await getModalManager().prompt({
    title: 'Go to Path',
    defaultValue: currentPath,
    placeholder: 'Type or paste a path…',
    confirmLabel: 'Go',
  });
  const trimmed = text?.trim();
  if (!trimmed) return undefined;
  try {
    return await invoke<string>('resolve_explorer_directory_cmd', { path: trimmed });
  } catch (error) {
    await getModalManager().alert({ title: 'Invalid path', message: errorText(error) });
    return undefined;
  }
}

const always = ['always'] as Command['contextKeys'];

// The kit's system glyphs these commands show (SystemIcons of the icon registry).
const SystemIcons = {
  splitVertical: 'ostrelan-mono:pane-columns',
  panelLeft: 'ostrelan-mono:panel-left',
  panelRight: 'ostrelan-mono:panel-right',
  panelBottom: 'ostrelan-mono:panel-bottom',
  refresh: 'ostrelan-mono:refresh',
  zoomIn: 'ostrelan-mono:zoom-in',
  zoomOut: 'ostrelan-mono:zoom-out',
  settings: 'ostrelan-mono:settings',
  navUp: 'ostrelan-mono:chevron-up',
  documents: 'ostrelan-mono:file-outline',
  folderOpen: 'ostrelan-mono:folder-open',
  help: 'ostrelan-mono:learn',
  fileCog: 'ostrelan-mono:file-configure',
  /** The file-type glyph of shell scripts. */
  shellScript: 'ostrelan-colored:terminal',
} as const;

function stepTab(host: ShellCommandHost, delta: number): void {
  const group = host.activeGroup();
  const active = host.activeTabId();
  if (!group || !active || group.tabIds.length <= 1) return;
  const i = group.tabIds.indexOf(active);
  if (i < 0) return;
  const n = group.tabIds.length;
  host.switchToTab(group.tabIds[(i + delta + n) % n]);
}

const DIRECTIONS: Array<{ dir: CenterSplitDirection; name: string; key: string }> = [
  { dir: 'left', name: 'Left', key: 'ArrowLeft' },
  { dir: 'right', name: 'Right', key: 'ArrowRight' },
  { dir: 'above', name: 'Above', key: 'ArrowUp' },
  { dir: 'below', name: 'Below', key: 'ArrowDown' },
];

export function tabCommands(host: ShellCommandHost): CommandProvider {
  const commands: Command[] = [
    {
      id: 'core.tab.new',
      label: 'New Tab',
      description: 'Open a new tab',
      category: 'Tabs',
      contextKeys: always,
      icon: 'material-symbols:add',
      shortcut: { defaults: ['CmdOrCtrl+T'], priority: 100 },
      action: () => host.createTab(),
    },
    {
      id: 'core.tab.close',
      label: 'Close Tab',
      description: 'Close the current tab',
      category: 'Tabs',
      contextKeys: always,
      icon: 'material-symbols:close',
      shortcut: { defaults: ['CmdOrCtrl+W'], priority: 100 },
      action: async () => {
        const id = host.activeTabId();
        if (id) await host.requestCloseTab(id);
      },
    },
    {
      id: 'core.tab.next',
      label: 'Next Tab',
      description: 'Switch to the next tab',
      category: 'Tabs',
      contextKeys: always,
      icon: 'material-symbols:chevron-right',
      shortcut: { defaults: ['Ctrl+Tab'], priority: 100 },
      action: () => stepTab(host, 1),
    },
    {
      id: 'core.tab.previous',
      label: 'Previous Tab',
      description: 'Switch to the previous tab',
      category: 'Tabs',
      contextKeys: always,
      icon: 'material-symbols:chevron-left',
      shortcut: { defaults: ['Ctrl+Shift+Tab'], priority: 100 },
      action: () => stepTab(host, -1),
    },
    {
      id: 'core.tab.duplicate',
      label: 'Duplicate Tab',
      description: 'Duplicate the current tab',
      category: 'Tabs',
      contextKeys: always,
      icon: 'material-symbols:content-copy-outline',
      action: async () => {
        const id = host.activeTabId();
        if (id) await host.duplicateTab(id);
      },
    },
    ...DIRECTIONS.map(({ dir, name, key }): Command => ({
      id: `core.tab.move-to-new-group.${dir}`,
      label: `Move to New Group → ${name}`,
      description: `Move the active tab to a new group ${dir}`,
      category: 'Tabs',
      contextKeys: always,
      icon: SystemIcons.splitVertical,
      shortcut: { defaults: [`CmdOrCtrl+Alt+Shift+${key}`], priority: 50 },
      disabled: () => {
        const tab = host.activeTabId();
        const group = host.activeGroup();
        return !tab || !group || group.tabIds.length <= 1 || !host.canSplitGroup(group.id, dir);
      },
      action: () => {
        const tab = host.activeTabId();
        const group = host.activeGroup();
        if (tab && group) host.moveCenterTabToNewGroup(tab, group.id, dir);
      },
    })),
    ...Array.from({ length: 9 }, (_, i): Command => ({
      id: `core.tab.switch.${i + 1}`,
      label: `Switch to Tab ${i + 1}`,
      description: `Switch to tab number ${i + 1}`,
      category: 'Tabs',
      contextKeys: always,
      shortcut: { defaults: [`CmdOrCtrl+${i + 1}`], priority: 100 },
      action: () => {
        const id = host.activeGroup()?.tabIds[i];
        if (id) host.switchToTab(id);
      },
    })),
  ];
  return { type: 'command', id: 'korvel.commands.tabs', name: 'Tab Commands', commands };
}

export function panelCommands(host: ShellCommandHost): CommandProvider {
  const dock = (side: DockSide, label: string, key: string, icon: string): Command => ({
    id: `core.panel.${side}.toggle`,
    label: `Toggle ${label} Dock`,
    description: `Show or hide the ${side} dock`,
    category: 'Docks',
    contextKeys: always,
    icon,
    shortcut: { defaults: [key], priority: 100 },
    action: () => {
      if (side === 'bottom' && host.dockCollapsed('bottom') && host.dockEmpty('bottom')) {
        host.addDockModule('bottom', 'terminal');
        // Adding a module opens the dock already; toggling now would close it again.
        if (!host.dockCollapsed('bottom')) return;
      }
      host.toggleDock(side);
    },
  });
  return {
    type: 'command',
    id: 'korvel.commands.panels',
    name: 'Dock Commands',
    commands: [
      dock('left', 'Left', 'CmdOrCtrl+B', SystemIcons.panelLeft),
      dock('right', 'Right', 'CmdOrCtrl+Shift+B', SystemIcons.panelRight),
      dock('bottom', 'Bottom', 'CmdOrCtrl+J', SystemIcons.panelBottom),
    ],
  };
}

const ZOOM_STEP = 1.1;

export function windowCommands(host: ShellCommandHost): CommandProvider {
  const none: Command['defaultPlacements'] = [];
  return {
    type: 'command',
    id: 'korvel.commands.window',
    name: 'Window Commands',
    commands: [
      {
        id: 'core.window.refresh-dom',
        label: 'Refresh DOM',
        description: 'Reload the current application window',
        category: 'Window',
        contextKeys: always,
        icon: SystemIcons.refresh,
        defaultPlacements: none,
        shortcut: { defaults: ['CmdOrCtrl+Shift+R'], priority: 100 },
        action: () => host.reloadPage(),
      },
      {
        id: 'core.window.zoom-in',
        label: 'Zoom In',
        description: 'Increase UI zoom level',
        category: 'Window',
        contextKeys: always,
        icon: SystemIcons.zoomIn,
        defaultPlacements: none,
        shortcut: { defaults: ['CmdOrCtrl+='], priority: 100 },
        action: () => host.setZoom(host.zoom() * ZOOM_STEP),
      },
      {
        id: 'core.window.zoom-out',
        label: 'Zoom Out',
        description: 'Decrease UI zoom level',
        category: 'Window',
        contextKeys: always,
        icon: SystemIcons.zoomOut,
        defaultPlacements: none,
        shortcut: { defaults: ['CmdOrCtrl+-'], priority: 100 },
        action: () => host.setZoom(host.zoom() / ZOOM_STEP),
      },
      {
        id: 'core.window.zoom-reset',
        label: 'Reset Zoom',
        description: 'Reset UI zoom to 100%',
        category: 'Window',
        contextKeys: always,
        icon: SystemIcons.refresh,
        defaultPlacements: none,
        shortcut: { defaults: ['CmdOrCtrl+0'], priority: 100 },
        action: () => host.setZoom(1),
      },
      {
        id: 'korvel.revealConfigFile',
        label: 'Open config.toml',
        description: 'Open the hand-editable preferences file in your default editor',
        category: 'Window',
        contextKeys: always,
        icon: SystemIcons.documents,
        defaultPlacements: none,
        action: () => invoke('reveal_config_file_cmd').catch(() => {}),
      },
      {
        id: 'korvel.revealKorvelHome',
        label: 'Reveal Korvel home folder',
        description: 'Open ~/.korvel (or KORVEL_HOME) in the system file manager',
        category: 'Window',
        contextKeys: always,
        icon: SystemIcons.folderOpen,
        defaultPlacements: none,
        action: () => invoke('reveal_korvel_home_cmd').catch(() => {}),
      },
    ],
  };
}

export function settingsCommands(host: ShellCommandHost): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.settings',
    name: 'Settings Commands',
    commands: [
      {
        id: 'core.settings.open',
        label: 'Settings',
        description: 'Open the settings window',
        category: 'View',
        contextKeys: always,
        icon: SystemIcons.settings,
        shortcut: { defaults: ['CmdOrCtrl+,'], priority: 100 },
        action: () => invoke('open_settings_window_cmd', { initialCategory: 'general' }),
      },
      {
        id: 'core.settings.toggleHiddenFiles',
        label: 'Toggle Hidden Files',
        description: 'Show or hide hidden files (starting with dot)',
        category: 'View',
        contextKeys: always,
        icon: 'mdi:eye-off-outline',
        shortcut: { defaults: [{ mac: 'Cmd+Shift+.', default: 'Ctrl+H' }], priority: 0 },
        action: () => host.setShowHiddenFiles(!host.showHiddenFiles()),
      },
      {
        id: 'core.settings.toggleParentDirectory',
        label: 'Toggle Parent Directory',
        description: 'Show or hide the ".." parent folder entry in file views',
        category: 'View',
        contextKeys: always,
        icon: SystemIcons.navUp,
        action: () => host.setShowParentDirectory(!host.showParentDirectory()),
      },
    ],
  };
}

export function helpCommands(host: ShellCommandHost): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.help',
    name: 'Help Commands',
    commands: [
      {
        id: 'core.help.open',
        label: 'Help',
        description: 'Open Korvel user documentation',
        category: 'View',
        contextKeys: always,
        icon: SystemIcons.help,
        shortcut: { defaults: ['F1'], priority: 100 },
        action: () => host.openHelp(),
      },
    ],
  };
}

export function authorCommands(host?: Pick<ShellCommandHost, 'isDevelopment' | 'authoringAvailable'>): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.author',
    name: 'Author Commands',
    commands: [
      {
        id: 'korvel.author.open',
        label: 'Open Content Author',
        description: 'Open the developer window for editing help and tutorials',
        category: 'Developer',
        contextKeys: always,
        icon: SystemIcons.fileCog,
        defaultPlacements: [],
        searchAliases: ['content author', 'author help', 'author tutorials'],
        when: () => !host || host.isDevelopment() || !!host.authoringAvailable?.(),
        action: () => invoke('open_author_window_cmd'),
      },
    ],
  };
}

export function debugCommands(): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.debug',
    name: 'Debug Commands',
    commands: [
      {
        id: 'korvel.debug.file',
        label: 'Debug File',
        description: 'Show raw host data for the selected file or folder (JSON dump)',
        category: 'Developer',
        contextKeys: ['hasSingleSelection'],
        icon: SystemIcons.fileCog,
        defaultPlacements: [],
        searchAliases: ['debug file', 'raw file data', 'file debug', 'inspect file'],
        when: (ctx) =>
          ctx.selectedFiles.length === 1 &&
          !(ctx.selectedFiles[0].name === '..' && (ctx.selectedFiles[0].isDir ?? ctx.selectedFiles[0].is_dir)),
        action: async (ctx) => {
          const modal = getModalManager();
          await modal.open(DebugFileModal, {
            onclose: () => modal.close(),
            entry: ctx.selectedFiles[0],
            pane: ctx.pane,
            contextKeys: [...ctx.activeContextKeys],
          });
        },
      },
    ],
  };
}

export function commandBarCommands(): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.commandBar',
    name: 'Command Bar Commands',
    commands: [
      {
        id: 'core.commandBar.open',
        label: 'Open Command Bar',
        description: 'Search and execute any command',
        category: 'View',
        contextKeys: always,
        icon: SystemIcons.shellScript,
        shortcut: { defaults: ['CmdOrCtrl+P'], priority: 100 },
        action: () => getCommandBarState().open(),
      },
    ],
  };
}

/**
 * Every built-in provider in registration order. Providers of other subsystems take their places
 * here as they are built (navigation, clipboard, file, view, … after "window"; workspace, archive,
 * folder, selection before "author"; network before "commandBar").
 */
export function builtinCommandProviders(host: ShellCommandHost): CommandProvider[] {
  const fileOps = host.fileCommands ? fileOperationProviders(host.fileCommands()) : null;
  return [
    tabCommands(host), // 1
    panelCommands(host), // 2
    navigationCommands({ homePath: () => host.homePath?.(), promptForPath }), // explorer navigation
    viewCommands(getViewRegistry()), // explorer view modes
    selectionCommands(), // explorer select all
    sortFilterCommands(), // explorer configuration panels
    viewConfigurationCommands(),
    generalOptionsCommands(),
    windowCommands(host), // 3
    // file operations: clipboard and file
    ...(fileOps ? [fileOps.clipboard, fileOps.file] : []), // 5, 6
    searchCommands(host), // 4
    settingsCommands(host), // 12
    helpCommands(host), // 13
    // file operations: new items and folder utilities
    ...(fileOps ? [fileOps.newItem] : []), // 15
    archiveCommands(), // 17
    ...(fileOps ? [fileOps.folder] : []), // 18
    ...(host.isDevelopment() || host.authoringAvailable ? [authorCommands(host)] : []), // 20
    debugCommands(), // 21
    commandBarCommands(), // 23
  ];
}
