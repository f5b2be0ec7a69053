// Date formatting in America/St_Johns.
import { vi } from 'vitest';
import { defineDateDisplayAsSuite } from './date-display-as.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/St_Johns';
});

defineDateDisplayAsSuite({
  zone: 'America/St_Johns',
  offsetMinutes: -210,
  cases: [
    { utc: '2025-03-09T05:29:00.000Z', local: [2025, 3, 9, 1, 59] },
    { utc: '2025-03-09T05:30:00.000Z', local: [2025, 3, 9, 3, 0] },
    { utc: '2025-03-07T03:29:00.000Z', local: [2025, 3, 6, 23, 59] },
    { utc: '2025-11-02T04:15:00.000Z', local: [2025, 11, 2, 1, 45] },
    { utc: '2025-11-02T05:15:00.000Z', local: [2025, 11, 2, 1, 45] },
  ],
  shortOrLongDay: { date: [2025, 11, 2], hours: 25 },
});
