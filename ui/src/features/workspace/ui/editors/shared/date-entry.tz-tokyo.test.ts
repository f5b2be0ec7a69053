// The date editors' edge in Asia/Tokyo.
import { vi } from 'vitest';
import { defineDateEntrySuite } from './date-entry.suite';

vi.hoisted(() => {
  process.env.TZ = 'Asia/Tokyo';
});

defineDateEntrySuite('Asia/Tokyo');
