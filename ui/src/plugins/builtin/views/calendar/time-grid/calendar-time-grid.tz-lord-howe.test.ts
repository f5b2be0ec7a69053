// The time grid in Australia/Lord_Howe.
import { vi } from 'vitest';
import { defineTimeGridSuite } from './calendar-time-grid.suite';

vi.hoisted(() => {
  process.env.TZ = 'Australia/Lord_Howe';
});

defineTimeGridSuite({
  zone: 'Australia/Lord_Howe',
  days: [
    [2027, 4, 4],
    [2027, 10, 3],
  ],
});
