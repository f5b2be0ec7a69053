// The time grid in Europe/Berlin.
import { vi } from 'vitest';
import { defineTimeGridSuite } from './calendar-time-grid.suite';

vi.hoisted(() => {
  process.env.TZ = 'Europe/Berlin';
});

defineTimeGridSuite({
  zone: 'Europe/Berlin',
  days: [
    [2027, 3, 28],
    [2027, 10, 31],
  ],
});
