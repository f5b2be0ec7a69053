// Property Browser calendar groups in Pacific/Kiritimati.
import { vi } from 'vitest';
import { definePropertyBrowserCalendarSuite } from './property-browser-calendar.suite';

vi.hoisted(() => {
  process.env.TZ = 'Pacific/Kiritimati';
});

definePropertyBrowserCalendarSuite('Pacific/Kiritimati');
