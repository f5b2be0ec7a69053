// The inspector's "File" panel (module type "preview").
import type { KorvelPlugin, PluginAPI } from '$plugins/host/types';
import FilePanel from './FilePanel.svelte';
import { inspectorSelection } from './inspector-selection.svelte';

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
