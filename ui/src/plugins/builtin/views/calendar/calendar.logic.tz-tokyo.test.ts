// Civil dates east of UTC.
import { expect, it, vi } from 'vitest';
import { bucketCalendarFiles } from './calendar-date.logic';
import { calendarScopeDayKeys } from './calendar-range.logic';
import { CAL, entry, fakePane } from './calendar.fixtures';

vi.hoisted(() => {
  process.env.TZ = 'Asia/Tokyo';
});

it('a date-only Calendar value of 5 June shows on 5 June in Tokyo', () => {
  const f = entry('june');
  const pane = fakePane([CAL], {
    [f.path]: { calendar: { valueDate: Date.UTC(2026, 5, 5), valueDateEnd: Date.UTC(2026, 5, 6), valueDateIncludeTime: false } },
  });
  const { byDay } = bucketCalendarFiles([f], 'calendar', pane, calendarScopeDayKeys('week', new Date(2026, 5, 5).getTime()));
  expect([...byDay.keys()].map((k) => new Date(k).getDate())).toEqual([5, 6]);
});
