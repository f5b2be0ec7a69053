// The time grid's arithmetic and the rescheduling writes, run once per time zone by the
// calendar-time-grid.tz-*.test.ts files (each sets TZ before its first use of Date). The days each zone
// names are its clock changes, where adding hours to a midnight gives the wrong wall-clock time.
import { afterAll, describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { DAY_MS } from '$features/workspace/calendar/calendar-value.logic';
import {
  bandContentHeightPx,
  bucketCalendarFilesTimed,
  calendarAxisHours,
  calendarGridHeightPx,
  calendarTimedGridDayKeys,
  initialTimedGridScrollTopPx,
  layoutTimedChips,
  minutesToGridTopPx,
  nowLineTopPx,
  snapMinutes,
  snapTimestampMs,
  syncedBandHeightPx,
  timestampFromGridY,
  type CalendarGridPane,
} from './calendar-time-grid.logic';
import { preserveTimeOfDayOnDay, rescheduleFileToTarget, type CalendarDropTarget } from './calendar-reschedule.logic';

export interface TimeGridZoneSuite {
  zone: string;
  /** Days on which the zone's clock changes (or plain days where it has none): [year, month 1-12, day]. */
  days: Array<[number, number, number]>;
}

const CUTOFF = { startHour: 7, endHour: 21 };
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const wall = (ms: number) => {
  const d = new Date(ms);
  return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
};
const entry = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/w/${name}`,
  is_file: true,
  is_dir: false,
  size: 0,
  ...extra,
});

type Value = Record<string, unknown>;

/** A workspace manager over a map of cells: it records writes and applies them like the real one. */
class FakeManager implements Omit<CalendarGridPane['workspace'], 'properties'> {
  properties = [
    { id: 'calendar', type: 'calendar' },
    { id: 'due', type: 'date' },
    { id: 'calc', type: 'formula' },
  ];
  cells = new Map<string, Value>();
  writes: Array<{ path: string; name: string; propertyId: string; value: Value | null }> = [];
  clears: Array<{ path: string; propertyId: string }> = [];
  getPropertyValue(path: string, propertyId: string) {
    return this.cells.get(`id:${path}|${propertyId}`);
  }
  set(path: string, propertyId: string, value: Value) {
    this.cells.set(`id:${path}|${propertyId}`, value);
  }
  async setPropertyValue(path: string, name: string, propertyId: string, value: Value | null) {
    this.writes.push({ path, name, propertyId, value });
    if (value) this.set(path, propertyId, value);
    return true;
  }
  async clearPropertyValue(path: string, propertyId: string) {
    this.clears.push({ path, propertyId });
    this.cells.delete(`id:${path}|${propertyId}`);
    return true;
  }
}

function fixture() {
  const manager = new FakeManager();
  const pane: CalendarGridPane = { isWorkspace: true, workspace: manager };
  return { manager, pane };
}

export function defineTimeGridSuite(suite: TimeGridZoneSuite): void {
  const previousTz = process.env.TZ;
  afterAll(() => {
    if (previousTz === undefined) delete process.env.TZ;
    else process.env.TZ = previousTz;
  });
  const days: Array<[number, number, number]> = [[2027, 6, 15], ...suite.days];

  describe(`Calendar time grid in ${suite.zone}`, () => {
    it('runs in the zone it names', () => {
      expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(suite.zone);
    });

    it('snaps minutes to the nearest quarter hour within the day', () => {
      const cases: Array<[number, number]> = [
        [0, 0],
        [7, 0],
        [7.5, 15],
        [8, 15],
        [22, 15],
        [23, 30],
        [-20, 0],
        [1439, 1425],
        [5000, 1425],
        [Number.NaN, 0],
      ];
      for (const [input, out] of cases) expect(snapMinutes(input), String(input)).toBe(out);
    });

    it('turns a drop height into the wall-clock time of that day, also on the days the clock changes', () => {
      for (const [y, m, d] of days) {
        const day = local(y, m, d);
        const at = (h: number, min: number) => (((h - CUTOFF.startHour) * 60 + min) / 60) * 48;
        expect(wall(timestampFromGridY(day, at(10, 7), CUTOFF)), `${y}-${m}-${d} 10:07`).toEqual([y, m, d, 10, 0, 0]);
        expect(wall(timestampFromGridY(day, at(10, 8), CUTOFF)), `${y}-${m}-${d} 10:08`).toEqual([y, m, d, 10, 15, 0]);
        expect(wall(timestampFromGridY(day, 0, CUTOFF))).toEqual([y, m, d, 7, 0, 0]);
        expect(wall(timestampFromGridY(day, calendarGridHeightPx(CUTOFF), CUTOFF))).toEqual([y, m, d, 22, 0, 0]);
        // The hour of the grid is an hour on the clock: 14:30 sits 7.5 hours below the top.
        expect(minutesToGridTopPx(14 * 60 + 30, CUTOFF)).toBe(7.5 * 48);
        expect(wall(snapTimestampMs(local(y, m, d, 23, 58)))).toEqual([y, m, d, 23, 45, 0]);
      }
    });

    it('lays out the axis, the grid and the bands', () => {
      expect(calendarAxisHours(CUTOFF)).toEqual([7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]);
      expect(calendarGridHeightPx(CUTOFF)).toBe(15 * 48);
      expect([0, 1, 3, 4, 5, 10].map(bandContentHeightPx)).toEqual([8, 36, 92, 120, 120, 120]);
      expect(syncedBandHeightPx([0, 3, 1])).toBe(92);
      expect(syncedBandHeightPx([10, 0])).toBe(120);
    });

    it('draws the now line only on today within the day, and opens 200 px above it', () => {
      const [y, m, d] = days[days.length - 1]!;
      const day = local(y, m, d);
      const top = nowLineTopPx(local(y, m, d, 12, 30), day, CUTOFF);
      expect(top).toBe(5.5 * 48);
      expect(initialTimedGridScrollTopPx(top)).toBe(5.5 * 48 - 200);
      expect(initialTimedGridScrollTopPx(nowLineTopPx(local(y, m, d, 8, 0), day, CUTOFF))).toBe(0);
      expect(nowLineTopPx(local(y, m, d, 21, 0), day, CUTOFF)).toBe(14 * 48);
      expect(nowLineTopPx(local(y, m, d, 21, 1), day, CUTOFF)).toBeNull();
      expect(nowLineTopPx(local(y, m, d, 6, 59), day, CUTOFF)).toBeNull();
      expect(nowLineTopPx(local(y, m, d, 12, 0), calendarTimedGridDayKeys(day, '3day')[2]!, CUTOFF)).toBeNull();
      expect(initialTimedGridScrollTopPx(null)).toBe(0);
    });

    it('shows the days around the anchor as local midnights', () => {
      for (const [y, m, d] of days) {
        expect(calendarTimedGridDayKeys(local(y, m, d, 15), '3day').map(wall)).toEqual([
          wall(local(y, m, d - 1)),
          wall(local(y, m, d)),
          wall(local(y, m, d + 1)),
        ]);
        expect(calendarTimedGridDayKeys(local(y, m, d, 15), 'day')).toEqual([local(y, m, d)]);
      }
    });

    it('puts items before, in and after the working hours, and untimed and later days in All day', () => {
      const { manager, pane } = fixture();
      const [y, m, d] = days[days.length - 1]!;
      const names = ['early', 'first', 'last', 'late', 'untimed', 'range', 'none', '..'];
      const files = names.map((n) => entry(n));
      files.push(entry('skip', { is_file: false, is_dir: false }));
      manager.set('/w/early', 'calendar', { valueDate: local(y, m, d, 6, 59), valueDateIncludeTime: true });
      manager.set('/w/first', 'calendar', { valueDate: local(y, m, d, 7, 0), valueDateIncludeTime: true });
      manager.set('/w/last', 'calendar', { valueDate: local(y, m, d, 21, 0), valueDateIncludeTime: true });
      manager.set('/w/late', 'calendar', { valueDate: local(y, m, d, 21, 1), valueDateIncludeTime: true });
      manager.set('/w/untimed', 'calendar', { valueDate: Date.UTC(y, m - 1, d), valueDateIncludeTime: false });
      manager.set('/w/range', 'calendar', {
        valueDate: local(y, m, d, 20, 0),
        valueDateEnd: local(y, m, d + 2, 9, 0),
        valueDateIncludeTime: true,
      });
      const b = bucketCalendarFilesTimed(files, 'calendar', pane, CUTOFF);
      const day = b.days.get(local(y, m, d))!;
      const nm = (l: FileEntry[]) => l.map((f) => f.name);
      expect(nm(day.earlyOffHours)).toEqual(['early']);
      expect(nm(day.timed)).toEqual(['first', 'last', 'range']);
      expect(nm(day.lateOffHours)).toEqual(['late']);
      expect(nm(day.allDay)).toEqual(['untimed']);
      expect(nm(b.days.get(local(y, m, d + 1))!.allDay)).toEqual(['range']);
      expect(nm(b.days.get(local(y, m, d + 2))!.allDay)).toEqual(['range']);
      expect(nm(b.unscheduled)).toEqual(['none']);
      expect(b.placement.get('/w/range')).toBe(local(y, m, d, 20, 0));
      expect(b.placement.has('/w/early')).toBe(false);
      // File-system dates always carry their time.
      const fs = bucketCalendarFilesTimed(
        [entry('m', { modified: local(y, m, d, 9, 30) })],
        'modified',
        { isWorkspace: false, workspace: new FakeManager() },
        CUTOFF,
      );
      expect(nm(fs.days.get(local(y, m, d))!.timed)).toEqual(['m']);
      // A window keeps only the shown days, however long the range.
      manager.set('/w/range', 'calendar', {
        valueDate: Date.UTC(1900, 0, 1),
        valueDateEnd: Date.UTC(9999, 0, 1),
        valueDateIncludeTime: false,
      });
      const w = bucketCalendarFilesTimed([entry('range')], 'calendar', pane, CUTOFF, [local(y, m, d), local(y, m, d + 1)]);
      expect([...w.days.keys()]).toEqual([local(y, m, d), local(y, m, d + 1)]);
    });

    it("stacks items of one quarter hour 4 px apart at the first one's time", () => {
      const [y, m, d] = days[days.length - 1]!;
      const files = ['a', 'b', 'c'].map((n) => entry(n));
      const placement = new Map([
        ['/w/a', local(y, m, d, 9, 2)],
        ['/w/b', local(y, m, d, 12, 0)],
        ['/w/c', local(y, m, d, 9, 5)],
      ]);
      const chips = layoutTimedChips(files, placement, CUTOFF);
      const at = (h: number, min: number) => (((h - 7) * 60 + min) / 60) * 48;
      expect(chips.map((c) => [c.file.name, c.topPx])).toEqual([
        ['a', at(9, 2)],
        ['c', at(9, 2) + 4],
        ['b', at(12, 0)],
      ]);
    });

    describe('rescheduling', () => {
      const write = async (propertyId: string, current: Value | undefined, target: CalendarDropTarget) => {
        const { manager, pane } = fixture();
        if (current) manager.set('/w/f', propertyId, current);
        const ok = await rescheduleFileToTarget(pane, entry('f'), propertyId, target, CUTOFF);
        return { ok, manager, value: manager.writes[0]?.value as Value | undefined };
      };

      it("writes a grid drop as its instant and keeps a timed range's elapsed duration", async () => {
        for (const [y, m, d] of days) {
          const instant = timestampFromGridY(local(y, m, d), (14.5 - 7) * 48, CUTOFF);
          const { value, manager } = await write(
            'calendar',
            { valueDate: local(2027, 1, 4, 9, 0), valueDateEnd: local(2027, 1, 4, 10, 30), valueDateIncludeTime: true },
            { kind: 'time-grid', dayKey: local(y, m, d), instant },
          );
          expect(wall(value!.valueDate as number)).toEqual([y, m, d, 14, 30, 0]);
          expect((value!.valueDateEnd as number) - (value!.valueDate as number)).toBe(90 * 60_000);
          expect(value!.valueDateIncludeTime).toBe(true);
          expect(manager.writes[0]).toMatchObject({ path: '/w/f', name: 'f', propertyId: 'calendar' });
        }
        // From the "No date" panel: a start and a time, no end.
        const [y, m, d] = days[days.length - 1]!;
        const { value } = await write('calendar', undefined, {
          kind: 'time-grid',
          dayKey: local(y, m, d),
          instant: local(y, m, d, 14, 30),
        });
        expect(value).toEqual({ valueDate: local(y, m, d, 14, 30), valueDateIncludeTime: true });
      });

      it('moves a timed Calendar range to All day as civil dates, its end never before its start', async () => {
        for (const [y, m, d] of days) {
          const dayKey = local(y, m, d);
          const cases: Array<[string, Value, number]> = [
            ['same-day range', { valueDate: local(y, m, d, 10, 0), valueDateEnd: local(y, m, d, 11, 30), valueDateIncludeTime: true }, 0],
            [
              'range over midnight',
              { valueDate: local(y, m, d, 22, 0), valueDateEnd: local(y, m, d + 1, 2, 0), valueDateIncludeTime: true },
              1,
            ],
            [
              'range of two days',
              { valueDate: local(y, m, d, 9, 0), valueDateEnd: local(y, m, d + 2, 8, 0), valueDateIncludeTime: true },
              2,
            ],
          ];
          for (const [label, current, spanned] of cases) {
            const { value } = await write('calendar', current, { kind: 'all-day', dayKey });
            expect(value, `${label} ${y}-${m}-${d}`).toEqual({
              valueDate: Date.UTC(y, m - 1, d),
              valueDateEnd: Date.UTC(y, m - 1, d) + spanned * DAY_MS,
              valueDateIncludeTime: false,
            });
          }
        }
      });

      it("keeps a date-only range's days when it moves to another day", async () => {
        for (const [y, m, d] of days) {
          // A three-day Calendar range (civil dates) lands on the day before the clock change.
          const cal = await write(
            'calendar',
            { valueDate: Date.UTC(2027, 0, 10), valueDateEnd: Date.UTC(2027, 0, 12), valueDateIncludeTime: false },
            { kind: 'day', dayKey: local(y, m, d - 1) },
          );
          expect(cal.value).toEqual({
            valueDate: Date.UTC(y, m - 1, d - 1),
            valueDateEnd: Date.UTC(y, m - 1, d + 1),
            valueDateIncludeTime: false,
          });
          // A Date property stores local midnights: its end is counted in days on the clock too.
          const date = await write(
            'due',
            { valueDate: local(2027, 1, 10), valueDateEnd: local(2027, 1, 12), valueDateIncludeTime: false },
            { kind: 'day', dayKey: local(y, m, d - 1) },
          );
          expect(date.value).toEqual({ valueDate: local(y, m, d - 1), valueDateEnd: local(y, m, d + 1), valueDateIncludeTime: false });
        }
      });

      it('keeps the time of day, snapped, when a timed item moves to a day of the month grid', async () => {
        for (const [y, m, d] of days) {
          const { value } = await write(
            'due',
            { valueDate: local(2027, 1, 4, 10, 7), valueDateIncludeTime: true },
            { kind: 'day', dayKey: local(y, m, d) },
          );
          expect(wall(value!.valueDate as number)).toEqual([y, m, d, 10, 0, 0]);
          expect(value!.valueDateIncludeTime).toBe(true);
          expect(wall(preserveTimeOfDayOnDay(local(2027, 1, 4, 16, 44) + 59_000, local(y, m, d)))).toEqual([y, m, d, 16, 44, 0]);
        }
        // Without a timed start the day's midnight is written with the flag unchanged.
        const [y, m, d] = days[days.length - 1]!;
        expect((await write('due', undefined, { kind: 'day', dayKey: local(y, m, d) })).value).toEqual({
          valueDate: local(y, m, d),
          valueDateIncludeTime: false,
        });
      });

      it("puts the bands' drops at the start hour, the end hour, or the day without time", async () => {
        const [y, m, d] = days[days.length - 1]!;
        const dayKey = local(y, m, d);
        expect((await write('due', undefined, { kind: 'early-off-hours', dayKey })).value).toEqual({
          valueDate: local(y, m, d, 7),
          valueDateIncludeTime: true,
        });
        expect((await write('due', undefined, { kind: 'late-off-hours', dayKey })).value).toEqual({
          valueDate: local(y, m, d, 21),
          valueDateIncludeTime: true,
        });
        expect(
          (await write('due', { valueDate: local(y, m, d, 9), valueDateIncludeTime: true }, { kind: 'all-day', dayKey })).value,
        ).toEqual({ valueDate: dayKey, valueDateIncludeTime: false });
      });

      it('clears the date on the "No date" panel and writes nothing for read-only sources', async () => {
        const cleared = await write('calendar', { valueDate: Date.UTC(2027, 5, 5) }, { kind: 'unscheduled' });
        expect(cleared.ok).toBe(true);
        expect(cleared.manager.clears).toEqual([{ path: '/w/f', propertyId: 'calendar' }]);
        for (const source of ['modified', 'created', 'calc', 'missing']) {
          for (const target of [{ kind: 'unscheduled' }, { kind: 'all-day', dayKey: local(2027, 6, 5) }] as CalendarDropTarget[]) {
            const r = await write(source, undefined, target);
            expect(r.ok).toBe(false);
            expect(r.manager.writes.length + r.manager.clears.length).toBe(0);
          }
        }
        // Outside a Workspace Folder nothing is written, whatever the source.
        const outside = new FakeManager();
        expect(
          await rescheduleFileToTarget(
            { isWorkspace: false, workspace: outside },
            entry('f'),
            'calendar',
            { kind: 'all-day', dayKey: local(2027, 6, 5) },
            CUTOFF,
          ),
        ).toBe(false);
        expect(outside.writes).toEqual([]);
      });
    });
  });
}
