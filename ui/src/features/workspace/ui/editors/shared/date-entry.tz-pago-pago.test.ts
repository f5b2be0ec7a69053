// The date editors' edge in Pacific/Pago_Pago.
import { vi } from 'vitest';
import { defineDateEntrySuite } from './date-entry.suite';

vi.hoisted(() => {
  process.env.TZ = 'Pacific/Pago_Pago';
});

defineDateEntrySuite('Pacific/Pago_Pago');
