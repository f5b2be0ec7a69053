// The Page panel module ("korvel.module.page") and the page surface it shares with the page tab.
import type { KorvelPlugin } from '$plugins/host/types';
import { peekCore } from '$app_core/core/core.svelte';
import { resolveInspectorDirectoryPresentationScope } from '$app_core/folder-store/directory-header-preferences.svelte';
import { selectedPathFor } from '$features/preview/inspector-selection.svelte';
import { buildPageTabBarMenuItems, PAGE_MODULE_ID, type PageMenuWorkspace } from './page-actions';
import { entryForPath } from '$plugins/host/file-types';
import { lazyComponent } from '$shared/ui/lazy-component';

export type { PageBodyMode, PageSessionState } from './PageSurface.svelte';
export {
  buildPageTabBarMenuItems,
  buildPageTabSubjectMenuItems,
  isPageActionTarget,
  openPageForFile,
  presentedPageTabShowsPage,
  resolvePageMenuWorkspace,
  PAGE_MODULE_ID,
} from './page-actions';
export {
  isPagePropertyValueEmpty,
  orderedPageProperties,
  pagePropertyVisibility,
  reorderPageVisibleProjection,
  visiblePageProperties,
} from './page-projection';
export { pageBodyDocument, isMarkdownPageFile, type PageBodyDocument } from './page-document';

export const PAGE_ICON = 'mdi:text-box-outline';

/** "Page options" of the panel: for the inspected pane's manager and selected file. */
function pagePanelMenuItems(): unknown[] {
  const core = peekCore();
  if (!core) return [];
  const pane = core.inspectorExplorerPane as unknown as {
    id?: string;
    workspace?: PageMenuWorkspace;
    navigation?: { currentPath: string };
    view?: { selectedFile?: { path: string; name: string; is_file?: boolean; is_dir?: boolean } | null };
  } | null;
  const path = pane?.view?.selectedFile?.path ?? selectedPathFor(pane?.id);
  const file = pane?.view?.selectedFile ?? (path ? { ...entryForPath(path), is_file: true } : null);
  const scope = resolveInspectorDirectoryPresentationScope(path, pane?.navigation?.currentPath);
  return buildPageTabBarMenuItems(pane?.workspace ?? null, file, null, scope);
}

export const pageModulePlugin: KorvelPlugin = {
  id: PAGE_MODULE_ID,
  name: 'Page',
  version: '1.0.0',
  icons: [PAGE_ICON],
  providers: [
    {
      type: 'module',
      id: PAGE_MODULE_ID,
      name: 'Page',
      icon: PAGE_ICON,
      defaultPosition: 'right',
      allowedPositions: ['left', 'right', 'bottom'],
      allowMultiple: false,
      component: lazyComponent(() => import('./PageModule.svelte')),
      getTabBarMenuItems: () => pagePanelMenuItems(),
    },
  ],
};
