// The date format of an explorer column: the active saved view's override, the column's property
// choice, then the file metadata default of its field.
import type { ColumnDefinition } from '$features/explorer/views/columns/column-definitions';
import { lookupFileMetadataDisplayAsDefault } from '$app_core/config/metadata-display-as.logic';
import { readFileMetadataDisplayAsDefaults } from '$features/metadata/metadata-display-as-config';
import type { DateDisplayAsId } from '$app_core/config/date-display-as-ids';
import { resolveEffectiveDisplayAs } from './date-display-as';

type DateColumn = Pick<
  ColumnDefinition,
  'id' | 'render' | 'propertyType' | 'propertyConfig' | 'metadataFieldType' | 'metadataProviderId' | 'metadataFieldKey'
>;

export function columnIsDateTyped(column: Partial<DateColumn>): boolean {
  return (
    column.render === 'date' ||
    column.propertyType === 'date' ||
    column.propertyType === 'calendar' ||
    column.propertyConfig?.rollupOutputType === 'date' ||
    column.metadataFieldType === 'date'
  );
}

export function resolveExplorerDateDisplayAs(
  column: Partial<DateColumn> & { id: string },
  view: { displayAsOverrides?: Record<string, string> | null } | null | undefined,
  includeTime: boolean,
): DateDisplayAsId {
  const overrides = view?.displayAsOverrides;
  const overrideId = overrides && Object.hasOwn(overrides, column.id) ? overrides[column.id] : undefined;
  const propertyDefaultId = column.propertyConfig?.displayAs;
  const fileMetadataDefaultId = lookupFileMetadataDisplayAsDefault(readFileMetadataDisplayAsDefaults(), {
    columnId: column.id,
    providerId: column.metadataProviderId,
    fieldKey: column.metadataFieldKey,
  });
  return resolveEffectiveDisplayAs({
    overrideId,
    propertyDefaultId: typeof propertyDefaultId === 'string' ? propertyDefaultId : undefined,
    fileMetadataDefaultId,
    includeTime,
  });
}
