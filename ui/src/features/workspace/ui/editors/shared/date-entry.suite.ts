// The date editors' edge, run once per time zone by the date-entry.tz-*.test.ts files (each sets TZ
// before its first use of Date): a Calendar day without a time is the UTC midnight of that day in
// storage and that same named day in the picker, in every zone; times and Date values pass unchanged.
import { describe, expect, it } from 'vitest';
import { dateCellValue, dateRangeDisplayText, pickerValueFromStored, storedFromPickerValue } from './date-entry.logic';

const JUNE_5_UTC = Date.UTC(2025, 5, 5);
const JUNE_9_UTC = Date.UTC(2025, 5, 9);

export function defineDateEntrySuite(zone: string) {
  describe(`date entry in ${zone}`, () => {
    it('runs in the zone', () => {
      expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
    });

    it('shows a Calendar day without time as that day and stores it back as its UTC midnight', () => {
      const picker = pickerValueFromStored({ start: JUNE_5_UTC, end: null, includeTime: false }, true);
      const d = picker.startDate!;
      expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2025, 5, 5, 0, 0]);
      expect(picker.includeEndDate).toBe(false);
      expect(storedFromPickerValue(picker, true)).toEqual({ start: JUNE_5_UTC, end: null, includeTime: false });
      expect(dateRangeDisplayText({ start: JUNE_5_UTC, end: null, includeTime: false }, 'date-iso', true)).toBe('2025-06-05');
    });

    it('stores a Calendar day picked in the local calendar as the UTC midnight of that day', () => {
      const picked = { startDate: new Date(2025, 5, 5), endDate: new Date(2025, 5, 9), includeTime: false, includeEndDate: true };
      const stored = storedFromPickerValue(picked, true);
      expect(stored).toEqual({ start: JUNE_5_UTC, end: JUNE_9_UTC, includeTime: false });
      expect(stored.start! % 86_400_000).toBe(0);
      expect(dateCellValue(stored)).toEqual({ valueDate: JUNE_5_UTC, valueDateEnd: JUNE_9_UTC });
      expect(dateRangeDisplayText(stored, 'date-iso', true)).toBe('2025-06-05 → 2025-06-09');
    });

    it('stores the picked local instant unchanged once the time is on', () => {
      const instant = new Date(2025, 5, 5, 14, 30);
      const stored = storedFromPickerValue({ startDate: instant, endDate: null, includeTime: true, includeEndDate: false }, true);
      expect(stored).toEqual({ start: instant.getTime(), end: null, includeTime: true });
      expect(dateCellValue(stored)).toEqual({ valueDate: instant.getTime(), valueDateIncludeTime: true });
      const back = pickerValueFromStored(stored, true);
      expect(back.startDate!.getTime()).toBe(instant.getTime());
    });

    it('passes Date values through as plain instants', () => {
      const instant = new Date(2025, 5, 5).getTime();
      expect(pickerValueFromStored({ start: JUNE_5_UTC, end: null, includeTime: false }, false).startDate!.getTime()).toBe(JUNE_5_UTC);
      expect(
        storedFromPickerValue({ startDate: new Date(instant), endDate: null, includeTime: false, includeEndDate: false }, false).start,
      ).toBe(instant);
    });

    it('drops the end when the picker has no end date, and writes nothing without a start', () => {
      const picked = { startDate: new Date(2025, 5, 5), endDate: new Date(2025, 5, 9), includeTime: false, includeEndDate: false };
      expect(storedFromPickerValue(picked, true).end).toBeNull();
      expect(dateCellValue({ start: null, end: JUNE_9_UTC, includeTime: true })).toEqual({});
      expect(dateRangeDisplayText({ start: null, end: null, includeTime: false }, 'date-iso', true)).toBe('');
    });
  });
}
