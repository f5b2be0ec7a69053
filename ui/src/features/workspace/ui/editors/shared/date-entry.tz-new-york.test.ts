// The date editors' edge in America/New_York.
import { vi } from 'vitest';
import { defineDateEntrySuite } from './date-entry.suite';

vi.hoisted(() => {
  process.env.TZ = 'America/New_York';
});

defineDateEntrySuite('America/New_York');
