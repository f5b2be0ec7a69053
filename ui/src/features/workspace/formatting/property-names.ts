// Default display names of property types (column headers, board selectors).
export const defaultPropertyNames: Readonly<Record<string, string>> = {
  text: 'Text',
  select: 'Select',
  'multi-select': 'Multi-select',
  tags: 'Tags',
  status: 'Status',
  rating: 'Rating',
  url: 'URL',
  date: 'Date',
  calendar: 'Calendar',
  time: 'Time',
  number: 'Number',
  boolean: 'Checkbox',
  relation: 'Relation',
  rollup: 'Rollup',
  formula: 'Formula',
};
