// The "create a saved view" flow: ask for a name and view mode, then create the view in the pane.
import type { getModalManager } from 'ostrelan-ui';
import { getViewRegistry } from '$plugins/host/view-registry.svelte';
import type { ExplorerPane } from '../panes/explorer-pane.svelte';
import CreateViewModal from './CreateViewModal.svelte';

type FlowPane = Pick<ExplorerPane, 'savedViews' | 'createSavedView' | 'navigation' | 'view' | 'workspace'>;

export async function openCreateSavedViewFlow(pane: FlowPane, modals: Pick<ReturnType<typeof getModalManager>, 'open'>): Promise<void> {
  if (!pane.navigation.currentPath) return;
  const hasSchema = (pane.workspace?.properties?.length ?? 0) > 0;
  const modes = getViewRegistry()
    .getAvailableViews(hasSchema)
    .map((v) => ({ value: v.id, label: v.name, icon: v.icon }));
  const result = await modals.open<{ name: string; viewMode: string } | null>(CreateViewModal, {
    existingNames: pane.savedViews.map((v) => v.name),
    modes,
    initialMode: pane.view.viewMode || 'details',
  });
  if (!result || !result.name.trim()) return;
  await pane.createSavedView(result.name.trim(), result.viewMode);
}
