// The terminal module: shells in pseudo-terminals, in the docks or the centre, several per window.
import type { KorvelPlugin } from '$plugins/host/types';
import { DEFAULT_TERMINAL_FONT_FAMILY, TERMINAL_ICON, TERMINAL_MODULE_PLUGIN_ID } from './terminal.constants';
import TerminalPluginSettings from './TerminalPluginSettings.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export { destroyTerminalModuleInstance } from './terminal-module-manager.svelte';
export { isTerminalModuleType } from './terminal.constants';

export const terminalPlugin: KorvelPlugin = {
  id: TERMINAL_MODULE_PLUGIN_ID,
  name: 'Terminal',
  version: '1.0.0',
  icons: [TERMINAL_ICON],
  settings: {
    title: 'Terminal',
    fields: [
      {
        key: 'fontFamily',
        type: 'string',
        label: 'Font Family',
        description: 'Monospace font for the terminal.',
        default: DEFAULT_TERMINAL_FONT_FAMILY,
      },
    ],
  },
  settingsComponent: TerminalPluginSettings,
  providers: [
    {
      type: 'module',
      id: TERMINAL_MODULE_PLUGIN_ID,
      name: 'Terminal',
      icon: TERMINAL_ICON,
      defaultPosition: 'bottom',
      allowedPositions: ['left', 'right', 'bottom', 'center'],
      allowMultiple: true,
      requiresRemount: true,
      component: lazyComponent(() => import('./TerminalModule.svelte')),
    },
  ],
};
