// The time grid in America/New_York.
import { vi } from 'vitest';
import { defineTimeGridSuite } from './calendar-time-grid.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/New_York';
});

defineTimeGridSuite({
  zone: 'America/New_York',
  days: [
    [2027, 3, 14],
    [2027, 11, 7],
  ],
});
