// The Calendar view on the real app: a Workspace Folder with a Calendar property is switched to the
// Calendar view from the view-mode menu (clicked through X); it opens on the Calendar property and the
// current month, shows each dated file on its days (a civil date on its named day, a range on every
// day of it), lists the undated file in the "No date" panel and its count on the toggle; Next and
// Previous page the month; the Year scope counts each month; a value whose range ends on 31 December
// 9999 is drawn on the shown days only, and the window keeps answering, also when the anchor is moved
// to year 9999 itself.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { openFolder, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

// West of UTC, where a civil date read as an instant would land on the day before.
process.env.TZ = 'America/New_York';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'calendar-view', name);

await usePrivateX();

/** A real click (through X) at the centre of the first element matching `selector`. */
async function clickAt(k, origin, selector) {
  const c = await until(`the element ${selector}`, () =>
    k.exec((selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
    }, selector),
  );
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
}

/** What the calendar shows: scope, source, label, toggle text, and per shown day its item names. */
const shown = async (k) => {
  const s = await k.exec(() => {
    const view = document.querySelector('[data-testid="explorer-pane"] [data-testid="calendar-view"]');
    if (!view) return null;
    // As pairs in the grid's order (the driver does not keep the key order of an object).
    const days = [];
    const cells = [...view.querySelectorAll('[data-testid="calendar-day"]')].sort((a, b) => Number(a.getAttribute('data-day-key')) - Number(b.getAttribute('data-day-key')));
    for (const d of cells) {
      const key = new Date(Number(d.getAttribute('data-day-key')));
      const names = [...d.querySelectorAll('[data-testid="file-tile"]')].map((t) => t.getAttribute('data-path').split('/').pop());
      days.push([`${key.getFullYear()}-${key.getMonth() + 1}-${key.getDate()}`, names]);
    }
    return {
      scope: view.getAttribute('data-scope'),
      source: view.getAttribute('data-source'),
      label: view.querySelector('[data-testid="calendar-range-label"]')?.textContent.trim(),
      toggle: view.querySelector('[data-testid="calendar-no-date-toggle"]')?.textContent.trim(),
      undated: [...view.querySelectorAll('[data-testid="calendar-unscheduled-panel"] [data-testid="calendar-chip"]')].map((c) => c.getAttribute('data-path').split('/').pop()),
      days,
      months: [...view.querySelectorAll('[data-testid="calendar-year-month"]')].map((m) => m.textContent.replace(/\s+/g, ' ').trim()),
    };
  });
  if (s) {
    s.order = s.days.map(([d]) => d);
    s.days = Object.fromEntries(s.days);
  }
  return s;
};

test('a Workspace Folder on the Calendar view: days, paging, the year, and a range to year 9999', async () => {
  const k = await startKorvel();
  try {
    const folder = join(realpathSync(k.home), 'Plans');
    mkdirSync(folder, { recursive: true });
    for (const name of ['kickoff.txt', 'trip.txt', 'forever.txt', 'someday.txt']) writeFileSync(join(folder, name), `${name}\n`);
    await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
    await k.invoke('init_workspace_cmd', { path: folder });
    await k.invoke('create_property_cmd', { workspacePath: folder, propertyId: 'calendar', name: 'calendar', displayName: 'Calendar', propertyType: 'calendar', config: null });

    // Dates in the current month (as the app's zone sees it), stored as civil days.
    const now = new Date();
    const [y, m] = [now.getFullYear(), now.getMonth()];
    const civil = (year, month, day) => Date.UTC(year, month, day);
    const write = (file, value) => k.invoke('set_file_property_value_cmd', { workspacePath: folder, filePath: join(folder, file), filename: file, propertyId: 'calendar', value });
    await write('kickoff.txt', { valueDate: civil(y, m, 3) });
    await write('trip.txt', { valueDate: civil(y, m, 12), valueDateEnd: civil(y, m, 14) });
    await write('forever.txt', { valueDate: civil(y, m, 20), valueDateEnd: civil(9999, 11, 31) });

    await openFolder(k, folder);
    const origin = await screenOrigin(k);
    // The view-mode drop-down in the path bar, then Calendar from its menu.
    await k.exec(() => {
      const config = window.__KORVEL_PLUGIN_HOST__.core().config;
      if (!config.pathBarConfigV3?.items?.some((i) => i.commandId === 'core.view.mode'))
        return config.setPathBarConfigV3({ version: 3, items: [{ type: 'command', commandId: 'core.view.mode', config: { showLabel: false } }], customGroups: [] });
    });
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="view-mode-button"]');
    await clickAt(k, origin, '[role="menu"] [data-id="core.view.calendar"]');

    const key = (year, month, day) => {
      const d = new Date(year, month, day);
      return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
    };
    const monthName = (year, month) => new Date(year, month, 1).toLocaleString('en-US', { month: 'long' });
    const first = await until('the month grid with the dated files', async () => {
      const s = await shown(k);
      return s && s.scope === 'month' && s.source === 'calendar' && s.days[key(y, m, 3)]?.includes('kickoff.txt') ? s : null;
    });
    await screenshot(k, 'month');
    assert.equal(first.label, `${monthName(y, m)} ${y}`);
    assert.deepEqual(first.days[key(y, m, 3)], ['kickoff.txt']);
    assert.deepEqual(first.days[key(y, m, 2)], []);
    for (const d of [12, 13, 14]) assert.ok(first.days[key(y, m, d)].includes('trip.txt'), `trip.txt on day ${d}`);
    assert.ok(!first.days[key(y, m, 15)].includes('trip.txt'));
    // The range to year 9999: on every shown day from the 20th to the grid's last day, not before.
    const keys = first.order;
    assert.equal(keys.length, 42);
    const from = keys.indexOf(key(y, m, 20));
    assert.ok(keys.slice(from).every((d) => first.days[d].includes('forever.txt')), `forever.txt from the 20th: ${JSON.stringify(first.days)}`);
    assert.ok(keys.slice(0, from).every((d) => !first.days[d].includes('forever.txt')));
    assert.deepEqual(first.undated, ['someday.txt']);
    assert.equal(first.toggle, 'No date (1)');

    // Next and Previous page by one month, through X.
    await clickAt(k, origin, '[data-testid="calendar-next"] button');
    const next = await until('the next month', async () => {
      const s = await shown(k);
      const n = new Date(y, m + 1, 1);
      return s?.label === `${monthName(n.getFullYear(), n.getMonth())} ${n.getFullYear()}` ? s : null;
    });
    assert.ok(Object.values(next.days).every((names) => names.includes('forever.txt')), 'the long range covers every day of the next month');
    assert.ok(!Object.values(next.days).some((names) => names.includes('kickoff.txt')));
    await clickAt(k, origin, '[data-testid="calendar-previous"] button');
    await until('back on the current month', async () => (await shown(k))?.label === `${monthName(y, m)} ${y}`);

    // The year: each month's count adds its days' buckets.
    await clickAt(k, origin, '[data-testid="calendar-scope"] button');
    await clickAt(k, origin, '[role="menu"] [data-id="calendar-scope-year"]');
    const year = await until('the year grid', async () => {
      const s = await shown(k);
      return s?.scope === 'year' && s.months.length === 12 ? s : null;
    });
    assert.equal(year.label, String(y));
    const daysIn = (month) => new Date(y, month + 1, 0).getDate();
    const expected = (month) => {
      let n = 0;
      if (month === m) n += 1 + 3 + (daysIn(m) - 19);
      else if (month > m) n += daysIn(month);
      return n === 0 ? '-' : n === 1 ? '1 file' : `${n} files`;
    };
    year.months.forEach((text, i) => assert.ok(text.endsWith(expected(i)), `month ${i + 1}: ${text}, expected ${expected(i)}`));
    await screenshot(k, 'year');
    // Choosing a month opens it.
    await clickAt(k, origin, `[data-testid="calendar-year-month"][data-month="${m}"]`);
    await until('the month from the year grid', async () => {
      const s = await shown(k);
      return s?.scope === 'month' && s.label === `${monthName(y, m)} ${y}` ? s : null;
    });

    // The anchor in December 9999: the window answers at once and the range's last days are drawn.
    const started = Date.now();
    await k.exec(() => {
      window.__KORVEL_PLUGIN_HOST__.core().activePane.view.calendarAnchorDate = new Date(9999, 11, 15).getTime();
    });
    const far = await until('December 9999', async () => {
      const s = await shown(k);
      return s?.label === 'December 9999' ? s : null;
    });
    assert.ok(Date.now() - started < 10000, `December 9999 took ${Date.now() - started} ms`);
    assert.ok(far.days['9999-12-31'].includes('forever.txt'));
    assert.ok(!(far.days['10000-1-1'] ?? []).includes('forever.txt'));
    await screenshot(k, 'year-9999');
    // Today comes back to the current month.
    await clickAt(k, origin, '[data-testid="calendar-today"] button');
    await until('today', async () => (await shown(k))?.label === `${monthName(y, m)} ${y}`);
  } finally {
    await k.stop();
  }
});

test('a plain folder opens on Modified with nothing draggable; Add Calendar Property makes it a Workspace Folder dated by the new property', async () => {
  const k = await startKorvel();
  try {
    const folder = join(realpathSync(k.home), 'Loose');
    mkdirSync(folder, { recursive: true });
    const now = new Date();
    const when = new Date(now.getFullYear(), now.getMonth(), 9, 14, 30);
    for (const name of ['one.txt', 'two.txt']) {
      writeFileSync(join(folder, name), `${name}\n`);
      utimesSync(join(folder, name), when, when);
    }
    await openFolder(k, folder);
    const origin = await screenOrigin(k);
    await k.exec(() => {
      window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'calendar';
    });
    const state = () =>
      k.exec(() => {
        const view = document.querySelector('[data-testid="explorer-pane"] [data-testid="calendar-view"]');
        if (!view) return null;
        const day = [...view.querySelectorAll('[data-testid="calendar-day"]')].find((d) => new Date(Number(d.getAttribute('data-day-key'))).getDate() === 9 && !d.classList.contains('kor-cal-day--dimmed'));
        return {
          source: view.getAttribute('data-source'),
          drag: view.hasAttribute('data-drag-enabled'),
          addButton: !!view.querySelector('[data-testid="calendar-add-property"] button'),
          onNinth: [...(day?.querySelectorAll('[data-testid="file-tile"]') ?? [])].map((t) => t.getAttribute('data-path').split('/').pop()),
          draggable: [...view.querySelectorAll('[data-testid="calendar-card"]')].map((c) => c.getAttribute('draggable')),
          options: window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.isInWorkspace,
        };
      });
    const plain = await until('the plain folder on the calendar', async () => {
      const s = await state();
      return s?.onNinth.length === 2 ? s : null;
    });
    assert.deepEqual({ ...plain, options: undefined }, { source: 'modified', drag: false, addButton: true, onNinth: ['one.txt', 'two.txt'], draggable: ['false', 'false'], options: undefined });
    // The source menu offers Modified and Created only.
    await clickAt(k, origin, '[data-testid="calendar-source"] button');
    const offered = await until('the source list', () =>
      k.exec(() => {
        const items = [...document.querySelectorAll('[role="listbox"] [role="option"]:not([data-path])')].map((o) => o.textContent.trim());
        return items.length ? items : null;
      }),
    );
    assert.deepEqual(offered, ['Modified', 'Created']);
    xdo('key', 'Escape');
    await screenshot(k, 'plain-folder');

    await clickAt(k, origin, '[data-testid="calendar-add-property"] button');
    const after = await until('the new Calendar property as the source', async () => {
      const s = await state();
      return s && s.source !== 'modified' && s.source !== 'created' && !s.addButton ? s : null;
    });
    assert.equal(await k.invoke('is_workspace_cmd', { path: folder }), true);
    assert.equal(after.drag, true, 'a Calendar property is an editable source');
    assert.deepEqual(after.onNinth, [], 'no file has a Calendar value yet');
    const undated = await k.exec(() => [...document.querySelectorAll('[data-testid="calendar-unscheduled-panel"] [data-testid="calendar-chip"]')].map((c) => c.getAttribute('data-path').split('/').pop()));
    assert.deepEqual(undated.sort(), ['one.txt', 'two.txt']);
  } finally {
    await k.stop();
  }
});
