// The help module: the centre tab with the built-in user and developer documentation. There is only
// ever one help tab; it opens through the "core.help.open" command (F1) and the Help button.
import type { KorvelPlugin } from '$plugins/host/types';
import { SystemIcons } from 'ostrelan-ui/icons';
import { HELP_MODULE_ID } from '$app_core/modules/module-registry.svelte';
import { defaultHelpTabState } from '$features/help/help-tab-state';
import { lazyComponent } from '$shared/ui/lazy-component';

export const helpModulePlugin: KorvelPlugin = {
  id: HELP_MODULE_ID,
  name: 'Help',
  version: '1.0.0',
  providers: [
    {
      type: 'module',
      id: HELP_MODULE_ID,
      name: 'Help',
      icon: SystemIcons.help,
      defaultPosition: 'center',
      allowedPositions: ['center'],
      allowMultiple: false,
      component: lazyComponent(() => import('./HelpModule.svelte')),
      getDefaultState: defaultHelpTabState,
      getTabTitle: () => 'Help',
      getTabIcon: () => SystemIcons.help,
      getCenterTabIdentity: () => HELP_MODULE_ID,
    },
  ],
};
