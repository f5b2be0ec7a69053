import { describe, expect, it } from 'vitest';
import {
  barPointToHue,
  hslToRgb,
  hsvToRgb,
  parseBoundedInt,
  parseColorText,
  parseHex,
  pickerHsv,
  rgbToHex,
  rgbToHsl,
  rgbToHsv,
  squarePointToSv,
} from './color.logic';
import {
  calendarDays,
  chooseDay,
  clockHourDisplay,
  commitClockHour,
  commitDurationHour,
  commitMinuteSecond,
  formatDateSlash,
  isDayDisabled,
  switchMeridiem,
  weekdayHeadings,
  yearPageStart,
  type DatePickerValue,
} from './date.logic';

describe('colour parsing and conversion', () => {
  it.each([
    ['#ff0000', { r: 255, g: 0, b: 0 }],
    ['fff', { r: 255, g: 255, b: 255 }],
    ['  #0A0b0C ', { r: 10, g: 11, b: 12 }],
    ['rgb(12, 34, 56)', { r: 12, g: 34, b: 56 }],
    ['rgb(12.4,34.6,0)', { r: 12, g: 35, b: 0 }],
    ['rgb(12 34 56 / 0.5)', { r: 12, g: 34, b: 56 }],
    ['rgba(1, 2, 3, 0.5)', { r: 1, g: 2, b: 3 }],
    ['hsl(0, 100%, 50%)', { r: 255, g: 0, b: 0 }],
    ['hsl(120, 100%, 25%)', { r: 0, g: 128, b: 0 }],
    ['hsl(360, 0%, 100%)', { r: 255, g: 255, b: 255 }],
    ['rgb(256, 0, 0)', undefined],
    ['hsl(361, 0%, 0%)', undefined],
    ['#abcd', undefined],
    ['var(--option-red)', undefined],
    ['red', undefined],
  ])('parseColorText(%j)', (text, rgb) => {
    expect(parseColorText(text)).toEqual(rgb);
  });

  it.each([
    [{ r: 255, g: 0, b: 0 }, { h: 0, s: 100, v: 100 }, { h: 0, s: 100, l: 50 }, '#ff0000'],
    [{ r: 0, g: 0, b: 0 }, { h: 0, s: 0, v: 0 }, { h: 0, s: 0, l: 0 }, '#000000'],
    [{ r: 255, g: 255, b: 255 }, { h: 0, s: 0, v: 100 }, { h: 0, s: 0, l: 100 }, '#ffffff'],
    [{ r: 59, g: 130, b: 246 }, { h: 217, s: 76, v: 96 }, { h: 217, s: 91, l: 60 }, '#3b82f6'],
    [{ r: 128, g: 0, b: 128 }, { h: 300, s: 100, v: 50 }, { h: 300, s: 100, l: 25 }, '#800080'],
  ])('converts %j', (rgb, hsv, hsl, hex) => {
    expect(rgbToHsv(rgb)).toEqual(hsv);
    expect(rgbToHsl(rgb)).toEqual(hsl);
    expect(rgbToHex(rgb)).toBe(hex);
    // Whole-number HSV loses a little: the round trip lands within one step of each channel.
    const back = hsvToRgb(hsv);
    for (const k of ['r', 'g', 'b'] as const) expect(Math.abs(back[k] - rgb[k])).toBeLessThanOrEqual(1);
    expect(parseHex(hex)).toEqual(rgb);
  });

  it("takes hue modulo 360 and keeps HSV memory while the value is the picker's own hex", () => {
    expect(hsvToRgb({ h: 480, s: 100, v: 100 })).toEqual(hsvToRgb({ h: 120, s: 100, v: 100 }));
    expect(hslToRgb({ h: -120, s: 100, l: 50 })).toEqual({ r: 0, g: 0, b: 255 });
    // Saturation dragged to 0 gives grey; the remembered hue survives, a changed value recomputes.
    const memory = { hex: '#808080', hsv: { h: 210, s: 0, v: 50 } };
    expect(pickerHsv('#808080', { r: 128, g: 128, b: 128 }, memory)).toEqual({ h: 210, s: 0, v: 50 });
    expect(pickerHsv('#ff0000', { r: 255, g: 0, b: 0 }, memory)).toEqual({ h: 0, s: 100, v: 100 });
  });

  it('maps pointer positions and field texts', () => {
    expect(squarePointToSv(-5, 300, 160, 160)).toEqual({ s: 0, v: 0 });
    expect(squarePointToSv(80, 40, 160, 160)).toEqual({ s: 50, v: 75 });
    expect(barPointToHue(500, 160)).toBe(360);
    expect(parseBoundedInt('300', 255)).toBeUndefined();
    expect(parseBoundedInt('255', 255)).toBe(255);
    expect(parseBoundedInt('-1', 255)).toBeUndefined();
    expect(parseBoundedInt('1.5', 255)).toBeUndefined();
  });
});

describe('calendar', () => {
  it('lays out 42 days with the right leading days', () => {
    const monday = calendarDays(2026, 2, 1); // March 2026: the 1st is a Sunday
    expect(monday).toHaveLength(42);
    expect(monday.slice(0, 6).every((d) => !d.inMonth && d.date.getMonth() === 1)).toBe(true);
    expect(monday[6].date.getDate()).toBe(1);
    const sunday = calendarDays(2026, 2, 0);
    expect(sunday[0].date.getDate()).toBe(1);
    expect(sunday[41].date).toEqual(new Date(2026, 3, 11));
    expect(calendarDays(2026, 11, 0).at(-1)!.date.getFullYear()).toBe(2027); // crossing the year
    expect(weekdayHeadings(1)).toEqual(['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su']);
    expect(weekdayHeadings(0)[0]).toBe('Su');
  });

  it('limits are inclusive by calendar day', () => {
    const maxDate = new Date(2026, 2, 15, 18, 0);
    expect(isDayDisabled(new Date(2026, 2, 15), { maxDate })).toBe(false);
    expect(isDayDisabled(new Date(2026, 2, 16), { maxDate })).toBe(true);
    expect(isDayDisabled(new Date(2026, 2, 9, 23, 59), { minDate: new Date(2026, 2, 10, 12) })).toBe(true);
    expect(isDayDisabled(new Date(2026, 2, 10, 0, 0), { minDate: new Date(2026, 2, 10, 12) })).toBe(false);
    expect(isDayDisabled(new Date(2026, 2, 10), { disabled: true })).toBe(true);
  });

  it('chooses ranges in either order, with and without times', () => {
    const t0 = { hour: 9, minute: 30 };
    const t1 = { hour: 17, minute: 5 };
    const empty: DatePickerValue = { startDate: null, endDate: null, includeTime: false, includeEndDate: true };
    const first = chooseDay(empty, new Date(2026, 2, 20), false, t0, t1);
    expect(first).toMatchObject({ awaitingEnd: true, kind: 'START_DATE_CHANGE' });
    const second = chooseDay(first.value, new Date(2026, 2, 10), true, t0, t1);
    expect(second.kind).toBe('END_DATE_CHANGE');
    expect(second.value.startDate).toEqual(new Date(2026, 2, 10));
    expect(second.value.endDate).toEqual(new Date(2026, 2, 20));
    const timed = chooseDay({ ...first.value, includeTime: true }, new Date(2026, 2, 25), true, t0, t1);
    expect(timed.value.startDate).toEqual(new Date(2026, 2, 20, 9, 30));
    expect(timed.value.endDate).toEqual(new Date(2026, 2, 25, 17, 5));
    // A new first click clears the end; single mode only sets the start.
    expect(chooseDay(second.value, new Date(2026, 3, 1), false, t0, t1).value.endDate).toBeNull();
    const single = chooseDay({ ...empty, includeEndDate: false, includeTime: true }, new Date(2026, 0, 31), false, t0, t1);
    expect(single).toMatchObject({ kind: 'START_DATE_CHANGE', awaitingEnd: false });
    expect(single.value.startDate).toEqual(new Date(2026, 0, 31, 9, 30));
  });

  it('formats and pages', () => {
    expect(formatDateSlash(new Date(2026, 2, 7))).toBe('2026/03/07');
    expect(yearPageStart(2026)).toBe(2016);
    expect(yearPageStart(2016)).toBe(2016);
  });
});

describe('time entry', () => {
  it('handles the 12-hour clock', () => {
    expect(clockHourDisplay(0)).toBe(12);
    expect(clockHourDisplay(12)).toBe(12);
    expect(clockHourDisplay(13)).toBe(1);
    // 00:30 shows 12 : 30 AM; typing 13 gives 1 AM; PM then gives 13.
    const h = commitClockHour('13', 0);
    expect(h).toBe(1);
    expect(switchMeridiem(h!, 'PM')).toBe(13);
    expect(switchMeridiem(13, 'AM')).toBe(1);
    expect(switchMeridiem(13, 'PM')).toBe(13);
    expect(commitClockHour('0', 14)).toBe(12);
    expect(commitClockHour('12', 3)).toBe(0);
    expect(commitClockHour('12', 15)).toBe(12);
    expect(commitClockHour('x', 3)).toBeUndefined();
    expect(commitClockHour('1.5', 3)).toBeUndefined();
  });

  it('wraps minutes and seconds and takes any duration', () => {
    expect(commitMinuteSecond('75')).toBe(0);
    expect(commitMinuteSecond('-1')).toBe(59);
    expect(commitMinuteSecond('59')).toBe(59);
    expect(commitMinuteSecond('')).toBeUndefined();
    expect(commitDurationHour('100')).toBe(100);
    expect(commitDurationHour('-4')).toBe(0);
  });
});
