// The date editors' edge in Pacific/Kiritimati.
import { vi } from 'vitest';
import { defineDateEntrySuite } from './date-entry.suite';

vi.hoisted(() => {
  process.env.TZ = 'Pacific/Kiritimati';
});

defineDateEntrySuite('Pacific/Kiritimati');
