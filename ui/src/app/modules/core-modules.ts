// The dock manager as the Core holds it (`core.modules`): the Core hands it the window's services
// when it makes it.

import { invoke } from '$framework';
import type { EventManager } from '../events/event-manager';
import { notifyWarning } from '../shell/notify';
import { ModuleManager, type ModuleManagerHost } from './module-manager.svelte';
import { getModuleRegistry } from './module-registry.svelte';
import { destroyWebBrowserModuleInstance } from '$plugins/builtin/modules/web-browser/web-browser-host';
import { isWebBrowserModuleType } from '$plugins/builtin/modules/web-browser/web-browser.logic';
import { destroyTerminalModuleInstance } from '$plugins/builtin/modules/terminal/terminal-module-manager.svelte';
import { isTerminalModuleType } from '$plugins/builtin/modules/terminal/terminal.constants';

export const DOCK_RECOVERY_TITLE = 'Could not restore the dock arrangement';

export function dockRecoveryDescription(error: string, backupPath: string | undefined): string {
  return backupPath
    ? `The docks were reset to their default arrangement (${error}). The stored arrangement was backed up to ${backupPath}`
    : `The docks were reset to their default arrangement (${error}). The stored arrangement could not be backed up and is kept unchanged.`;
}

/** What the docks need of their window. */
export interface CoreModulesWindow {
  storageReady(): Promise<void>;
  readonly events: Pick<EventManager, 'requestLayoutSettled'>;
}

function modulesHost(owner: CoreModulesWindow): ModuleManagerHost {
  return {
    registry: getModuleRegistry(),
    storageReady: () => owner.storageReady(),
    loadArrangement: () => invoke<string | null>('get_dock_arrangement_cmd'),
    saveArrangement: async (snapshotJson) => {
      await invoke('set_dock_arrangement_cmd', { snapshotJson });
    },
    backupStore: () => invoke<string>('backup_app_database_cmd'),
    reportArrangementRecovery: (error, backupPath) => notifyWarning(DOCK_RECOVERY_TITLE, dockRecoveryDescription(error, backupPath), 12000),
    requestLayoutSettled: (reason, ids) => owner.events.requestLayoutSettled(reason, ids),
    // A web-browser instance's native view ends with it; a terminal's shells end with it.
    endModuleInstance: (instance) => {
      if (isWebBrowserModuleType(instance.type)) void destroyWebBrowserModuleInstance(instance.id);
      if (isTerminalModuleType(instance.type))
        void destroyTerminalModuleInstance(instance.id).catch((e) => console.error('Terminal sessions could not be ended', e));
    },
    log: (message, error) => console.error(message, error),
  };
}

export class CoreModuleManager extends ModuleManager {
  constructor(owner: CoreModulesWindow) {
    super(modulesHost(owner));
  }
}
