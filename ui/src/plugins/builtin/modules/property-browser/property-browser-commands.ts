// "Show Property Browser" in the command bar: brings the module forward in its dock, adding it to
// the left dock when no dock holds it.
import type { CommandProvider } from '$app_core/commands/types';
import { getCore } from '$app_core/core/core.svelte';
import type { KorvelPlugin, PluginProvider } from '$plugins/host/types';
import { PROPERTY_BROWSER_ICON, PROPERTY_BROWSER_ID } from './property-browser.logic';

export const SHOW_PROPERTY_BROWSER_COMMAND_ID = 'korvel.propertyBrowser.show';

export interface PropertyBrowserCommandsHost {
  revealModule(type: string): unknown;
}

export function propertyBrowserCommands(host: PropertyBrowserCommandsHost): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.property-browser',
    name: 'Property Browser Commands',
    commands: [
      {
        id: SHOW_PROPERTY_BROWSER_COMMAND_ID,
        label: 'Show Property Browser',
        description: 'Browse the tagged, rated and scheduled members of every Workspace Folder',
        category: 'Workspaces',
        icon: PROPERTY_BROWSER_ICON,
        contextKeys: ['always'],
        action: () => void host.revealModule(PROPERTY_BROWSER_ID),
      },
    ],
  };
}

export function propertyBrowserCommandsPlugin(): KorvelPlugin {
  const provider = propertyBrowserCommands({ revealModule: (type) => getCore().modules.revealModule(type) });
  return {
    id: 'korvel.property-browser-commands',
    name: 'Property Browser Commands',
    version: '1.0.0',
    providers: [provider] as unknown as PluginProvider[],
  };
}
