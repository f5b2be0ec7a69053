// The Calendar view's time grid on the real app in Europe/Berlin, over the last weekend of March 2027,
// when the clock goes from 02:00 to 03:00 on Sunday the 28th. A Workspace Folder with a Calendar
// property is shown in the 3-day scope (chosen from the scope menu through X) around that Sunday;
// items are dragged onto the grid (the drag's events in the page, see dragTo):
// - a meeting from Saturday 10:00 onto Sunday at 14:30 on the grid: stored as 12:30 UTC (summer time),
//   its 90 minutes kept;
// - a party running from Saturday 22:00 (in "After day end") to Sunday 01:30 onto Sunday's "All day"
//   cell: stored as civil dates, Sunday to Monday (the native side refuses an untimed end with a time);
// - the meeting onto the "No date" panel: its date is cleared.
// The stored values are read back with the native read command.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { openFolder, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

// The app inherits this zone through the driver's environment.
process.env.TZ = 'Europe/Berlin';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'calendar-time-grid', name);

await usePrivateX();

/** The centre (or a point given in fractions of its box) of the first element matching `selector`, in page pixels. */
const pointOf = (k, selector, fx = 0.5, fy = 0.5) =>
  until(`the element ${selector}`, () =>
    k.exec(
      (selector, fx, fy) => {
        const el = document.querySelector(selector);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 ? { x: Math.round(r.left + r.width * fx), y: Math.round(r.top + r.height * fy) } : null;
      },
      selector,
      fx,
      fy,
    ),
  );

async function clickAt(k, origin, selector) {
  const c = await pointOf(k, selector);
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
}

/**
 * A calendar drag from an element onto a point of the page, as the web view delivers it: dragstart on
 * the item (with a real DataTransfer, which the item fills), dragenter and dragover on the element under
 * the point (which must show `hoverSelector`, the drop tint), drop there, dragend on the item. The
 * platform's own drag cannot be finished from X here (see the note in the report); everything after
 * the events (the drop's height, the write, the store) is the app's own road.
 */
async function dragTo(k, fromSelector, to, hoverSelector) {
  const result = await k.exec(
    (fromSelector, to, hoverSelector) => {
      const source = document.querySelector(fromSelector);
      if (!source) return 'no source';
      const dataTransfer = new DataTransfer();
      const event = (type, target, x, y) => {
        const e = new DragEvent(type, { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, dataTransfer });
        target.dispatchEvent(e);
        return e;
      };
      const s = source.getBoundingClientRect();
      event('dragstart', source, s.left + 5, s.top + 5);
      if (!dataTransfer.types.includes('application/json')) return `the item offers ${JSON.stringify([...dataTransfer.types])}`;
      const target = document.elementFromPoint(to.x, to.y);
      if (!target) return 'nothing at the drop point';
      event('dragenter', target, to.x, to.y);
      const over = event('dragover', target, to.x, to.y);
      if (!over.defaultPrevented) return 'the target refuses the drag';
      return new Promise((resolve) =>
        requestAnimationFrame(() => {
          const tinted = !!document.querySelector(hoverSelector);
          event('drop', target, to.x, to.y);
          event('dragend', source, to.x, to.y);
          resolve(tinted ? 'dropped' : 'no drop tint');
        }),
      );
    },
    fromSelector,
    to,
    hoverSelector,
  );
  assert.equal(result, 'dropped');
}

test('dragging items on the time grid across the change to summer time stores the times the user sees', async () => {
  const k = await startKorvel();
  try {
    assert.equal(new Date(2027, 2, 28, 14, 30).getTimezoneOffset(), -120, 'the test runs in Europe/Berlin');
    const folder = join(realpathSync(k.home), 'Agenda');
    mkdirSync(folder, { recursive: true });
    for (const name of ['meeting.txt', 'party.txt']) writeFileSync(join(folder, name), `${name}\n`);
    await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
    await k.invoke('init_workspace_cmd', { path: folder });
    await k.invoke('create_property_cmd', { workspacePath: folder, propertyId: 'calendar', name: 'calendar', displayName: 'Calendar', propertyType: 'calendar', config: null });
    const write = (file, value) => k.invoke('set_file_property_value_cmd', { workspacePath: folder, filePath: join(folder, file), filename: file, propertyId: 'calendar', value });
    const read = (file) => k.invoke('get_file_property_value_cmd', { workspacePath: folder, filePath: join(folder, file), propertyId: 'calendar' });
    // Saturday 27 March 10:00-11:30 and 22:00 to Sunday 01:30, winter time (UTC+1).
    await write('meeting.txt', { valueDate: Date.UTC(2027, 2, 27, 9, 0), valueDateEnd: Date.UTC(2027, 2, 27, 10, 30), valueDateIncludeTime: true });
    await write('party.txt', { valueDate: Date.UTC(2027, 2, 27, 21, 0), valueDateEnd: Date.UTC(2027, 2, 28, 0, 30), valueDateIncludeTime: true });

    await openFolder(k, folder);
    const origin = await screenOrigin(k);
    await k.exec(() => {
      const config = window.__KORVEL_PLUGIN_HOST__.core().config;
      if (!config.pathBarConfigV3?.items?.some((i) => i.commandId === 'core.view.mode'))
        return config.setPathBarConfigV3({ version: 3, items: [{ type: 'command', commandId: 'core.view.mode', config: { showLabel: false } }], customGroups: [] });
    });
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="view-mode-button"]');
    await clickAt(k, origin, '[role="menu"] [data-id="core.view.calendar"]');
    await until('the calendar on its Calendar property', () => k.exec(() => document.querySelector('[data-testid="calendar-view"]')?.getAttribute('data-source') === 'calendar'));
    // The anchor on Sunday 28 March (as Previous/Next would page to it), then the 3-Day scope from the menu.
    await k.exec(() => {
      window.__KORVEL_PLUGIN_HOST__.core().activePane.view.calendarAnchorDate = new Date(2027, 2, 28).getTime();
    });
    await clickAt(k, origin, '[data-testid="calendar-scope"] button');
    await clickAt(k, origin, '[role="menu"] [data-id="calendar-scope-3day"]');

    const sunday = new Date(2027, 2, 28).getTime();
    const grid = await until('the time grid around Sunday with both items', () =>
      k.exec(() => {
        const g = document.querySelector('[data-testid="calendar-time-grid"]');
        if (!g) return null;
        const days = [...g.querySelectorAll('[data-testid="calendar-day-grid"]')].map((d) => Number(d.getAttribute('data-day')));
        const timed = [...g.querySelectorAll('[data-testid="calendar-timed-chip"]')].map((c) => c.textContent.replace(/\s+/g, ' ').trim());
        const late = [...g.querySelectorAll('[data-band="late-off-hours"] [data-testid="calendar-chip"]')].map((c) => c.getAttribute('data-path').split('/').pop());
        const allDay = [...g.querySelectorAll('[data-band="all-day"] [data-testid="calendar-band-cell"]')].map((c) => [Number(c.getAttribute('data-day')), [...c.querySelectorAll('[data-testid="calendar-chip"]')].map((x) => x.getAttribute('data-path').split('/').pop())]);
        return timed.length === 1 && late.length === 1 ? { days, timed, late, allDay, scope: g.getAttribute('data-scope') } : null;
      }),
    );
    await screenshot(k, 'before');
    assert.equal(grid.scope, '3day');
    assert.deepEqual(grid.days, [new Date(2027, 2, 27).getTime(), sunday, new Date(2027, 2, 29).getTime()]);
    // The chip's time prefix in the app's locale (numeric hour, two-digit minutes).
    const time = (h, m) => k.exec((h, m) => new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' }).format(new Date(2027, 2, 28, h, m)), h, m);
    const chipText = (t, name) => `${t} · ${name}`.replace(/\s+/g, '');
    assert.equal(grid.timed[0].replace(/\s+/g, ''), chipText(await time(10, 0), 'meeting.txt'));
    assert.deepEqual(grid.late, ['party.txt']);
    // The party continues on Sunday as an all-day item.
    assert.deepEqual(grid.allDay, [[grid.days[0], []], [sunday, ['party.txt']], [grid.days[2], []]]);

    // The meeting onto Sunday at 14:30: 7.5 hours below the grid's 07:00 top, 48 px an hour (+1 px
    // inside the quarter hour, which the drop snaps away).
    const sundayGrid = `[data-testid="calendar-day-grid"][data-day="${sunday}"]`;
    const top = await pointOf(k, sundayGrid, 0.5, 0);
    const scrolled = await k.exec(() => document.querySelector('[data-testid="calendar-time-grid-scroll"]').scrollTop);
    assert.equal(scrolled, 0, 'a grid without today opens at the start hour');
    await dragTo(k, '[data-testid="calendar-timed-chip"][data-path$="/meeting.txt"] [data-testid="calendar-chip"]', { x: top.x, y: top.y + 7.5 * 48 + 1 }, `${sundayGrid}.kor-calendar-day-grid--hover`);
    const moved = await until('the meeting stored on Sunday', async () => {
      const v = await read('meeting.txt');
      return v && v.valueDate !== Date.UTC(2027, 2, 27, 9, 0) ? v : null;
    });
    assert.deepEqual(moved, { valueDate: Date.UTC(2027, 2, 28, 12, 30), valueDateEnd: Date.UTC(2027, 2, 28, 14, 0), valueDateIncludeTime: true });
    const chip = await until('the meeting drawn at 14:30 on Sunday', () =>
      k.exec((sel) => document.querySelector(`${sel} [data-testid="calendar-timed-chip"][data-path$="/meeting.txt"]`)?.textContent.replace(/\s+/g, ' ').trim() ?? null, sundayGrid),
    );
    assert.equal(chip.replace(/\s+/g, ''), chipText(await time(14, 30), 'meeting.txt'));
    await screenshot(k, 'meeting-moved');

    // The party onto Sunday's All day cell: civil dates, its two days kept.
    const allDayCell = `[data-band="all-day"] [data-testid="calendar-band-cell"][data-day="${sunday}"]`;
    const cell = await pointOf(k, allDayCell, 0.5, 0.8);
    await dragTo(k, '[data-band="late-off-hours"] [data-testid="calendar-chip"][data-path$="/party.txt"]', cell, `${allDayCell}.kor-calendar-band__cell--hover`);
    const allDay = await until('the party stored as all-day', async () => {
      const v = await read('party.txt');
      return v && v.valueDateIncludeTime !== true ? v : null;
    });
    assert.deepEqual(allDay, { valueDate: Date.UTC(2027, 2, 28), valueDateEnd: Date.UTC(2027, 2, 29), valueDateIncludeTime: false });
    await until('the party in All day on Sunday and Monday, not late on Saturday', () =>
      k.exec((sunday) => {
        const names = (day) => [...document.querySelectorAll(`[data-band="all-day"] [data-testid="calendar-band-cell"][data-day="${day}"] [data-testid="calendar-chip"]`)].map((c) => c.getAttribute('data-path').split('/').pop());
        const monday = new Date(2027, 2, 29).getTime();
        return names(sunday).includes('party.txt') && names(monday).includes('party.txt') && !document.querySelector('[data-band="late-off-hours"]');
      }, sunday),
    );
    await screenshot(k, 'party-all-day');

    // The meeting onto the "No date" panel: its date is cleared and it is listed there.
    await dragTo(k, '[data-testid="calendar-timed-chip"][data-path$="/meeting.txt"] [data-testid="calendar-chip"]', await pointOf(k, '[data-testid="calendar-unscheduled-panel"]'), '[data-testid="calendar-unscheduled-panel"].kor-cal-undated--hover');
    await until('the meeting without a date', async () => (await read('meeting.txt')) === null);
    await until('the meeting in the No date panel', () =>
      k.exec(() => [...document.querySelectorAll('[data-testid="calendar-unscheduled-panel"] [data-testid="calendar-chip"]')].some((c) => c.getAttribute('data-path').endsWith('/meeting.txt'))),
    );
    await screenshot(k, 'meeting-undated');
  } finally {
    await k.stop();
  }
});
