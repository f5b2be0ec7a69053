// The built-in commands plugin: the shell's command providers, bound to this window's Core.
import { core } from '$app_core/core/core.svelte';
import type { KorvelPlugin, PluginProvider } from '$plugins/host/types';
import { builtinCommandProviders, type DockSide, type ShellCommandHost } from './shell-commands';
import { SEARCH_MODULE_TYPE, openSearchModule, type SearchModuleDocks } from '$features/explorer/search/search-module';
import { coreFileCommandHost } from '$features/explorer/commands/core-file-host';

export const BUILTIN_COMMANDS_PLUGIN_ID = 'korvel.builtin-commands';

function coreHost(): ShellCommandHost {
  return {
    activeTabId: () => core.activeTab?.id ?? null,
    activeGroup: () => {
      const group = core.center.activeGroup;
      return group ? { id: group.id, tabIds: [...group.tabIds], activeTabId: group.activeTabId ?? null } : null;
    },
    canSplitGroup: (groupId, direction) => core.center.canSplitGroup(groupId, direction),
    createTab: () => core.createTab(),
    requestCloseTab: (tabId) => core.requestCloseTab(tabId),
    duplicateTab: (tabId) => core.duplicateTab(tabId),
    switchToTab: (tabId) => core.switchToTab(tabId),
    moveCenterTabToNewGroup: (tabId, groupId, direction) => core.moveCenterTabToNewGroup(tabId, groupId, direction),
    dockCollapsed: (side: DockSide) => core.modules.getPanel(side).collapsed,
    dockEmpty: (side: DockSide) => core.modules.getPanel(side).groups.every((g) => g.modules.length === 0),
    addDockModule: (side: DockSide, type: string) => {
      core.modules.addModule(side, type);
    },
    toggleDock: (side: DockSide) => core.modules.togglePanel(side),
    zoom: () => core.config.uiZoomLevel,
    setZoom: (level) => core.config.setUiZoomLevel(level),
    showHiddenFiles: () => core.config.showHiddenFiles,
    setShowHiddenFiles: (v) => core.config.setShowHiddenFiles(v),
    showParentDirectory: () => core.config.showParentDirectory,
    setShowParentDirectory: (v) => core.config.setShowParentDirectory(v),
    reloadPage: () => location.reload(),
    openHelp: () => core.openHelpTab(),
    isDevelopment: () => import.meta.env.DEV,
    currentFolder: () => core.activePane?.navigation.currentPath || null,
    openSearchPanel: (folder, { reset }) => openSearchModule(core.modules as unknown as SearchModuleDocks, folder, { reset }),
    fileCommands: () => coreFileCommandHost(),
    homePath: () => core.systemPaths.home,
    closeSearchPanel: () => {
      const found = core.modules.findModulesByType(SEARCH_MODULE_TYPE)[0];
      return found ? core.modules.removeModule(found.instance.id) : false;
    },
  };
}

export function builtinCommandsPlugin(host: ShellCommandHost = coreHost()): KorvelPlugin {
  return {
    id: BUILTIN_COMMANDS_PLUGIN_ID,
    name: 'Builtin Commands',
    version: '1.0.0',
    providers: builtinCommandProviders(host) as unknown as PluginProvider[],
  };
}
