// Seeding a Calendar property from an ordinary Date property of the same workspace. Values are written
// through the manager (optimistic, with deltas and events); the Date property is left as it is.
import type { PropertyValue, WorkspaceValueWriter } from '../model/workspace-repository';
import { calendarEditorEndpointToStoredMs } from './calendar-value.logic';
import { runBoundedWorkers } from './bounded-workers';

export const CALENDAR_COPY_WORKERS = 8;
export const CALENDAR_IMPORT_OWNER_PREFIX = 'calendar-import-';

/** What the copy uses of a workspace manager. */
export interface CalendarCopyManager extends WorkspaceValueWriter {
  readonly files: ReadonlyArray<{ id: string; path: string; filename: string; status: string }>;
  getProperty(id: string): { id: string; type: string } | undefined;
  requestSemanticCells(fileIds: readonly string[], propertyIds: readonly string[], ownerId?: string): Promise<void>;
  releaseSemanticDemand(ownerId?: string): void;
  getPropertyValueByFileId(fileId: string, propertyId: string): PropertyValue | undefined;
}

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** The Calendar value a Date value becomes (null when the Date value has no start). */
export function calendarValueFromDateValue(source: PropertyValue | null | undefined): PropertyValue | null {
  if (!source || !finite(source.valueDate)) return null;
  const includeTime = source.valueDateIncludeTime === true;
  const value: PropertyValue = { valueDate: calendarEditorEndpointToStoredMs(source.valueDate, includeTime) };
  if (finite(source.valueDateEnd)) value.valueDateEnd = calendarEditorEndpointToStoredMs(source.valueDateEnd, includeTime);
  if (includeTime) value.valueDateIncludeTime = true;
  return value;
}

/** Copies every active member's Date value into the Calendar property; answers the number written. */
export async function copyDatePropertyValuesToCalendar(
  manager: CalendarCopyManager,
  sourcePropertyId: string,
  calendarPropertyId: string,
): Promise<number> {
  if (manager.getProperty(sourcePropertyId)?.type !== 'date' || manager.getProperty(calendarPropertyId)?.type !== 'calendar') return 0;
  const members = manager.files.filter((f) => f.status === 'active' && f.id);
  if (members.length === 0) return 0;
  const owner = `${CALENDAR_IMPORT_OWNER_PREFIX}${calendarPropertyId}`;
  let copied = 0;
  try {
    await manager.requestSemanticCells(
      members.map((f) => f.id),
      [sourcePropertyId],
      owner,
    );
    await runBoundedWorkers(members, CALENDAR_COPY_WORKERS, async (file) => {
      const value = calendarValueFromDateValue(manager.getPropertyValueByFileId(file.id, sourcePropertyId));
      if (!value) return;
      try {
        if (await manager.setPropertyValue(file.path, file.filename, calendarPropertyId, value)) copied++;
      } catch (err) {
        console.error('Could not copy a Date value into the Calendar', err);
      }
    });
  } catch (err) {
    console.error('Could not read the Date values to copy into the Calendar', err);
  } finally {
    manager.releaseSemanticDemand(owner);
  }
  return copied;
}
