import { describe, expect, it } from 'vitest';
import {
  bucketCalendarFiles,
  countCalendarFilesByMonth,
  defaultCalendarDateSource,
  effectiveCalendarDateSource,
  isEditableCalendarDateSource,
  listCalendarDateSourceOptions,
} from './calendar-date.logic';
import {
  calendarScopeDayKeys,
  formatCalendarDayLabel,
  formatCalendarRangeLabel,
  getMonthGridCells,
  getYearDayKeys,
  getYearMonthStarts,
  paginateCalendarAnchor,
  startOfWeek,
} from './calendar-range.logic';
import { calendarDayCutoffFromSettings } from './calendar-settings';
import { calendarRowHeightPx, calendarRowTops, visibleCardRange } from './calendar-grid-layout.logic';
import { CAL, DUE, entry, fakePane } from './calendar.fixtures';
import { calendarScopeLabel, unscheduledToggleLabel } from './calendar-scopes';

const day = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const ymd = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
};
const civil = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d);

describe('calendar ranges', () => {
  it('month grid: 42 days from the Monday on or before the 1st, other months marked', () => {
    const cells = getMonthGridCells(day(2026, 2, 14)); // 1 February 2026 is a Sunday
    expect(cells).toHaveLength(42);
    expect(ymd(cells[0].dayKey)).toBe('2026-1-26');
    expect(ymd(cells[41].dayKey)).toBe('2026-3-8');
    expect(cells.filter((c) => c.inMonth).map((c) => c.dayNumber)).toEqual(Array.from({ length: 28 }, (_, i) => i + 1));
    expect(new Set(cells.map((c) => c.dayKey)).size).toBe(42);
    expect(ymd(startOfWeek(day(2026, 3, 1)))).toBe('2026-2-23'); // a Sunday goes back to its Monday
  });

  it.each([
    ['month from 31 January lands on February', day(2026, 1, 31), 'month', 1, '2026-2-1'],
    ['month back from 31 March', day(2026, 3, 31), 'month', -1, '2026-2-1'],
    ['year from 29 February', day(2024, 2, 29), 'year', 1, '2025-2-28'],
    ['week', day(2025, 12, 29), 'week', 1, '2026-1-5'],
    ['3-day', day(2026, 3, 30), '3day', -1, '2026-3-27'],
    ['day', day(2026, 12, 31), 'day', 1, '2027-1-1'],
  ] as const)('paging: %s', (_name, anchor, scope, dir, expected) => {
    const next = paginateCalendarAnchor(anchor, scope, dir);
    expect(ymd(next)).toBe(expected);
    expect(new Date(next).getHours()).toBe(0);
  });

  it('range and day labels in an English locale', () => {
    expect(formatCalendarRangeLabel('week', day(2025, 12, 31), 'en-US')).toBe('Dec 29 – 4, 2026');
    expect(formatCalendarRangeLabel('month', day(2026, 3, 5), 'en-US')).toBe('March 2026');
    expect(formatCalendarRangeLabel('day', day(2026, 3, 5), 'en-US')).toBe('March 5, 2026');
    expect(formatCalendarRangeLabel('year', day(2026, 3, 5), 'en-US')).toBe('2026');
    expect(formatCalendarRangeLabel('3day', day(2026, 3, 1), 'en-US')).toBe('Feb 28 – 2, 2026');
    expect(formatCalendarDayLabel('week', day(2025, 12, 29))).toBe('Mon 29');
    expect(getYearMonthStarts(day(2026, 7, 4)).map(ymd)).toEqual(Array.from({ length: 12 }, (_, i) => `2026-${i + 1}-1`));
    expect(getYearDayKeys(day(2024, 5, 1))).toHaveLength(366);
  });

  it('scope button, toggle label and cutoff normalisation', () => {
    expect([calendarScopeLabel('3day'), calendarScopeLabel('decade'), calendarScopeLabel(undefined)]).toEqual(['3-Day', 'Month', 'Month']);
    expect([unscheduledToggleLabel(0), unscheduledToggleLabel(3)]).toEqual(['No date', 'No date (3)']);
    const cut = (start: unknown, end: unknown) => calendarDayCutoffFromSettings((k) => (k === 'dayCutoffStartHour' ? start : end));
    expect(cut(22, 6)).toEqual({ startHour: 7, endHour: 21 });
    expect(cut(8.9, 18.2)).toEqual({ startHour: 8, endHour: 18 });
    expect(cut(-3, 40)).toEqual({ startHour: 0, endHour: 23 });
    expect(cut(Number.NaN, 20)).toEqual({ startHour: 7, endHour: 20 });
    expect(cut(undefined, 'x')).toEqual({ startHour: 7, endHour: 21 });
  });
});

describe('calendar date sources', () => {
  const FORMULA_DATE = { id: 'f-date', type: 'formula', displayName: 'Next', config: { formula: { outputType: { kind: 'date-range' } } } };
  const FORMULA_TEXT = { id: 'f-text', type: 'formula', displayName: 'Label', config: { formula: { outputType: { kind: 'text' } } } };
  const TEXT = { id: 'notes', type: 'text', displayName: 'Notes' };

  it('outside a Workspace Folder: Modified and Created only, nothing editable', () => {
    const pane = fakePane([CAL, DUE], {}, false);
    expect(defaultCalendarDateSource(pane)).toBe('modified');
    expect(listCalendarDateSourceOptions(pane).map((o) => o.label)).toEqual(['Modified', 'Created']);
    expect(isEditableCalendarDateSource('modified', pane)).toBe(false);
    expect(effectiveCalendarDateSource(pane, 'calendar')).toBe('modified');
  });

  it('in a Workspace Folder: the Calendar property first and default, then dates and date formulas in schema order', () => {
    const pane = fakePane([DUE, TEXT, FORMULA_TEXT, FORMULA_DATE, CAL]);
    expect(defaultCalendarDateSource(pane)).toBe('calendar');
    expect(listCalendarDateSourceOptions(pane).map((o) => o.id)).toEqual(['calendar', 'modified', 'created', DUE.id, 'f-date']);
    expect([CAL.id, DUE.id, 'f-date', 'created'].map((id) => isEditableCalendarDateSource(id, pane))).toEqual([true, true, false, false]);
    expect(effectiveCalendarDateSource(pane, 'notes')).toBe('calendar');
    expect(effectiveCalendarDateSource(pane, `prop_${DUE.id}`)).toBe(DUE.id);
    expect(defaultCalendarDateSource(fakePane([DUE]))).toBe('modified');
  });
});

describe('day bucketing', () => {
  const march = calendarScopeDayKeys('month', day(2026, 3, 15));

  it('places items on every day of their range, keeps the list order, skips ".." and odd entries', () => {
    const a = entry('a.txt');
    const b = entry('b.txt');
    const c = entry('c.txt');
    const undated = entry('none.txt');
    const parent = entry('..', { is_file: false, is_dir: true });
    const odd = entry('socket', { is_file: false, is_dir: false });
    const pane = fakePane([DUE], {
      [a.path]: { [DUE.id]: { valueDate: day(2026, 3, 30, 10), valueDateEnd: day(2026, 4, 2, 9), valueDateIncludeTime: true } },
      [b.path]: { [DUE.id]: { valueDate: day(2026, 3, 31, 12), valueDateEnd: day(2026, 3, 20), valueDateIncludeTime: true } }, // end before start
      [c.path]: { [DUE.id]: { valueDate: day(2026, 3, 31, 23, 59) } },
      [parent.path]: { [DUE.id]: { valueDate: day(2026, 3, 31) } },
      [odd.path]: { [DUE.id]: { valueDate: day(2026, 3, 31) } },
    });
    const { byDay, unscheduled } = bucketCalendarFiles([parent, a, odd, b, undated, c], DUE.id, pane, march);
    const names = (y: number, m: number, d: number) => (byDay.get(day(y, m, d)) ?? []).map((f) => f.name);
    expect([names(2026, 3, 29), names(2026, 3, 30), names(2026, 3, 31), names(2026, 4, 1), names(2026, 4, 2), names(2026, 4, 3)]).toEqual([
      [],
      ['a.txt'],
      ['a.txt', 'b.txt', 'c.txt'],
      ['a.txt'],
      ['a.txt'],
      [],
    ]);
    expect(unscheduled.map((f) => f.name)).toEqual(['none.txt']);

    const year = calendarScopeDayKeys('year', day(2026, 3, 15));
    const months = getYearMonthStarts(day(2026, 3, 15));
    const { counts } = countCalendarFilesByMonth([a, b, c, undated], DUE.id, pane, year, months);
    expect(counts.slice(2, 4)).toEqual([4, 2]); // a: 30 and 31 March, 1 and 2 April; b and c: 31 March
  });

  it('file-system dates: modified and created times, a missing time is unscheduled', () => {
    const f = entry('f', { modified: day(2026, 3, 3, 15), created: day(2026, 3, 1, 8) });
    const g = entry('g', { modified: null });
    const pane = fakePane([], {}, false);
    expect(bucketCalendarFiles([f, g], 'modified', pane, march).byDay.get(day(2026, 3, 3))).toEqual([f]);
    expect(bucketCalendarFiles([f, g], 'created', pane, march).byDay.get(day(2026, 3, 1))).toEqual([f]);
    expect(bucketCalendarFiles([f, g], 'modified', pane, march).unscheduled).toEqual([g]);
  });

  it('a Calendar value without time is its civil day; with time an instant', () => {
    const d = entry('d');
    const t = entry('t');
    const pane = fakePane([CAL], {
      [d.path]: { calendar: { valueDate: civil(2026, 3, 5), valueDateIncludeTime: false } },
      [t.path]: { calendar: { valueDate: day(2026, 3, 6, 23, 30), valueDateIncludeTime: true } },
    });
    const { byDay } = bucketCalendarFiles([d, t], 'calendar', pane, march);
    expect(byDay.get(day(2026, 3, 5))).toEqual([d]);
    expect(byDay.get(day(2026, 3, 6))).toEqual([t]);
  });

  it('a range reaching year 9999 (or past the Date range) fills only the shown days, quickly', () => {
    const files = Array.from({ length: 2000 }, (_, i) => entry(`far-${i}`));
    const cells: Record<string, Record<string, { valueDate: number; valueDateEnd: number; valueDateIncludeTime: boolean }>> = {};
    files.forEach((f, i) => {
      cells[f.path] = {
        calendar:
          i % 2 === 0
            ? { valueDate: civil(2026, 3, 10), valueDateEnd: civil(9999, 12, 31), valueDateIncludeTime: false }
            : { valueDate: -8.64e15, valueDateEnd: 9e15, valueDateIncludeTime: true },
      };
    });
    const pane = fakePane([CAL], cells);
    const started = performance.now();
    const { byDay } = bucketCalendarFiles(files, 'calendar', pane, march);
    const year = getYearDayKeys(day(9999, 6, 1));
    const { counts } = countCalendarFilesByMonth(files, 'calendar', pane, year, getYearMonthStarts(day(9999, 6, 1)));
    expect(performance.now() - started).toBeLessThan(2000);
    expect(byDay.size).toBe(42); // every shown day, nothing more
    expect(byDay.get(day(2026, 3, 9))).toHaveLength(1000); // only the items starting in year -271821
    expect(byDay.get(day(2026, 3, 10))).toHaveLength(2000);
    expect(counts[11]).toBe(2000 * 31);
  });
});

describe('month and week grid geometry', () => {
  it('rows are as tall as their fullest day, at least 96 px; only cards near the viewport are drawn', () => {
    expect(calendarRowHeightPx(0, 60)).toBe(96);
    expect(calendarRowHeightPx(160, 60)).toBe(8 + 24 + 160 * 60);
    const { tops, total } = calendarRowTops([96, 9632, 96]);
    expect(tops).toEqual([0, 96, 9728]);
    expect(total).toBe(9824);
    // Row 2 holds 160 cards of 60 px; the viewport shows 5,000..5,800 of the grid.
    const [start, end] = visibleCardRange(96, 160, 60, 5000, 5800);
    expect(start).toBeLessThanOrEqual(Math.floor((5000 - 96 - 28) / 60));
    expect(end).toBeGreaterThanOrEqual(Math.ceil((5800 - 96 - 28) / 60));
    expect(end - start).toBeLessThan(25);
    expect(visibleCardRange(96, 160, 60, 20000, 20800)).toEqual([160, 160]); // below the row: none
    expect(visibleCardRange(96, 0, 60, 0, 800)).toEqual([0, 0]);
    expect(visibleCardRange(0, 3, 60, 0, 800)).toEqual([0, 3]);
  });
});
