// The dock manager as the Core holds it (`core.modules`): constructed without arguments, it reads
// the window's services from the Core when it needs them.

import { invoke } from '$framework';
import { getCore } from '../core/core.svelte';
import { notifyWarning } from '../shell/notify';
import { ModuleManager, type ModuleManagerHost } from './module-manager.svelte';
import { getModuleRegistry } from './module-registry.svelte';

export const DOCK_RECOVERY_TITLE = 'Could not restore the dock arrangement';

export function dockRecoveryDescription(error: string, backupPath: string | undefined): string {
  return backupPath
    ? `The docks were reset to their default arrangement (${error}). The stored arrangement was backed up to ${backupPath}`
    : `The docks were reset to their default arrangement (${error}). The stored arrangement could not be backed up and is kept unchanged.`;
}

function modulesHost(): ModuleManagerHost {
  return {
    registry: getModuleRegistry(),
    storageReady: () => getCore().storageReady(),
    loadArrangement: () => invoke<string | null>('get_dock_arrangement_cmd'),
    saveArrangement: async (snapshotJson) => {
      await invoke('set_dock_arrangement_cmd', { snapshotJson });
    },
    backupStore: () => invoke<string>('backup_app_database_cmd'),
    reportArrangementRecovery: (error, backupPath) => notifyWarning(DOCK_RECOVERY_TITLE, dockRecoveryDescription(error, backupPath), 12000),
    requestLayoutSettled: (reason, ids) => getCore().events.requestLayoutSettled(reason, ids),
    // Terminal sessions and web views belong to the integrations; until they exist there is nothing to end.
    endModuleInstance: () => {},
    log: (message, error) => console.error(message, error),
  };
}

export class CoreModuleManager extends ModuleManager {
  constructor() {
    super(modulesHost());
  }
}
