// Calendar grouping cases that depend on the time zone, run once per zone by the tz-*.test.ts files.
import { describe, expect, it } from 'vitest';
import { buildCalendarForest } from './property-browser.logic';

const member = (path: string, calendar: { start: number; end: number | null; includeTime: boolean }) => ({
  path,
  workspaceId: 'ws',
  fileId: path,
  workspaceRootPath: '/w',
  workspaceDisplayName: 'W',
  isDir: false,
  available: true,
  tags: [],
  rating: null,
  calendar,
});

export function definePropertyBrowserCalendarSuite(zone: string): void {
  describe(`calendar groups in ${zone}`, () => {
    it('files an all-day value under the day it names', () => {
      const stored = Date.UTC(2026, 2, 8); // an all-day value for 8 March 2026
      const files = [member('/w/a', { start: stored, end: null, includeTime: false })];
      const now = new Date(2026, 2, 8, 23, 30).getTime();
      expect(buildCalendarForest(files, 'day', now).map((g) => g.id)).toEqual(['calendar:day:2026-03-08']);
      expect(buildCalendarForest(files, 'relative', now).map((g) => g.label)).toEqual(['Today']);
      expect(buildCalendarForest(files, 'relative', new Date(2026, 2, 9, 0, 30).getTime()).map((g) => g.label)).toEqual(['Last 7 days']);
    });

    it('counts relative days on calendar dates across a daylight-saving change', () => {
      const files = [member('/w/b', { start: new Date(2026, 2, 15, 0, 30).getTime(), end: null, includeTime: true })];
      const now = new Date(2026, 2, 7, 23, 45).getTime();
      // Eight calendar days ahead, though less than seven times 24 hours where the clocks go forward.
      expect(buildCalendarForest(files, 'relative', now).map((g) => g.label)).toEqual(['Next 30 days']);
      expect(buildCalendarForest(files, 'relative', new Date(2026, 2, 8, 0, 15).getTime()).map((g) => g.label)).toEqual(['Next 7 days']);
    });
  });
}
