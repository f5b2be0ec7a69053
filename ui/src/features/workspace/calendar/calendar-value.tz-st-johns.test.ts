// Calendar civil dates in America/St_Johns.
import { vi } from 'vitest';
import { defineCalendarValueSuite } from './calendar-value.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/St_Johns';
});

defineCalendarValueSuite({
  zone: 'America/St_Johns',
  days: [
    [2025, 3, 9],
    [2025, 11, 2],
    [2025, 3, 10],
  ],
});
