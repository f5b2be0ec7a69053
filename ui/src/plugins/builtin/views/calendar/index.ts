export { default as CalendarView } from './CalendarView.svelte';
export { CALENDAR_SETTINGS, CALENDAR_VIEW_PLUGIN_ID } from './calendar-settings';
export { calendarConfigurationItems } from './calendar-options';
