// The Calendar view's plugin id, settings schema and day cutoff (the hours the time grid spans).
import type { PluginSettingsSchema } from '$plugins/host/settings.svelte';

export const CALENDAR_VIEW_PLUGIN_ID = 'korvel.view.calendar';
export const DEFAULT_DAY_CUTOFF_START_HOUR = 7;
export const DEFAULT_DAY_CUTOFF_END_HOUR = 21;

export const CALENDAR_SETTINGS: PluginSettingsSchema = {
  title: 'Calendar',
  fields: [
    {
      key: 'compactProperties',
      type: 'boolean',
      default: false,
      label: 'Compact properties',
      description: 'Show populated card properties inline with their icons in Month and Week views.',
    },
    {
      key: 'dayCutoffStartHour',
      type: 'number',
      default: DEFAULT_DAY_CUTOFF_START_HOUR,
      min: 0,
      max: 23,
      step: 1,
      label: 'Day starts at',
      description: 'Hour (0–23, local time) when the expanded time grid begins. Files before this appear in the early off-hours band.',
    },
    {
      key: 'dayCutoffEndHour',
      type: 'number',
      default: DEFAULT_DAY_CUTOFF_END_HOUR,
      min: 0,
      max: 23,
      step: 1,
      label: 'Day ends at',
      description: 'Hour (0–23, local time) when the expanded time grid ends. Files after this appear in the late off-hours band.',
    },
  ],
};

/** The hours of the day the time grid spans. */
export interface CalendarDayCutoff {
  startHour: number;
  endHour: number;
}

function hourOf(value: unknown, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(23, Math.max(0, Math.floor(value)));
}

/** The cutoff from the global settings: bad hours become 7, and a start not below the end gives 7 to 21. */
export function calendarDayCutoffFromSettings(get: (key: string) => unknown): CalendarDayCutoff {
  const startHour = hourOf(get('dayCutoffStartHour'), DEFAULT_DAY_CUTOFF_START_HOUR);
  const endHour = hourOf(get('dayCutoffEndHour'), DEFAULT_DAY_CUTOFF_START_HOUR);
  if (startHour >= endHour) return { startHour: DEFAULT_DAY_CUTOFF_START_HOUR, endHour: DEFAULT_DAY_CUTOFF_END_HOUR };
  return { startHour, endHour };
}

/** The view's compactProperties option (saved-view override, then global setting, then false). */
export function readCalendarCompactProperties(get: (key: string) => unknown): boolean {
  const v = get('compactProperties');
  return typeof v === 'boolean' ? v : false;
}
