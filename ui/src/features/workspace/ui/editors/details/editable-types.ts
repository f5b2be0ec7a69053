// The property types a details cell edits in place (Rollup and Formula cells are read-only results).
export const DETAILS_EDITABLE_TYPES: ReadonlySet<string> = new Set([
  'text',
  'url',
  'number',
  'boolean',
  'rating',
  'time',
  'date',
  'calendar',
  'select',
  'status',
  'multi-select',
  'tags',
  'relation',
]);

export const isDetailsEditableType = (type: string | null | undefined): boolean => !!type && DETAILS_EDITABLE_TYPES.has(type);
