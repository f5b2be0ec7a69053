// Reordering a workspace's properties by dragging rows of a property list: the list element and the
// row behaviours (a row is dragged by its label), committing the new full order through the workspace manager.
import type { Attachment } from 'svelte/attachments';
import { dndItem, dndList } from '$shared/attachments/dnd';
import { reorderedPropertyIds } from './property-list.logic';
import { sortProperties } from './schema-editor.logic';

export const PROPERTY_LIST_DND_SCOPE = 'property-list';

export interface PropertyReorderManager {
  readonly properties: readonly { id: string; sortOrder?: number }[];
  reorderProperties(propertyIds: readonly string[]): Promise<boolean>;
}

let nextListNumber = 1;

/** The behaviours of one list; `shownIds` answers the ids in the order the list shows them. */
export function createPropertyReorder(manager: () => PropertyReorderManager | null | undefined, shownIds: () => readonly string[]) {
  const id = `property-list-${nextListNumber++}`;
  const list: Attachment<HTMLElement> = dndList({
    id,
    axis: 'y',
    onReorder(from, to) {
      const m = manager();
      const shown = shownIds();
      const moved = shown[from];
      if (!m || moved === undefined) return;
      const all = sortProperties(m.properties).map((p) => p.id);
      const next = reorderedPropertyIds(all, shown, moved, to);
      if (next) void m.reorderProperties(next);
    },
  });
  const item = (property: { id: string }): Attachment<HTMLElement> =>
    dndItem({ id: property.id, data: { id: property.id, scope: PROPERTY_LIST_DND_SCOPE }, dragHandle: '.property-row__label' });
  return { id, list, item };
}
