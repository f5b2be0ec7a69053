// Page tabs: a centre tab that shows one subject (a file or a folder) in File mode, through the preview
// provider that handles it, or in Page mode, as its Page (title, properties, Markdown body). A subject
// that is an indexed member of a Workspace Folder is identified by workspace id and member id, so its
// tab survives renames and moves; anything else by its path. A tab whose document or preview holds
// unsaved or unresolved work is finalised before another subject replaces it or it closes.
import type { KorvelPlugin } from '$plugins/host/types';
import { peekCore } from '$app_core/core/core.svelte';
import { fileIconFor } from '../../preview/file-icon';
import { PAGE_TAB_ID, defaultPageTabState, isPageTabState, pageTabStateKey, pageTabTitle } from '$app_core/modules/page-tab-state';
import { pageTabShellFile } from './page-tab-files';
import { confirmClosePageTab, isPageTabReplaceable } from './page-tab-close';
import { lazyComponent } from '$shared/ui/lazy-component';

export { PAGE_TAB_ID } from '$app_core/modules/page-tab-state';
export type { PageTabState } from '$app_core/modules/page-tab-state';

/** The page system icon. */
export const PAGE_TAB_ICON = 'mdi:file-document-outline';

const showExtensions = (): boolean => {
  const config = peekCore()?.config as { showFileExtensions?: boolean } | undefined;
  return config?.showFileExtensions !== false;
};

export const pageTabModulePlugin: KorvelPlugin = {
  id: PAGE_TAB_ID,
  name: 'Page',
  version: '1.0.0',
  icons: [PAGE_TAB_ICON],
  providers: [
    {
      type: 'module',
      id: PAGE_TAB_ID,
      name: 'Page',
      icon: PAGE_TAB_ICON,
      defaultPosition: 'center',
      allowedPositions: ['center'],
      allowMultiple: true,
      requiresRemount: true,
      component: lazyComponent(() => import('./PageTabModule.svelte')),
      getDefaultState: () => defaultPageTabState(),
      getTabTitle: (state: unknown) => pageTabTitle(state, showExtensions()),
      getTabIcon: (state: unknown) => {
        const shell = pageTabShellFile(state);
        if (!shell || !isPageTabState(state)) return PAGE_TAB_ICON;
        return state.subjectIsDir === true ? 'mdi:folder-outline' : fileIconFor(shell);
      },
      getCenterTabIdentity: (state: unknown) => pageTabStateKey(state),
      canReplaceCenterTab: (current: unknown) => isPageTabReplaceable(current),
      finalizeCenterTab: (instance: unknown) => confirmClosePageTab((instance as { state?: unknown } | null)?.state),
    },
  ],
};
