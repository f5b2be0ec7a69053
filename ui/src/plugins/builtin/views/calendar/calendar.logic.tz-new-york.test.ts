// Day keys and civil dates in a zone with daylight-saving changes.
import { describe, expect, it, vi } from 'vitest';
import { bucketCalendarFiles } from './calendar-date.logic';
import { calendarScopeDayKeys, getWeekDayKeys, paginateCalendarAnchor } from './calendar-range.logic';
import { CAL, entry, fakePane } from './calendar.fixtures';

vi.hoisted(() => {
  process.env.TZ = 'America/New_York';
});

describe('calendar days in New York', () => {
  it('a date-only Calendar value of 5 June shows on 5 June', () => {
    const f = entry('june');
    const pane = fakePane([CAL], { [f.path]: { calendar: { valueDate: Date.UTC(2026, 5, 5), valueDateIncludeTime: false } } });
    const { byDay } = bucketCalendarFiles([f], 'calendar', pane, calendarScopeDayKeys('month', new Date(2026, 5, 1).getTime()));
    expect(byDay.get(new Date(2026, 5, 5).getTime())).toEqual([f]);
    expect(byDay.get(new Date(2026, 5, 4).getTime())).toBeUndefined();
  });

  it('the week of the spring change has seven local midnights; paging lands on midnight', () => {
    const days = getWeekDayKeys(new Date(2026, 2, 8).getTime());
    expect(days.map((d) => new Date(d).getHours())).toEqual([0, 0, 0, 0, 0, 0, 0]);
    expect(days.map((d) => new Date(d).getDate())).toEqual([2, 3, 4, 5, 6, 7, 8]);
    const next = paginateCalendarAnchor(new Date(2026, 2, 7).getTime(), 'day', 1);
    expect([new Date(next).getDate(), new Date(next).getHours()]).toEqual([8, 0]);
  });
});
