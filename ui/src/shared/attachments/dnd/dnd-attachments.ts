// The two element behaviours of the drag-and-drop lists: `dndList` on a list element, `dndItem` on
// each of its items.

import type { Attachment } from 'svelte/attachments';
import { getDndManager, type DndItemData, type DndListConfig } from './dnd-manager.svelte';
import { pressIsInteractive, type DndAxis, type DndLiveIndicator, type DndPreviewMode } from './dnd.logic';

export interface DndListOptions extends Partial<Omit<DndListConfig, 'id'>> {
  id: string;
  axis?: DndAxis;
  preview?: DndPreviewMode;
  liveIndicator?: DndLiveIndicator;
  showZoneIndicator?: boolean;
}

export interface DndItemOptions {
  id: string | number;
  data?: DndItemData;
  disabled?: boolean;
  dragHandle?: string;
  allowInteractiveDrag?: boolean;
}

export function buildDndListConfig(options: DndListOptions): DndListConfig {
  const preview = options.preview ?? 'indicator';
  return {
    ...options,
    id: options.id,
    axis: options.axis ?? 'y',
    preview,
    liveIndicator: options.liveIndicator ?? 'none',
    lockGhostAxis: options.lockGhostAxis ?? preview === 'live-order',
  };
}

export function dndList(options: DndListOptions): Attachment<HTMLElement> {
  return (element) => {
    const config = buildDndListConfig(options);
    const manager = getDndManager();
    element.setAttribute('data-dnd-list', config.id);
    element.setAttribute('data-dnd-axis', config.axis);
    element.setAttribute('data-dnd-preview', config.preview);
    if (options.liveIndicator) element.setAttribute('data-dnd-live-indicator', options.liveIndicator);
    if (options.showZoneIndicator === false || config.preview === 'live-order') element.setAttribute('data-no-zone-indicator', '');
    if (config.sourceOnly) element.setAttribute('data-dnd-source-only', '');
    manager.registerList(config, element);
    return () => {
      if (manager.getListElement(config.id) === element) manager.unregisterList(config.id);
      for (const name of [
        'data-dnd-list',
        'data-dnd-axis',
        'data-dnd-preview',
        'data-dnd-live-indicator',
        'data-no-zone-indicator',
        'data-dnd-source-only',
      ]) {
        element.removeAttribute(name);
      }
    };
  };
}

export function dndItem(options: DndItemOptions): Attachment<HTMLElement> {
  return (element) => {
    const manager = getDndManager();
    const data: DndItemData = options.data ?? { id: options.id };
    element.setAttribute('data-dnd-item', String(options.id));
    if (data.scope) element.setAttribute('data-dnd-scope', data.scope);

    const onMouseDown = (event: MouseEvent) => {
      if (event.button !== 0 || options.disabled) return;
      const target = event.target instanceof Element ? event.target : null;
      if (!target || target.closest('[data-dnd-no-drag]')) return;
      if (options.dragHandle) {
        const handle = target.closest(options.dragHandle);
        if (!handle || !element.contains(handle)) return;
      } else if (!options.allowInteractiveDrag && pressIsInteractive(target, element)) {
        return;
      }
      const list = element.parentElement?.closest<HTMLElement>('[data-dnd-list]');
      const listId = list?.getAttribute('data-dnd-list');
      if (!list || !listId) return;
      const index = manager.listItems(listId).indexOf(element);
      if (index < 0) return;
      manager.prepareDrag(data, listId, index, element, event.clientX, event.clientY);
      event.preventDefault();
      event.stopPropagation();
    };
    const onClick = (event: MouseEvent) => {
      if (manager.consumeClickSuppression()) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    };
    element.addEventListener('mousedown', onMouseDown);
    element.addEventListener('click', onClick, true);
    return () => {
      element.removeEventListener('mousedown', onMouseDown);
      element.removeEventListener('click', onClick, true);
      element.removeAttribute('data-dnd-item');
      element.removeAttribute('data-dnd-scope');
    };
  };
}
