// Date formatting in America/New_York.
import { vi } from 'vitest';
import { defineDateDisplayAsSuite } from './date-display-as.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/New_York';
});

defineDateDisplayAsSuite({
  zone: 'America/New_York',
  offsetMinutes: -300,
  cases: [
    { utc: '2025-03-09T06:59:00.000Z', local: [2025, 3, 9, 1, 59] },
    { utc: '2025-03-09T07:00:00.000Z', local: [2025, 3, 9, 3, 0] },
    { utc: '2025-11-02T05:30:00.000Z', local: [2025, 11, 2, 1, 30] },
    { utc: '2025-11-02T06:30:00.000Z', local: [2025, 11, 2, 1, 30] },
    { utc: '2025-03-07T04:59:00.000Z', local: [2025, 3, 6, 23, 59] },
  ],
  shortOrLongDay: { date: [2025, 3, 9], hours: 23 },
});
