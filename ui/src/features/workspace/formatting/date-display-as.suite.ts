// The date formatting cases, run once per time zone by the date-display-as.tz-*.test.ts files (each
// sets TZ before its first use of Date). Expected texts of the locale formats are those of en-US,
// the default locale of the test machines.
import { afterAll, describe, expect, it } from 'vitest';
import { DATE_DISPLAY_AS_IDS } from '$app_core/config/date-display-as-ids';
import {
  buildDateDisplayAsMenuItems,
  formatDateEditorValue,
  formatDateRawValue,
  listDateDisplayAsOptions,
  resolveDefaultDateDisplayAs,
  resolveEffectiveDisplayAs,
} from './date-display-as';

/** An instant and what the zone's clock shows then: [year, month (1-12), day, hour, minute]. */
export interface ZoneCase {
  utc: string;
  local: [number, number, number, number, number];
}

export interface ZoneSuite {
  zone: string;
  /** UTC offset in minutes on 2025-03-07 (east positive). */
  offsetMinutes: number;
  cases: ZoneCase[];
  /** A day whose local midnight-to-midnight is not 24 hours (a DST change), and its length. */
  shortOrLongDay?: { date: [number, number, number]; hours: number };
}

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const pad2 = (n: number) => String(n).padStart(2, '0');
const clock12 = (h: number, m: number) => `${pad2(h % 12 === 0 ? 12 : h % 12)}:${pad2(m)} ${h < 12 ? 'AM' : 'PM'}`;

export function defineDateDisplayAsSuite(suite: ZoneSuite): void {
  const previousTz = process.env.TZ;
  afterAll(() => {
    if (previousTz === undefined) delete process.env.TZ;
    else process.env.TZ = previousTz;
  });

  describe(`date display formats in ${suite.zone}`, () => {
    it('runs in the zone it names', () => {
      expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(suite.zone);
      expect(-new Date(Date.UTC(2025, 2, 7, 12)).getTimezoneOffset()).toBe(suite.offsetMinutes);
    });

    it.each(suite.cases)('formats $utc by the local clock ($local)', ({ utc, local }) => {
      const ms = Date.parse(utc);
      const [y, mo, d, h, mi] = local;
      const time = clock12(h, mi);
      const cases: Array<[string, boolean, string]> = [
        ['date-mdy', false, `${mo}/${d}/${y}`],
        ['date-dmy', false, `${d}/${mo}/${y}`],
        ['date-ymd', true, `${y}/${mo}/${d}, ${time}`],
        ['date-iso', false, `${y}-${pad2(mo)}-${pad2(d)}`],
        ['date-iso', true, `${y}-${pad2(mo)}-${pad2(d)}`],
        ['datetime-iso', true, new Date(ms).toISOString()],
        ['date-full', false, `${MONTHS[mo - 1]} ${d}, ${y}`],
        ['date-medium', true, `${MONTHS[mo - 1].slice(0, 3)} ${d}, ${y}, ${time}`],
        ['date-short', true, `${mo}/${d}/${y}, ${time}`],
      ];
      for (const [id, includeTime, expected] of cases) {
        expect(formatDateRawValue(ms, id, { includeTime }), `${id} includeTime=${includeTime}`).toBe(expected);
      }
      expect(formatDateEditorValue(ms, true)).toBe(`${mo}/${d}/${y}, ${time}`);
      expect(formatDateEditorValue(ms, false)).toBe(`${mo}/${d}/${y}`);
    });

    it('shows local midnight in ISO date & time as the UTC instant', () => {
      const midnight = new Date(2025, 2, 7).getTime();
      const text = formatDateRawValue(midnight, 'datetime-iso', { includeTime: true });
      expect(text).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:00\.000Z$/);
      // East of UTC the instant still lies on the previous day; west of it on the same day.
      expect(text.slice(0, 10)).toBe(suite.offsetMinutes > 0 ? '2025-03-06' : '2025-03-07');
      expect(formatDateRawValue(midnight, 'date-iso')).toBe('2025-03-07');
    });

    it('long date puts the weekday first', () => {
      expect(formatDateRawValue(new Date(2025, 2, 7, 9).getTime(), 'date-long')).toBe('Friday, March 7, 2025');
    });

    if (suite.shortOrLongDay) {
      const { date, hours } = suite.shortOrLongDay;
      it(`counts relative time in real hours across the clock change of ${date.join('-')}`, () => {
        const start = new Date(date[0], date[1] - 1, date[2]).getTime();
        const next = new Date(date[0], date[1] - 1, date[2] + 1).getTime();
        expect((next - start) / 3_600_000).toBe(hours);
        // Under a day it counts hours; 25 hours are one day.
        expect(formatDateRawValue(next, 'relative', { nowMs: start })).toBe(hours < 24 ? `in ${hours} hours` : 'tomorrow');
        expect(formatDateRawValue(start, 'date-iso')).toBe(`${date[0]}-${pad2(date[1])}-${pad2(date[2])}`);
      });
    }

    it('gives empty text for missing and impossible values and the default for an unknown id', () => {
      const ms = new Date(2025, 2, 7, 14, 5).getTime();
      for (const v of [null, undefined, Number.NaN, Number.POSITIVE_INFINITY, 8.64e15 + 1]) {
        expect(formatDateRawValue(v as number, 'date-iso')).toBe('');
      }
      expect(formatDateRawValue(ms, 'no-such-format')).toBe(formatDateRawValue(ms, 'date-short'));
      expect(formatDateRawValue(ms, 'no-such-format', { includeTime: true })).toBe(
        formatDateRawValue(ms, 'date-medium', { includeTime: true }),
      );
      expect(formatDateRawValue(ms, null, { includeTime: true })).toBe('Mar 7, 2025, 02:05 PM');
      expect(formatDateEditorValue(Number.NaN, true)).toBe('');
    });

    it.each([
      [-90_000, '1 minute ago'],
      [90_000, 'in 2 minutes'],
      [-1_500, '1 second ago'],
      [400, 'now'],
      [-86_400_000, 'yesterday'],
      [3 * 3_600_000, 'in 3 hours'],
      [45 * 86_400_000, 'in 2 months'],
      [-29 * 86_400_000, '29 days ago'],
      [400 * 86_400_000, 'next year'],
      [-3 * 365 * 86_400_000, '3 years ago'],
    ])('relative %d ms from now reads "%s", never with a time', (delta, expected) => {
      const now = new Date(2025, 5, 15, 12).getTime();
      expect(formatDateRawValue(now + delta, 'relative', { nowMs: now, includeTime: true })).toBe(expected);
    });

    it('resolves the override, then the property, then the file metadata default, then the default for the value', () => {
      expect(
        resolveEffectiveDisplayAs({
          overrideId: 'date-iso',
          propertyDefaultId: 'relative',
          fileMetadataDefaultId: 'date-long',
          includeTime: false,
        }),
      ).toBe('date-iso');
      expect(
        resolveEffectiveDisplayAs({
          overrideId: 'bogus',
          propertyDefaultId: 'relative',
          fileMetadataDefaultId: 'date-long',
          includeTime: false,
        }),
      ).toBe('relative');
      expect(
        resolveEffectiveDisplayAs({
          overrideId: null,
          propertyDefaultId: 'number-currency-usd',
          fileMetadataDefaultId: 'date-long',
          includeTime: false,
        }),
      ).toBe('date-long');
      expect(resolveEffectiveDisplayAs({ includeTime: false })).toBe('date-short');
      expect(resolveEffectiveDisplayAs({ includeTime: true })).toBe('date-medium');
      expect(resolveDefaultDateDisplayAs(undefined, true, 'date-ymd')).toBe('date-ymd');
      expect(resolveDefaultDateDisplayAs('date-full', true, 'date-ymd')).toBe('date-full');
    });

    it('lists every format in menu order with the current time as its label', () => {
      const now = new Date(2025, 2, 7, 9, 30).getTime();
      const options = listDateDisplayAsOptions({ includeTime: true, nowMs: now });
      expect(options.map((o) => o.id)).toEqual([...DATE_DISPLAY_AS_IDS]);
      expect(options.find((o) => o.id === 'date-ymd')).toEqual({
        id: 'date-ymd',
        label: '2025/3/7, 09:30 AM',
        description: 'Year/Month/Day',
      });
      expect(options.find((o) => o.id === 'relative')!.label).toBe('now');
    });

    it('builds the format menu with and without a Default item', () => {
      const chosen: string[] = [];
      const plain = buildDateDisplayAsMenuItems({}, { onSelect: (id) => void chosen.push(id), includeTime: false });
      expect(plain.map((i) => ('id' in i ? i.id : i.type))).toEqual(DATE_DISPLAY_AS_IDS.map((id) => `display-as-${id}`));
      expect(plain.filter((i) => 'selected' in i && i.selected).map((i) => ('id' in i ? i.id : ''))).toEqual(['display-as-date-short']);
      const iso = plain.find((i) => 'id' in i && i.id === 'display-as-date-iso')!;
      expect(iso).toMatchObject({ description: 'ISO date' });
      void (iso as { action: () => void }).action();
      expect(chosen).toEqual(['date-iso']);

      const stored = buildDateDisplayAsMenuItems({ displayAs: 'date-full' }, { onSelect: () => {}, selectedId: 'relative' });
      expect(stored.filter((i) => 'selected' in i && i.selected).map((i) => ('id' in i ? i.id : ''))).toEqual(['display-as-relative']);

      let cleared = 0;
      const withClear = buildDateDisplayAsMenuItems({}, { onSelect: () => {}, onClear: () => void cleared++, includeTime: true });
      expect(withClear[0]).toMatchObject({ id: 'display-as-default', label: 'Default', selected: true });
      expect(withClear[1]).toEqual({ type: 'separator' });
      expect(withClear.slice(2).some((i) => 'selected' in i && i.selected)).toBe(false);
      void (withClear[0] as { action: () => void }).action();
      expect(cleared).toBe(1);
      const explicit = buildDateDisplayAsMenuItems({ displayAs: 'date-mdy' }, { onSelect: () => {}, onClear: () => {} });
      expect(explicit.filter((i) => 'selected' in i && i.selected).map((i) => ('id' in i ? i.id : ''))).toEqual(['display-as-date-mdy']);
    });
  });
}
