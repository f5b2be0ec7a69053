// The dock manager as the Core holds it (`core.modules`): the Core hands it the window's services
// when it makes it.

import { endModuleInstanceHoldings } from './module-instance-ends';
import { invoke } from '$framework';
import type { EventManager } from '../events/event-manager';
import { notifyWarning } from '../shell/notify';
import { ModuleManager, type ModuleManagerHost } from './module-manager.svelte';
import { moduleRegistry } from './module-registry.svelte';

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
    // Read at each use: the pages register the plugin host's registry after the Core is made.
    get registry() {
      return moduleRegistry();
    },
    storageReady: () => owner.storageReady(),
    loadArrangement: () => invoke<string | null>('get_dock_arrangement_cmd'),
    saveArrangement: async (snapshotJson) => {
      await invoke('set_dock_arrangement_cmd', { snapshotJson });
    },
    backupStore: () => invoke<string>('backup_app_database_cmd'),
    reportArrangementRecovery: (error, backupPath) => notifyWarning(DOCK_RECOVERY_TITLE, dockRecoveryDescription(error, backupPath), 12000),
    requestLayoutSettled: (reason, ids) => owner.events.requestLayoutSettled(reason, ids),
    // A web-browser instance's native view and a terminal's shells end with it (the modules register how).
    endModuleInstance: (instance) => endModuleInstanceHoldings(instance),
    log: (message, error) => console.error(message, error),
  };
}

export class CoreModuleManager extends ModuleManager {
  constructor(owner: CoreModulesWindow) {
    super(modulesHost(owner));
  }
}
