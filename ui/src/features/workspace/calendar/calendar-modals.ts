// The two small modals of the Calendar property: its setup on creation and the prompt of a copy or
// move into a Workspace Folder without a Calendar property.
import type { ModalManager } from 'ostrelan-ui';
import CalendarPropertySetup from './CalendarPropertySetup.svelte';
import CalendarTransferModal from './CalendarTransferModal.svelte';

export interface CalendarSetupDateProperty {
  id: string;
  name?: string;
  displayName?: string;
  icon?: string | null;
}

/** Confirmed: the Date property to copy from, if one was chosen. */
export interface CalendarSetupResult {
  sourcePropertyId?: string;
}

export type CalendarTransferOperation = 'move' | 'copy';
export type CalendarTransferChoice = 'create' | 'without-calendar';

export function calendarTransferVerb(operation: CalendarTransferOperation): 'Move' | 'Copy' {
  return operation === 'move' ? 'Move' : 'Copy';
}

export function calendarTransferMessage(count: number): string {
  return count === 1
    ? 'This item has Calendar values, but the destination Workspace Folder has no Calendar property.'
    : `${count} items have Calendar values, but the destination Workspace Folder has no Calendar property.`;
}

/** Opens "Create Calendar Property"; null when dismissed. */
export async function openCalendarPropertySetup(
  modals: Pick<ModalManager, 'open'>,
  dateProperties: readonly CalendarSetupDateProperty[],
): Promise<CalendarSetupResult | null> {
  const result = await modals.open<CalendarSetupResult>(CalendarPropertySetup, { dateProperties: [...dateProperties] });
  if (!result || typeof result !== 'object') return null;
  return typeof result.sourcePropertyId === 'string' && result.sourcePropertyId ? { sourcePropertyId: result.sourcePropertyId } : {};
}

/** Opens "Destination Has No Calendar"; null when cancelled or dismissed. */
export async function openCalendarTransferModal(
  modals: Pick<ModalManager, 'open'>,
  operation: CalendarTransferOperation,
  count: number,
): Promise<CalendarTransferChoice | null> {
  const result = await modals.open<CalendarTransferChoice | null>(CalendarTransferModal, { operation, count }, { closeOnBackdrop: false });
  return result === 'create' || result === 'without-calendar' ? result : null;
}
