// Calendar civil dates in Pacific/Kiritimati.
import { vi } from 'vitest';
import { defineCalendarValueSuite } from './calendar-value.suite';

vi.hoisted(() => {
  process.env.TZ = 'Pacific/Kiritimati';
});

defineCalendarValueSuite({
  zone: 'Pacific/Kiritimati',
  days: [
    [1994, 12, 30],
    [1995, 1, 1],
    [2025, 3, 6],
  ],
});
