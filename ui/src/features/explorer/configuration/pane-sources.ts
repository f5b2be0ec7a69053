// What the arrangement editors read of a pane: the field icons of its columns, its metadata columns,
// its workspace properties (inside a Workspace Folder) and the value choices of enumerated fields.
import type { ExplorerPane } from '../panes/explorer-pane.svelte';
import { builtinColumn, columnIcon, parseMetadataColumnId, propertyColumnId } from '../views/columns/column-definitions';
import { dynamicFilterOptions, type FilterValueChoice } from '../views/manager/filter.logic';
import type { WorkspacePropertyInfo } from '../views/manager/sort.logic';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import type { SortFieldSources } from './arrangement.logic';

/** The part of a pane the editors use. */
export type ArrangementPane = Pick<ExplorerPane, 'columns' | 'view' | 'fileSystem' | 'isWorkspace'>;

export function paneIconFor(pane: ArrangementPane): (id: string) => string | undefined {
  return (id) => {
    const def = pane.columns.getDefinition(id) ?? pane.columns.getDefinition(propertyColumnId(id)) ?? builtinColumn(id);
    return def ? columnIcon(def) : undefined;
  };
}

export function paneWorkspaceProperties(pane: ArrangementPane): readonly WorkspacePropertyInfo[] {
  if (!pane.isWorkspace) return [];
  return pane.view.sortContext().workspace?.properties?.() ?? [];
}

export function paneSortFieldSources(pane: ArrangementPane): SortFieldSources {
  const metadataColumns = pane.columns.definitions
    .filter((d) => parseMetadataColumnId(d.id) !== null)
    .map((d) => ({ id: d.id, label: d.label }));
  return { workspaceProperties: paneWorkspaceProperties(pane), metadataColumns, iconFor: paneIconFor(pane) };
}

/** The value choices of a dynamic-enum field over the pane's current listing. */
export function paneDynamicFilterOptions(pane: ArrangementPane, property: string): FilterValueChoice[] {
  const metadata = pane.view.sortContext().metadata ?? null;
  return dynamicFilterOptions(pane.fileSystem.files, property, {
    metadata,
    providerValues: (providerId, fieldKey) => {
      const provider = getMetadataRegistry().getProvider(providerId);
      if (!provider?.getFilterValueOptions) return null;
      try {
        const list = provider.getFilterValueOptions(fieldKey, undefined);
        if (!Array.isArray(list)) return null;
        return list
          .map((o) =>
            typeof o === 'string'
              ? { value: o }
              : o && typeof o === 'object' && typeof (o as { value?: unknown }).value === 'string'
                ? {
                    value: (o as { value: string }).value,
                    label: typeof (o as { label?: unknown }).label === 'string' ? (o as { label: string }).label : undefined,
                  }
                : null,
          )
          .filter((o): o is { value: string; label?: string } => o !== null);
      } catch (error) {
        console.error(`The filter values of ${providerId}:${fieldKey} could not be read`, error);
        return null;
      }
    },
  });
}
