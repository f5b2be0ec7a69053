// Calendar civil dates in America/New_York.
import { vi } from 'vitest';
import { defineCalendarValueSuite } from './calendar-value.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/New_York';
});

defineCalendarValueSuite({
  zone: 'America/New_York',
  days: [
    [2025, 3, 9],
    [2025, 11, 2],
    [2025, 3, 8],
  ],
});
