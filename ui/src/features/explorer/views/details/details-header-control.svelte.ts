// The Details view's header at work: the column menu (a property column's is the property's field menu
// around the column's own items), Ctrl-click to sort, resizing at a column's right edge and dragging a
// column sideways to reorder it (with the drop marker's place).
import type { ContextMenuManager } from 'ostrelan-ui';
import { buildComposedFieldMenuItems, type FieldMenuManager } from '$features/workspace/ui/field-menu/field-menu';
import type { ColumnState } from '../columns/column-layout.logic';
import {
  buildDetailsColumnHeaderMenuItems,
  dropIndexAt,
  sortCriteriaForHeaderClick,
  sortCriteriaForMenu,
  type SortCriterion,
} from './details-header';
import * as access from './details-pane.svelte';

/** What the header reads of the view, as it is at the moment of reading. */
export interface DetailsHeaderView {
  readonly pane: access.DetailsPane;
  readonly visible: readonly ColumnState[];
  readonly criteria: readonly SortCriterion[];
  readonly wrapped: boolean;
  readonly scroller: HTMLElement | undefined;
  readonly menu: ContextMenuManager;
  /** Rows with wrapped cells are measured again (a column's width changed). */
  remeasure(): void;
}

export class DetailsHeaderControl {
  resizing: string | null = $state(null);
  dragging: { id: string; x: number; index: number } | null = $state(null);
  #suppressHeaderClick = false;
  readonly #view: DetailsHeaderView;

  constructor(view: DetailsHeaderView) {
    this.#view = view;
  }

  #releaseClickSoon() {
    this.#suppressHeaderClick = true;
    setTimeout(() => (this.#suppressHeaderClick = false), 0);
  }

  openColumnMenu(opened: ColumnState, cell: HTMLElement): void {
    const view = this.#view;
    const { pane, menu } = view;
    const columns = pane.columns;
    const rect = cell.getBoundingClientRect();
    // Built again on every change the menu shows while it stays open (Wrap column switched): the
    // column's state is read as it is now, not as it was when the menu opened.
    const items = () => {
      const column = view.visible.find((c) => c.id === opened.id) ?? opened;
      const surface = buildDetailsColumnHeaderMenuItems(column, {
        sort: (order) => access.setSortCriteria(pane, sortCriteriaForMenu(view.criteria, column.sortKey, order)),
        setWrapped: (wrap) => columns.setColumnWrapped(column.id, wrap),
        setFrozen: (frozen) => columns.setColumnFrozen(column.id, frozen),
        hide: () => columns.setColumnVisible(column.id, false),
      });
      // A property column's menu is the property's field menu around the column's own items.
      const manager = access.workspaceManager(pane) as unknown as FieldMenuManager | null;
      const propertyId = column.id.startsWith('prop_') ? column.id.slice('prop_'.length) : null;
      const property = propertyId ? manager?.properties.find((p) => p.id === propertyId) : undefined;
      return manager && property
        ? buildComposedFieldMenuItems({ target: { kind: 'property', property }, manager, onClose: () => menu.close() }, surface)
        : surface;
    };
    menu.open(items, rect.left - 2, rect.bottom, { ariaLabel: `${opened.label} column`, trigger: cell });
  }

  onHeaderClick(event: MouseEvent, column: ColumnState): void {
    event.stopPropagation();
    if (this.#suppressHeaderClick) return;
    if ((event.ctrlKey || event.metaKey) && column.sortable) {
      access.setSortCriteria(this.#view.pane, sortCriteriaForHeaderClick(this.#view.criteria, column.sortKey));
      return;
    }
    this.openColumnMenu(column, event.currentTarget as HTMLElement);
  }

  onHeaderContextMenu(event: MouseEvent, column: ColumnState): void {
    event.preventDefault();
    event.stopPropagation();
    this.openColumnMenu(column, event.currentTarget as HTMLElement);
  }

  startResize(event: PointerEvent, column: ColumnState): void {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const columns = this.#view.pane.columns;
    const startX = event.clientX;
    const startWidth = column.width;
    this.resizing = column.id;
    document.documentElement.classList.add('kor-col-resizing');
    const move = (e: PointerEvent) => columns.setColumnWidth(column.id, Math.max(column.minWidth, startWidth + e.clientX - startX));
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      document.documentElement.classList.remove('kor-col-resizing');
      this.resizing = null;
      this.#releaseClickSoon();
      if (this.#view.wrapped) this.#view.remeasure();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  }

  #contentX(clientX: number): number {
    const scroller = this.#view.scroller;
    const rect = scroller?.getBoundingClientRect();
    return clientX - (rect?.left ?? 0) + (scroller?.scrollLeft ?? 0);
  }

  startHeaderDrag(event: PointerEvent, column: ColumnState): void {
    if (event.button !== 0 || event.ctrlKey || event.metaKey) return;
    const startX = event.clientX;
    let active = false;
    const move = (e: PointerEvent) => {
      if (!active && Math.abs(e.clientX - startX) < 5) return;
      active = true;
      const x = this.#contentX(e.clientX);
      this.dragging = {
        id: column.id,
        x,
        index: dropIndexAt(
          x,
          this.#view.visible.map((c) => c.width),
        ),
      };
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      if (active && this.dragging) {
        this.#view.pane.columns.moveVisibleColumn(this.dragging.id, this.dragging.index);
        this.#releaseClickSoon();
      }
      this.dragging = null;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  }

  /** Where the drop marker of a dragged column stands before the column at `index`. */
  dropMarkerLeft(index: number): number {
    const visible = this.#view.visible;
    const from = visible.findIndex((c) => c.id === this.dragging?.id);
    let left = 0;
    for (let i = 0; i < index; i++) left += visible[i].width;
    return index > from ? left + visible[index].width : left;
  }
}
