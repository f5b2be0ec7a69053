// Date formatting in Pacific/Kiritimati.
import { vi } from 'vitest';
import { defineDateDisplayAsSuite } from './date-display-as.suite';

vi.hoisted(() => {
  process.env.TZ = 'Pacific/Kiritimati';
});

defineDateDisplayAsSuite({
  zone: 'Pacific/Kiritimati',
  offsetMinutes: 840,
  cases: [
    { utc: '2025-03-06T10:00:00.000Z', local: [2025, 3, 7, 0, 0] },
    { utc: '2025-03-06T09:59:00.000Z', local: [2025, 3, 6, 23, 59] },
    { utc: '2024-02-28T10:30:00.000Z', local: [2024, 2, 29, 0, 30] },
  ],
});
