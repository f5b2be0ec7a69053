// The "File options" menu of a page tab in File mode: the subject's own items (favourites, parent
// folder), then the folder's "Hide header" toggle for file previews and the compact metadata toggle.
import type { MenuItem } from 'ostrelan-ui';
import type { PluginFileEntry } from '$plugins/host/types';
import { directoryPresentationScope } from '$app_core/folder-store/directory-header-preferences.svelte';
import { resolveMetadataCompactProperties, type PageTabState } from '$app_core/modules/page-tab-state';

export const FILE_METADATA_COMPACT_ID = 'file-metadata-compact-properties';

export interface FileTabMenuDeps {
  subjectItems(file: PluginFileEntry): MenuItem[];
  hideHeaderItem(scope: string): MenuItem;
  updateState(instanceId: string, patch: Partial<PageTabState>): void;
}

export function buildFileTabBarMenuItems(
  instanceId: string,
  tabState: unknown,
  file: PluginFileEntry | null,
  deps: FileTabMenuDeps,
): MenuItem[] {
  const items: MenuItem[] = [];
  const subject = file ? deps.subjectItems(file) : [];
  if (subject.length > 0) items.push(...subject, { type: 'separator' });
  const path = file?.path ?? ((tabState as { subjectPath?: unknown } | null)?.subjectPath as string | undefined) ?? '';
  items.push(deps.hideHeaderItem(directoryPresentationScope(path)));
  items.push({
    type: 'boolean',
    id: FILE_METADATA_COMPACT_ID,
    label: 'Compact properties',
    icon: 'mdi:view-compact-outline',
    value: resolveMetadataCompactProperties(tabState),
    preventClose: true,
    onchange: (next) => deps.updateState(instanceId, { metadataCompactProperties: next }),
  });
  return items;
}
