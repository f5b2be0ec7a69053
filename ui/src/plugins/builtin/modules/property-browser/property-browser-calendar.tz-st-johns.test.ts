// Property Browser calendar groups in America/St_Johns.
import { vi } from 'vitest';
import { definePropertyBrowserCalendarSuite } from './property-browser-calendar.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/St_Johns';
});

definePropertyBrowserCalendarSuite('America/St_Johns');
