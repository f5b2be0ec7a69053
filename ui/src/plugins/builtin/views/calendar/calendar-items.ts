// What calendar cards and chips do: the explorer's click, double click and context menu over the
// pane's display order, the chip's select-only click, and the drop callback of the view.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { ExplorerPane } from '$features/explorer/panes/explorer-pane.svelte';
import { CardActions } from '$features/explorer/views/cards/card-actions';
import { relativePath } from '$shared/utils/path';
import type { CalendarDropTarget } from './time-grid/calendar-reschedule.logic';

/** The thumbnail size of calendar cards. */
export const CALENDAR_CARD_THUMBNAIL_PX = 56;

export interface CalendarItemHost {
  readonly pane: ExplorerPane;
  readonly dragEnabled: boolean;
  readonly actions: CardActions;
  /** A drop on a calendar target (a day column, a band, the grid, the "No date" panel). */
  drop(file: FileEntry, target: CalendarDropTarget): void;
}

/** A chip's click or Enter: only this item is selected. */
export function selectOnly(pane: ExplorerPane, file: FileEntry): void {
  if (pane.view.editingCell) pane.view.endEdit();
  pane.view.selectSingle(file);
}

/** A chip's text: the name, or the path below the search base while the pane shows search results. */
export function calendarChipLabel(file: FileEntry, showingSearch: boolean, searchBase: string): string {
  if (!showingSearch || !searchBase) return file.name;
  return relativePath(file.path, searchBase) || file.name;
}

export function createCardActions(pane: () => ExplorerPane, menu: unknown): CardActions {
  return new CardActions(pane, menu as never, () => pane().view.displayOrderFiles);
}
