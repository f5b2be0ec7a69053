// The icon a property is shown with: its own, else its type's.
import { PROPERTY_TYPE_ICONS } from '$features/explorer/views/columns/column-definitions';

const FALLBACK_ICON = 'carbon:text-short-paragraph';

export function resolvePropertyTypeIcon(type: string | null | undefined): string {
  return (type && PROPERTY_TYPE_ICONS[type]) || FALLBACK_ICON;
}

export function resolvePropertyIcon(property: { type: string; icon?: string | null }): string {
  return property.icon || resolvePropertyTypeIcon(property.type);
}
