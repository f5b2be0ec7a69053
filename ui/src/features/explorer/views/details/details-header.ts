// The column header of the Details view: what a Ctrl-click sorts, the column menu, the tooltip, and
// where a dragged header lands among the visible columns.
import type { MenuItem } from 'ostrelan-ui';
import type { ColumnState } from '../columns/column-layout.logic';

export interface SortCriterion {
  property: string;
  order: 'asc' | 'desc';
}

/** Ctrl/Cmd-click on a sortable header: flips the first criterion on its own column, else takes the column keeping the direction. */
export function sortCriteriaForHeaderClick(criteria: readonly SortCriterion[], sortKey: string): SortCriterion[] {
  const first = criteria[0] ?? { property: 'name', order: 'asc' };
  const rest = criteria.slice(1);
  if (first.property === sortKey) return [{ property: sortKey, order: first.order === 'asc' ? 'desc' : 'asc' }, ...rest];
  return [{ property: sortKey, order: first.order }, ...rest.filter((c) => c.property !== sortKey)];
}

/** "Sort Ascending" / "Sort Descending": the first criterion takes the column with that direction. */
export function sortCriteriaForMenu(criteria: readonly SortCriterion[], sortKey: string, order: 'asc' | 'desc'): SortCriterion[] {
  return [{ property: sortKey, order }, ...criteria.slice(1).filter((c) => c.property !== sortKey)];
}

export function headerSortState(
  column: Pick<ColumnState, 'sortKey'>,
  criteria: readonly SortCriterion[],
): 'ascending' | 'descending' | 'none' {
  const first = criteria[0];
  if (!first || first.property !== column.sortKey) return 'none';
  return first.order === 'desc' ? 'descending' : 'ascending';
}

export function headerTooltip(column: ColumnState, commandKey: string): string {
  const lines = ['Click for options'];
  if (column.sortable) lines.push(`${commandKey} Click to sort`);
  if (column.metadataProviderName) lines.push(column.metadataProviderName);
  else if (column.propertyType) lines.push(column.propertyType);
  return lines.join('\n');
}

export interface HeaderMenuActions {
  sort(order: 'asc' | 'desc'): void;
  setWrapped(wrap: boolean): void;
  setFrozen(frozen: boolean): void;
  hide(): void;
}

export function buildDetailsColumnHeaderMenuItems(column: ColumnState, actions: HeaderMenuActions): MenuItem[] {
  return [
    {
      id: 'sort-asc',
      label: 'Sort Ascending',
      icon: 'ostrelan-mono:sort-asc',
      disabled: !column.sortable,
      action: () => actions.sort('asc'),
    },
    {
      id: 'sort-desc',
      label: 'Sort Descending',
      icon: 'ostrelan-mono:sort-desc',
      disabled: !column.sortable,
      action: () => actions.sort('desc'),
    },
    { type: 'separator' },
    { type: 'boolean', id: 'wrap', label: 'Wrap column', value: column.wrap, preventClose: true, onchange: (v) => actions.setWrapped(v) },
    column.frozen
      ? { id: 'unfreeze', label: 'Unfreeze Column', icon: 'ostrelan-mono:unpin', action: () => actions.setFrozen(false) }
      : { id: 'freeze', label: 'Freeze Column', icon: 'ostrelan-mono:pin', action: () => actions.setFrozen(true) },
    { id: 'hide', label: 'Hide', icon: 'ostrelan-mono:eye-off', disabled: column.id === 'name', action: () => actions.hide() },
  ];
}

/** The visible index a header dragged to `x` (content coordinates) lands on: the column under the pointer. */
export function dropIndexAt(x: number, widths: readonly number[]): number {
  let left = 0;
  for (let i = 0; i < widths.length; i++) {
    if (x < left + widths[i]) return i;
    left += widths[i];
  }
  return Math.max(0, widths.length - 1);
}
