// The properties the search panel offers as filters: exactly those the native evaluation knows.
export type SearchFilterEditorType = 'text' | 'select' | 'number' | 'date' | 'tags' | 'rating';

export interface SearchFilterProperty {
  id: string;
  type: SearchFilterEditorType;
  label: string;
  options?: Array<{ id: string; value: string }>;
}

export const SEARCH_KIND_LABELS = ['Folder', 'Image', 'Video', 'Audio', 'Document', 'Plain text', 'Code', 'Archive', 'Unknown'] as const;

export const SEARCH_FILE_ENTRY_PROPERTY_IDS = ['name', 'extension', 'type', 'size', 'created', 'modified'] as const;
export const SEARCH_GLOBAL_PROPERTY_IDS = ['tags', 'rating', 'calendar'] as const;
export const SEARCH_FILTER_PROPERTY_IDS: readonly string[] = [...SEARCH_FILE_ENTRY_PROPERTY_IDS, ...SEARCH_GLOBAL_PROPERTY_IDS];

export function searchFilterCatalog(tags: Array<{ id: string; value: string }> = []): SearchFilterProperty[] {
  return [
    { id: 'name', type: 'text', label: 'Name' },
    { id: 'extension', type: 'text', label: 'Extension' },
    { id: 'type', type: 'select', label: 'Kind', options: SEARCH_KIND_LABELS.map((l) => ({ id: l, value: l })) },
    { id: 'size', type: 'number', label: 'Size' },
    { id: 'created', type: 'date', label: 'Created' },
    { id: 'modified', type: 'date', label: 'Modified' },
    { id: 'tags', type: 'tags', label: 'Tags', options: tags },
    { id: 'rating', type: 'rating', label: 'Rating' },
    { id: 'calendar', type: 'date', label: 'Calendar' },
  ];
}

export const OPERATORS_BY_TYPE: Record<SearchFilterEditorType, string[]> = {
  text: ['contains', 'not_contains', 'equals', 'not_equals', 'starts_with', 'ends_with', 'is_empty', 'is_not_empty'],
  number: ['eq', 'neq', 'lt', 'gt', 'lte', 'gte', 'is_empty', 'is_not_empty'],
  rating: ['eq', 'neq', 'lt', 'gt', 'lte', 'gte', 'is_empty', 'is_not_empty'],
  date: ['is', 'is_not', 'is_before', 'is_after', 'is_on_or_before', 'is_on_or_after', 'is_empty', 'is_not_empty'],
  select: ['is', 'is_not', 'is_empty', 'is_not_empty'],
  tags: ['contains', 'not_contains', 'is_empty', 'is_not_empty'],
};
