// File tabs: a centre tab that shows one file in its preview provider at the page destination
// (Markdown in the block editor, text and source in the code editor, …). One tab per file: opening
// a file that already has a tab focuses it. A tab whose document holds unsaved or unresolved work is
// finalised before another file replaces it.
import type { KorvelPlugin } from '$plugins/host/types';
import { previewSessionRegistry } from '$plugins/host/preview/session-registry';
import { fileNameOf } from '../../preview/document-io';
import PageTab from './PageTab.svelte';

export interface PageTabState {
  subjectPath: string;
  previewProviderId?: string;
  sourcePaneId?: string;
  skipReplacement?: boolean;
}

const subject = (state: unknown): string => {
  const p = (state as Partial<PageTabState> | null | undefined)?.subjectPath;
  return typeof p === 'string' ? p : '';
};

export const pageTabModulePlugin: KorvelPlugin = {
  id: 'korvel.module.page-tab',
  name: 'File Tab',
  version: '1.0.0',
  providers: [
    {
      type: 'module',
      id: 'korvel.module.page-tab',
      name: 'File',
      icon: 'mdi:file-document-outline',
      defaultPosition: 'center',
      allowedPositions: ['center'],
      allowMultiple: true,
      component: PageTab,
      getTabTitle: (state: unknown) => fileNameOf(subject(state)) || 'File',
      getTabIcon: () => 'mdi:file-document-outline',
      getCenterTabIdentity: (state: unknown) => (subject(state) ? `file:${subject(state)}` : null),
      canReplaceCenterTab: (current: unknown) => previewSessionRegistry.isReplaceableForPath(subject(current)),
      finalizeCenterTab: (instance: unknown) => previewSessionRegistry.finalizePath(subject((instance as { state?: unknown })?.state)),
    },
  ],
};
