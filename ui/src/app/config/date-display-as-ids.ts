// The ids of the "Display as" formats of date values, in menu order: the values a date property, a
// view override and the preferences' per-field metadata defaults may store.
export const DATE_DISPLAY_AS_IDS = [
  'date-full',
  'date-long',
  'date-medium',
  'date-short',
  'date-mdy',
  'date-dmy',
  'date-ymd',
  'date-iso',
  'relative',
  'datetime-iso',
] as const;

export type DateDisplayAsId = (typeof DATE_DISPLAY_AS_IDS)[number];

const ID_SET = new Set<string>(DATE_DISPLAY_AS_IDS);

export function isDateDisplayAsId(id: unknown): id is DateDisplayAsId {
  return typeof id === 'string' && ID_SET.has(id);
}
