// The time grid in Pacific/Kiritimati.
import { vi } from 'vitest';
import { defineTimeGridSuite } from './calendar-time-grid.suite';

vi.hoisted(() => {
  process.env.TZ = 'Pacific/Kiritimati';
});

defineTimeGridSuite({ zone: 'Pacific/Kiritimati', days: [[2027, 1, 1]] });
