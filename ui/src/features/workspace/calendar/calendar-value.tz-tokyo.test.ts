// Calendar civil dates in Asia/Tokyo.
import { vi } from 'vitest';
import { defineCalendarValueSuite } from './calendar-value.suite';

vi.hoisted(() => {
  process.env.TZ = 'Asia/Tokyo';
});

defineCalendarValueSuite({
  zone: 'Asia/Tokyo',
  days: [
    [2025, 3, 6],
    [2025, 3, 8],
  ],
});
