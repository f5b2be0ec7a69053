// Date formatting in Asia/Tokyo.
import { vi } from 'vitest';
import { defineDateDisplayAsSuite } from './date-display-as.suite';

vi.hoisted(() => {
  process.env.TZ = 'Asia/Tokyo';
});

defineDateDisplayAsSuite({
  zone: 'Asia/Tokyo',
  offsetMinutes: 540,
  cases: [
    { utc: '2025-03-06T15:00:00.000Z', local: [2025, 3, 7, 0, 0] },
    { utc: '2025-12-31T14:59:00.000Z', local: [2025, 12, 31, 23, 59] },
    { utc: '2025-12-31T15:00:00.000Z', local: [2026, 1, 1, 0, 0] },
  ],
});
