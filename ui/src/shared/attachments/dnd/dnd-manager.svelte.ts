// The one drag in progress. Lists and items declare themselves with `dndList` and `dndItem`; the
// manager follows the mouse, finds the target list and index, drives live-order previews and runs
// the lists' callbacks on drop or cancel.

import { getTooltipManager } from 'ostrelan-ui';
import {
  computeDropTarget,
  computeIndicatorRect,
  passedThreshold,
  targetingPoint,
  type Box,
  type DndAxis,
  type DndLiveIndicator,
  type DndPreviewMode,
  type DndTargetPosition,
  type Point,
} from './dnd.logic';

export interface DndItemData {
  id: string | number;
  scope?: string;
  ghost?: { icon?: string; label: string };
  [key: string]: unknown;
}

export interface DndListConfig {
  id: string;
  axis: DndAxis;
  preview: DndPreviewMode;
  liveIndicator: DndLiveIndicator;
  lockGhostAxis: boolean;
  acceptFrom?: string[];
  sourceOnly?: boolean;
  onReorder?: (from: number, to: number) => void;
  onPreviewReorder?: (from: number, to: number) => void;
  onReorderCommit?: () => void;
  onReorderCancel?: () => void;
  onPreviewReceive?: (item: DndItemData, fromListId: string, toIndex: number) => void;
  onReceive?: (item: DndItemData, fromListId: string, toIndex: number) => void;
  onRemove?: (item: DndItemData) => void;
  canReceive?: (item: DndItemData, fromListId: string) => boolean;
}

const EMPTY_BOX: Box = { left: 0, top: 0, width: 0, height: 0 };

function boxOf(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

function hideTooltips(): void {
  getTooltipManager().hide();
}

export class DndManager {
  draggedItem: DndItemData | null = $state.raw(null);
  draggedElement: HTMLElement | null = $state.raw(null);
  sourceListId: string | null = $state.raw(null);
  sourceIndex = $state(-1);
  targetListId: string | null = $state.raw(null);
  targetIndex = $state(-1);
  targetPosition: DndTargetPosition = $state('before');
  targetRect: Box | null = $state.raw(null);
  targetIndicatorRect: Box | null = $state.raw(null);
  isDragging = $state(false);
  ghostPosition: Point = $state.raw({ x: 0, y: 0 });
  draggedElementSize = $state.raw({ width: 0, height: 0 });

  #lists = new Map<string, { config: DndListConfig; element: HTMLElement }>();
  #press: Point = { x: 0, y: 0 };
  #grabOffset: Point = { x: 0, y: 0 };
  #passed = false;
  #suppressClick = false;
  #suppressTimer: ReturnType<typeof setTimeout> | undefined;
  #draft: { listId: string; index: number } | null = null;
  #stickyHost: { element: Element; listId: string } | null = null;
  #sourceLive = false;
  #listening = false;

  get targetAxis(): DndAxis | null {
    return this.targetListId ? (this.#lists.get(this.targetListId)?.config.axis ?? null) : null;
  }

  get isNoopTarget(): boolean {
    if (this.targetListId === null || this.targetListId !== this.sourceListId) return false;
    if (this.#sourceLive) return this.#draft?.listId === this.sourceListId && this.#draft.index === this.sourceIndex;
    return this.targetIndex === this.sourceIndex;
  }

  registerList(config: DndListConfig, element: HTMLElement): void {
    this.#lists.set(config.id, { config, element });
  }

  unregisterList(id: string): void {
    this.#lists.delete(id);
  }

  getListConfig(id: string): DndListConfig | undefined {
    return this.#lists.get(id)?.config;
  }

  getListElement(id: string): HTMLElement | undefined {
    return this.#lists.get(id)?.element;
  }

  /** The marked items whose nearest enclosing list is this list, in document order. */
  listItems(listId: string): HTMLElement[] {
    const element = this.getListElement(listId);
    if (!element) return [];
    return Array.from(element.querySelectorAll<HTMLElement>('[data-dnd-item]')).filter(
      (el) => el.parentElement?.closest('[data-dnd-list]') === element,
    );
  }

  prepareDrag(item: DndItemData, listId: string, index: number, element: HTMLElement, x: number, y: number): void {
    this.#clearSuppression();
    const box = boxOf(element);
    this.draggedItem = item;
    this.draggedElement = element;
    this.sourceListId = listId;
    this.sourceIndex = index;
    this.#press = { x, y };
    this.#grabOffset = { x: x - box.left, y: y - box.top };
    this.draggedElementSize = { width: box.width, height: box.height };
    this.#passed = false;
    this.#draft = { listId, index };
    this.#sourceLive = this.getListConfig(listId)?.preview === 'live-order';
    this.#listen();
  }

  consumeClickSuppression(): boolean {
    if (!this.#suppressClick) return false;
    this.#suppressClick = false;
    return true;
  }

  #clearSuppression(): void {
    this.#suppressClick = false;
    if (this.#suppressTimer !== undefined) clearTimeout(this.#suppressTimer);
    this.#suppressTimer = undefined;
  }

  #liftSuppressionSoon(): void {
    if (this.#suppressTimer !== undefined) clearTimeout(this.#suppressTimer);
    this.#suppressTimer = setTimeout(() => {
      this.#suppressClick = false;
      this.#suppressTimer = undefined;
    }, 0);
  }

  #onMove = (event: MouseEvent) => this.handleMove(event.clientX, event.clientY);
  #onUp = () => this.handleRelease();
  #onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    this.cancelDrag();
  };

  #listen(): void {
    if (this.#listening) return;
    this.#listening = true;
    document.addEventListener('mousemove', this.#onMove);
    document.addEventListener('mouseup', this.#onUp);
    document.addEventListener('keydown', this.#onKey, true);
  }

  #unlisten(): void {
    if (!this.#listening) return;
    this.#listening = false;
    document.removeEventListener('mousemove', this.#onMove);
    document.removeEventListener('mouseup', this.#onUp);
    document.removeEventListener('keydown', this.#onKey, true);
  }

  #mayTarget(listId: string): boolean {
    const entry = this.#lists.get(listId);
    if (!entry || entry.config.sourceOnly || !this.draggedItem) return false;
    if (this.draggedElement && this.draggedElement !== entry.element && this.draggedElement.contains(entry.element)) return false;
    if (entry.config.canReceive && !entry.config.canReceive(this.draggedItem, this.sourceListId ?? '')) return false;
    return true;
  }

  #findTargetList(point: Point): string | null {
    if (this.#stickyHost) {
      const { element, listId } = this.#stickyHost;
      const b = boxOf(element);
      const inside = point.x >= b.left && point.x <= b.left + b.width && point.y >= b.top && point.y <= b.top + b.height;
      if (inside && this.#mayTarget(listId)) return listId;
      this.#stickyHost = null;
    }
    const under = typeof document.elementsFromPoint === 'function' ? document.elementsFromPoint(point.x, point.y) : [];
    for (const el of under) {
      const host = el.closest('[data-dnd-into]');
      const id = host?.getAttribute('data-dnd-into');
      if (host && id && this.#mayTarget(id)) {
        this.#stickyHost = { element: host, listId: id };
        return id;
      }
    }
    for (const el of under) {
      const id = el.getAttribute('data-dnd-list');
      if (!id || this.getListElement(id) !== el || !this.#mayTarget(id)) continue;
      const host = el.closest(`[data-dnd-into="${CSS.escape(id)}"]`);
      if (host) this.#stickyHost = { element: host, listId: id };
      return id;
    }
    return null;
  }

  #clearTarget(): void {
    this.targetListId = null;
    this.targetIndex = -1;
    this.targetPosition = 'before';
    this.targetRect = null;
    this.targetIndicatorRect = null;
  }

  #revertDraft(): void {
    if (!this.#draft || !this.sourceListId) return;
    if (this.#draft.listId !== this.sourceListId || this.#draft.index !== this.sourceIndex) {
      this.getListConfig(this.sourceListId)?.onReorderCancel?.();
      this.#draft = { listId: this.sourceListId, index: this.sourceIndex };
      this.#relocateDraggedElement(this.sourceListId);
    }
  }

  #isDragged(el: HTMLElement): boolean {
    return (
      el === this.draggedElement ||
      el.classList.contains('dnd-dragging') ||
      (this.draggedItem !== null && el.getAttribute('data-dnd-item') === String(this.draggedItem.id))
    );
  }

  handleMove(x: number, y: number): void {
    if (!this.draggedItem || !this.sourceListId) return;
    const pointer = { x, y };
    if (!this.#passed) {
      if (!passedThreshold(this.#press, pointer)) return;
      this.#passed = true;
      this.#suppressClick = true;
      this.isDragging = true;
      this.#markDragged(this.sourceListId);
      document.body.classList.add('dnd-active');
      hideTooltips();
    }
    const source = this.getListConfig(this.sourceListId);
    const lock = source?.lockGhostAxis ? source.axis : undefined;
    const point = targetingPoint(pointer, this.#press, lock);
    this.ghostPosition = { x: point.x - this.#grabOffset.x, y: point.y - this.#grabOffset.y };

    const targetId = this.#findTargetList(point);
    if (!targetId) {
      this.#clearTarget();
      return;
    }
    const target = this.getListConfig(targetId)!;
    const holding = this.#sourceLive ? (this.#draft?.listId ?? this.sourceListId) : this.sourceListId;
    const bothLive = this.#sourceLive && target.preview === 'live-order';
    if (targetId !== holding) {
      const accepts = (bothLive && !!target.onPreviewReceive) || (!!target.onReceive && !bothLive);
      const fromOk = !target.acceptFrom || target.acceptFrom.length === 0 || target.acceptFrom.includes(this.sourceListId);
      if (!accepts || !fromOk) {
        this.#clearTarget();
        return;
      }
    }
    if (this.#sourceLive && target.preview !== 'live-order') this.#revertDraft();

    const element = this.getListElement(targetId)!;
    const candidates = this.listItems(targetId).filter((el) => !this.#isDragged(el));
    const boxes = candidates.map(boxOf);
    const listBox = boxOf(element);
    const drop = computeDropTarget(boxes, listBox, point, target.axis);
    this.targetListId = targetId;
    this.targetIndex = drop.index;
    this.targetPosition = drop.position;
    this.targetRect = drop.rect;
    this.targetIndicatorRect = bothLive ? null : computeIndicatorRect(boxes, listBox, drop.index, target.axis);

    if (bothLive && this.#draft) {
      if (targetId === this.#draft.listId) {
        if (this.#draft.index >= 0 && drop.index >= 0 && this.#draft.index !== drop.index) {
          target.onPreviewReorder?.(this.#draft.index, drop.index);
          this.#draft = { listId: targetId, index: drop.index };
        }
      } else {
        target.onPreviewReceive?.(this.draggedItem, this.#draft.listId, drop.index);
        this.#draft = { listId: targetId, index: drop.index };
        this.#relocateDraggedElement(targetId);
      }
    }
  }

  #markDragged(listId: string): void {
    const el = this.draggedElement;
    if (!el) return;
    el.classList.add('dnd-dragging');
    el.classList.toggle('dnd-dragging--dim', this.getListConfig(listId)?.liveIndicator === 'dim');
  }

  /** After a live move into another list, the dragged item is drawn by that list's element. */
  #relocateDraggedElement(listId: string): void {
    const find = () => {
      if (!this.draggedItem || !this.isDragging) return;
      const id = String(this.draggedItem.id);
      const el = this.listItems(listId).find((e) => e.getAttribute('data-dnd-item') === id);
      if (!el || el === this.draggedElement) return;
      this.draggedElement?.classList.remove('dnd-dragging', 'dnd-dragging--dim');
      this.draggedElement = el;
      this.#markDragged(listId);
    };
    setTimeout(() => {
      find();
      requestAnimationFrame(find);
    }, 0);
  }

  handleRelease(): void {
    this.#unlisten();
    if (!this.#passed) {
      this.reset();
      return;
    }
    this.#drop();
    this.#liftSuppressionSoon();
  }

  #drop(): void {
    const item = this.draggedItem;
    const sourceId = this.sourceListId;
    if (!item || !sourceId || this.sourceIndex < 0) {
      this.reset();
      return;
    }
    const source = this.getListConfig(sourceId);
    const targetId = this.targetListId;
    const target = targetId ? this.getListConfig(targetId) : undefined;
    if (this.#sourceLive) {
      if (target && target.preview === 'live-order' && this.targetIndex >= 0) {
        source?.onReorderCommit?.();
      } else if (target && targetId && this.targetIndex >= 0 && target.onReceive) {
        this.#revertDraft();
        target.onReceive(item, sourceId, this.targetIndex);
      } else {
        source?.onReorderCancel?.();
      }
      this.reset();
      return;
    }
    if (!target || !targetId || this.targetIndex < 0) {
      this.reset();
      return;
    }
    if (targetId === sourceId) {
      if (this.targetIndex !== this.sourceIndex) source?.onReorder?.(this.sourceIndex, this.targetIndex);
    } else {
      source?.onRemove?.(item);
      target.onReceive?.(item, sourceId, this.targetIndex);
    }
    this.reset();
  }

  cancelDrag(): void {
    this.#unlisten();
    if (this.#passed) {
      this.#suppressClick = true;
      this.#liftSuppressionSoon();
    }
    if (this.#sourceLive && this.sourceListId) this.getListConfig(this.sourceListId)?.onReorderCancel?.();
    this.reset();
  }

  reset(): void {
    this.draggedElement?.classList.remove('dnd-dragging', 'dnd-dragging--dim');
    if (typeof document !== 'undefined') document.body.classList.remove('dnd-active');
    if (this.isDragging) hideTooltips();
    this.draggedItem = null;
    this.draggedElement = null;
    this.sourceListId = null;
    this.sourceIndex = -1;
    this.#clearTarget();
    this.isDragging = false;
    this.ghostPosition = { x: 0, y: 0 };
    this.draggedElementSize = { width: 0, height: 0 };
    this.#passed = false;
    this.#draft = null;
    this.#stickyHost = null;
    this.#sourceLive = false;
  }
}

let manager: DndManager | undefined;

export function getDndManager(): DndManager {
  manager ??= new DndManager();
  return manager;
}

export { EMPTY_BOX };
