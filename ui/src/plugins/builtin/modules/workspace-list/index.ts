// The Workspaces side panel: the known Workspace Folders as a tree of their folders.
import { SystemIcons } from 'ostrelan-ui/icons';
import type { KorvelPlugin } from '$plugins/host/types';
import { WORKSPACE_LIST_PLUGIN_ID } from './workspace-list.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const workspaceListPlugin: KorvelPlugin = {
  id: WORKSPACE_LIST_PLUGIN_ID,
  name: 'Workspaces',
  version: '1.0.0',
  providers: [
    {
      type: 'module',
      id: WORKSPACE_LIST_PLUGIN_ID,
      name: 'Workspaces',
      icon: SystemIcons.workspaceList,
      defaultPosition: 'left',
      allowedPositions: ['left', 'right', 'bottom'],
      allowMultiple: false,
      component: lazyComponent(() => import('./WorkspaceList.svelte')),
    },
  ],
};
