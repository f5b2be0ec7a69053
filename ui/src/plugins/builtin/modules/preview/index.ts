// The inspector's "File" panel (module type "preview").
import type { KorvelPlugin, PluginAPI } from '$plugins/host/types';
import FilePanel from './FilePanel.svelte';
import { inspectorSelection, selectedPathFor } from '$features/preview/inspector-selection.svelte';
import { peekCore } from '$app_core/core/core.svelte';
import {
  buildDirectoryHeaderMenuItem,
  resolveInspectorDirectoryPresentationScope,
} from '$app_core/folder-store/directory-header-preferences.svelte';

/** The "Hide header" row of the panel's tab menu, for the folder the panel shows files of. */
function filePanelMenuItems(): unknown[] {
  const core = peekCore();
  if (!core) return [];
  const pane = core.inspectorExplorerPane;
  const scope = resolveInspectorDirectoryPresentationScope(selectedPathFor(pane?.id), pane?.navigation.currentPath);
  return [buildDirectoryHeaderMenuItem(core.directoryHeaderPreferences, 'file', scope)];
}

export const previewModulePlugin: KorvelPlugin = {
  id: 'korvel.module.preview',
  name: 'File',
  version: '1.0.0',
  providers: [
    {
      type: 'module',
      id: 'korvel.module.preview',
      name: 'File',
      icon: 'mdi:file-eye-outline',
      defaultPosition: 'right',
      allowedPositions: ['left', 'right', 'bottom'],
      allowMultiple: false,
      component: FilePanel,
      getTabBarMenuItems: () => filePanelMenuItems(),
    },
  ],
  onActivate(api: PluginAPI) {
    const events = api.events as { on(id: string, h: (p: unknown) => void): unknown };
    events.on('core.selection.changed', (payload) => {
      const p = payload as { paths?: unknown; paneId?: unknown };
      if (!Array.isArray(p?.paths) || typeof p.paneId !== 'string') return;
      inspectorSelection.current = { paneId: p.paneId, paths: p.paths.filter((x): x is string => typeof x === 'string') };
    });
  },
  onDeactivate() {
    inspectorSelection.current = null;
  },
};
