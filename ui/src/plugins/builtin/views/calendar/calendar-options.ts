// The Calendar view's row in the Configure view panel: one switch, "Compact properties".
import type { MenuItem } from 'ostrelan-ui';
import { readCalendarCompactProperties } from './calendar-settings';

interface ViewSettingsApi {
  settings?: { get(key: string): unknown; set(key: string, value: unknown): unknown };
}

export function calendarConfigurationItems(_pane: unknown, api: ViewSettingsApi): MenuItem[] {
  const value = readCalendarCompactProperties((k) => api?.settings?.get(k));
  return [
    {
      type: 'boolean',
      id: 'compact-properties',
      label: 'Compact properties',
      icon: 'material-symbols:wrap-text',
      value,
      preventClose: true,
      onchange: (next: boolean) =>
        void Promise.resolve(api?.settings?.set('compactProperties', next)).catch((e) =>
          console.error('Calendar option compactProperties could not be saved', e),
        ),
    } as MenuItem,
  ];
}
