// The Recents module: visited folders and files, recorded from the window's events.
import type { PluginDatabaseAPI } from '$plugins/host/database/plugin-database';
import type { KorvelPlugin, PluginAPI } from '$plugins/host/types';
import { recentsSchema, recentsStore, type RecentType } from './recents';
import { lazyComponent } from '$shared/ui/lazy-component';

type On = (id: string, handler: (payload: unknown) => void) => unknown;

const pathOf = (p: unknown) =>
  p && typeof p === 'object' && typeof (p as { path?: unknown }).path === 'string' ? (p as { path: string }).path : undefined;

export const recentsPlugin: KorvelPlugin = {
  id: 'korvel.recents',
  name: 'Recents',
  version: '1.0.0',
  database: recentsSchema,
  providers: [
    {
      type: 'module',
      id: 'korvel.module.recents',
      name: 'Recents',
      icon: 'mdi:history',
      defaultPosition: 'left',
      allowedPositions: ['left', 'right', 'bottom'],
      allowMultiple: false,
      component: lazyComponent(() => import('./RecentsPanel.svelte')),
    },
  ],
  onActivate(api: PluginAPI) {
    recentsStore.db = api.database as PluginDatabaseAPI;
    const on = (api.events as { on: On }).on;
    const add = (type: RecentType) => (p: unknown) => {
      const path = pathOf(p);
      if (path) void recentsStore.add(path, type);
    };
    on('core.navigation.changed', add('directory'));
    on('core.directory.created', add('directory'));
    for (const id of ['core.file.opened', 'core.file.saved', 'core.file.created']) on(id, add('file'));
    on('core.file.deleted', (p) => {
      const paths = (p as { paths?: unknown })?.paths;
      if (Array.isArray(paths)) for (const path of paths) if (typeof path === 'string') void recentsStore.remove(path);
    });
    on('core.directory.deleted', (p) => {
      const path = pathOf(p);
      if (path) void recentsStore.remove(path);
    });
    for (const id of ['core.file.renamed', 'core.directory.renamed'])
      on(id, (p) => {
        const { oldPath, newPath } = (p ?? {}) as { oldPath?: unknown; newPath?: unknown };
        if (typeof oldPath === 'string' && typeof newPath === 'string') void recentsStore.rename(oldPath, newPath);
      });
  },
  onDeactivate() {
    recentsStore.db = null;
  },
};
