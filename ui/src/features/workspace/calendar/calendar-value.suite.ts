// The civil-date cases of Calendar values, run once per time zone by the calendar-value.tz-*.test.ts
// files (each sets TZ before its first use of Date).
import { afterAll, describe, expect, it } from 'vitest';
import {
  DAY_MS,
  calendarEditorEndpointToStoredMs,
  calendarEditorValueToStored,
  calendarStoredEndpointToLocalMs,
  calendarStoredValueToLocal,
  localDateMsToUtcCivilMs,
  utcCivilMsToLocalDateMs,
} from './calendar-value.logic';
import { calendarValueFromDateValue } from './calendar-copy';

export interface CalendarZoneSuite {
  zone: string;
  /** Days around this zone's clock changes (or any days where it has none): [year, month 1-12, day]. */
  days: Array<[number, number, number]>;
}

const localFields = (ms: number) => {
  const d = new Date(ms);
  return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()];
};
const localMs = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

export function defineCalendarValueSuite(suite: CalendarZoneSuite): void {
  const previousTz = process.env.TZ;
  afterAll(() => {
    if (previousTz === undefined) delete process.env.TZ;
    else process.env.TZ = previousTz;
  });

  describe(`Calendar civil dates in ${suite.zone}`, () => {
    it('runs in the zone it names', () => {
      expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(suite.zone);
    });

    it('stores a day entered at any hour of the local day as that day at 00:00 UTC', () => {
      const days: Array<[number, number, number]> = [[2025, 3, 7], ...suite.days];
      for (const [y, m, d] of days) {
        const civil = Date.UTC(y, m - 1, d);
        for (const [h, min] of [
          [0, 0],
          [0, 30],
          [12, 0],
          [23, 59],
        ]) {
          const entered = localMs(y, m, d, h, min);
          if (localFields(entered)[2] !== d) continue; // an hour the clock skipped
          expect(localDateMsToUtcCivilMs(entered), `${y}-${m}-${d} ${h}:${min}`).toBe(civil);
          expect(calendarEditorEndpointToStoredMs(entered, false)).toBe(civil);
        }
      }
    });

    it('shows a stored civil day as local midnight of the same day, and round-trips it', () => {
      for (const [y, m, d] of [[2025, 3, 7], [2024, 2, 29], [2025, 12, 31], [2026, 1, 1], ...suite.days] as Array<
        [number, number, number]
      >) {
        const civil = Date.UTC(y, m - 1, d);
        const shown = utcCivilMsToLocalDateMs(civil);
        const [sy, sm, sd, sh] = localFields(shown);
        expect([sy, sm, sd], `${y}-${m}-${d}`).toEqual([y, m, d]);
        // Local midnight, unless the zone skips it on that day (then the first hour that exists).
        expect(sh).toBeLessThanOrEqual(1);
        expect(calendarStoredEndpointToLocalMs(civil, false)).toBe(shown);
        expect(localDateMsToUtcCivilMs(shown)).toBe(civil);
      }
    });

    it('keeps 7 March entered in Tokyo as 7 March here (stored 7 March 00:00 UTC)', () => {
      // What a Tokyo editor stores for 7 March, whatever zone reads it back.
      const stored = Date.UTC(2025, 2, 7);
      expect(stored % DAY_MS).toBe(0);
      expect(localFields(calendarStoredEndpointToLocalMs(stored, false)).slice(0, 3)).toEqual([2025, 3, 7]);
      expect(calendarEditorEndpointToStoredMs(localMs(2025, 3, 7), undefined)).toBe(stored);
    });

    it('leaves timed and absent endpoints as they are', () => {
      const instant = Date.UTC(2025, 2, 7, 15, 45, 12, 345);
      for (const [value, includeTime] of [
        [instant, true],
        [null, false],
        [undefined, false],
        [undefined, true],
      ] as const) {
        expect(calendarEditorEndpointToStoredMs(value, includeTime)).toBe(value);
        expect(calendarStoredEndpointToLocalMs(value, includeTime)).toBe(value);
      }
      expect(calendarEditorEndpointToStoredMs(Number.NaN, false)).toBeNaN();
    });

    it('judges days before 1970 and in the first century the same way', () => {
      for (const [y, m, d] of [
        [1969, 12, 31],
        [1900, 3, 1],
        [50, 6, 15],
      ]) {
        const civil = new Date(0).setUTCFullYear(y, m - 1, d);
        expect(Math.abs(civil % DAY_MS)).toBe(0);
        const shown = utcCivilMsToLocalDateMs(civil);
        expect(localFields(shown).slice(0, 3), `${y}-${m}-${d}`).toEqual([y, m, d]);
        expect(localDateMsToUtcCivilMs(shown)).toBe(civil);
      }
    });

    it('converts whole values: both endpoints, civil only without time', () => {
      const start = localMs(2025, 3, 7, 9, 30);
      const end = localMs(2025, 3, 9, 18, 0);
      expect(calendarEditorValueToStored({ valueDate: start, valueDateEnd: end })).toEqual({
        valueDate: Date.UTC(2025, 2, 7),
        valueDateEnd: Date.UTC(2025, 2, 9),
      });
      expect(calendarEditorValueToStored({ valueDate: start, valueDateEnd: end, valueDateIncludeTime: true })).toEqual({
        valueDate: start,
        valueDateEnd: end,
        valueDateIncludeTime: true,
      });
      const local = calendarStoredValueToLocal({
        valueDate: Date.UTC(2025, 2, 7),
        valueDateEnd: Date.UTC(2025, 2, 9),
        valueDateIncludeTime: false,
      });
      expect(localFields(local.valueDate!).slice(0, 3)).toEqual([2025, 3, 7]);
      expect(localFields(local.valueDateEnd!).slice(0, 3)).toEqual([2025, 3, 9]);
    });

    it('turns Date values into Calendar values: days become civil dates, timed values stay instants', () => {
      const day = localMs(2025, 3, 7);
      const last = localMs(2025, 3, 8);
      expect(calendarValueFromDateValue({ valueDate: day, valueDateEnd: last })).toEqual({
        valueDate: Date.UTC(2025, 2, 7),
        valueDateEnd: Date.UTC(2025, 2, 8),
      });
      const at = localMs(2025, 3, 7, 23, 30);
      expect(calendarValueFromDateValue({ valueDate: at, valueDateIncludeTime: true })).toEqual({
        valueDate: at,
        valueDateIncludeTime: true,
      });
      expect(calendarValueFromDateValue({ valueDateEnd: day })).toBeNull();
      expect(calendarValueFromDateValue(undefined)).toBeNull();
    });
  });
}
