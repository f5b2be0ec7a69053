// Property Browser calendar groups in America/New_York.
import { vi } from 'vitest';
import { definePropertyBrowserCalendarSuite } from './property-browser-calendar.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/New_York';
});

definePropertyBrowserCalendarSuite('America/New_York');
