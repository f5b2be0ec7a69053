// Calendar values travel with files pasted into another Workspace Folder, in the real window under a
// time zone west of UTC (where a civil date read as an instant would show the day before): a copy into
// a Workspace Folder without a Calendar property asks first ("Create Calendar & Copy" is clicked
// through X), and the pasted file's Calendar cell shows the same day; a folder pasted afterwards
// carries the values of the files inside it, day-only and timed alike; a cut pasted into a third
// Workspace Folder whose prompt is cancelled moves nothing, and pasted into the second one afterwards
// it moves under a new name with its day.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo, pageOrigin } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The app and its web view read the zone from the environment they are started with.
process.env.TZ = 'America/New_York';

await usePrivateX();

const CIVIL_MARCH_7 = Date.UTC(2025, 2, 7);
const CIVIL_MARCH_9 = Date.UTC(2025, 2, 9);
const TIMED = Date.UTC(2025, 2, 7, 15, 30);

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(500);
  writeFileSync(join(shots, `calendar-transfer-${name}.png`), await k.screenshot());
}

function mainWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  const area = (id) => {
    const m = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', id));
    return m ? Number(m[1]) * Number(m[2]) : 0;
  };
  return ids.reduce((best, id) => (area(id) > area(best) ? id : best), ids[ids.length - 1]);
}

async function navigate(k, folder) {
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), folder);
  await waitForPane(k, (s) => s.path === folder, folder);
}

/** Selects one row by a click on it (the page's own event) and puts the keyboard on the list. */
async function selectRow(k, name) {
  const ok = await k.exec((name) => {
    const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
    if (!row) return false;
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 }));
    return true;
  }, name);
  assert.ok(ok, `no row ${name}`);
  xdo('windowfocus', '--sync', mainWindow());
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
}

/**
 * A clipboard key (ctrl+c, ctrl+x, ctrl+v) through X, answered once the page has taken it: keys come
 * through the window system and the test's next step through the driver, and on a busy machine a
 * navigation made by script right after the key would otherwise run ahead of it (the copy would then
 * find no selection, and the paste nothing to paste).
 */
async function clipboardKey(k, combo) {
  const key = combo.split('+').pop();
  const seen = await k.exec(() => {
    if (!window.__e2eKeyUps) {
      window.__e2eKeyUps = [];
      window.addEventListener('keyup', (e) => window.__e2eKeyUps.push(e.key.toLowerCase()), true);
    }
    return window.__e2eKeyUps.length;
  });
  xdo('key', '--clearmodifiers', combo);
  await until(`the page taking ${combo}`, () => k.exec((n, key) => window.__e2eKeyUps.slice(n).includes(key), seen, key));
}

/** Copies the selection with its key, as the user sees it done: the copy's toast. */
async function copyKeys(k) {
  const toasts = () => k.exec(() => [...document.querySelectorAll('.kor-toast__message')].map((t) => t.textContent.trim()));
  await clipboardKey(k, 'ctrl+c');
  await until('the copy toast', async () => (await toasts()).includes('Copied to clipboard'));
}

async function pasteKeys(k) {
  xdo('windowfocus', '--sync', mainWindow());
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
  await clipboardKey(k, 'ctrl+v');
}

/** Waits for the top dialog and clicks its button `label` through X; answers the dialog's text. */
async function answerDialog(k, origin, label, shot) {
  const text = await until('the calendar dialog', () => k.exec(() => document.querySelector('.kor-modal-layer--top')?.textContent.replace(/\s+/g, ' ').trim() || null));
  if (shot) await screenshot(k, shot);
  const c = await until(`the button ${label}`, () =>
    k.exec((label) => {
      const b = [...document.querySelectorAll('.kor-modal-layer--top button')].find((x) => x.textContent.trim() === label);
      if (!b) return null;
      const r = b.getBoundingClientRect();
      return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
    }, label),
  );
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
  await until('the dialog closed', () => k.exec(() => !document.querySelector('.kor-modal-layer')));
  return text;
}

/** The Calendar cells of a workspace by path, as {start, end, timed}. */
const calendarValues = async (k, root) => {
  const all = (await k.invoke('get_all_property_values_cmd', { workspacePath: root })) ?? {};
  const shape = (v) => ({ start: v.valueDate ?? null, end: v.valueDateEnd ?? null, timed: v.valueDateIncludeTime === true });
  return Object.fromEntries(Object.entries(all).filter(([, cells]) => cells.calendar).map(([path, cells]) => [path, shape(cells.calendar)]));
};

test('Calendar values travel with pasted files into other Workspace Folders', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const alpha = join(home, 'Alpha');
    const beta = join(home, 'Beta');
    const gamma = join(home, 'Gamma');
    mkdirSync(join(alpha, 'proj', 'sub'), { recursive: true });
    mkdirSync(beta);
    mkdirSync(gamma);
    writeFileSync(join(alpha, 'plan.txt'), 'plan\n');
    writeFileSync(join(alpha, 'proj', 'brief.txt'), 'brief\n');
    writeFileSync(join(alpha, 'proj', 'sub', 'call.txt'), 'call\n');
    writeFileSync(join(alpha, 'proj', 'plain.txt'), 'no date\n');
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });

    for (const root of [alpha, beta, gamma]) await k.invoke('init_workspace_cmd', { path: root });
    await k.invoke('create_property_cmd', { workspacePath: alpha, propertyId: 'calendar', name: 'calendar', displayName: 'Calendar', propertyType: 'calendar', config: null });
    const write = (file, value) => k.invoke('set_file_property_value_cmd', { workspacePath: alpha, filePath: join(alpha, file), filename: file.split('/').pop(), propertyId: 'calendar', value });
    await write('plan.txt', { valueDate: CIVIL_MARCH_7 });
    await write('proj/brief.txt', { valueDate: CIVIL_MARCH_7, valueDateEnd: CIVIL_MARCH_9 });
    await write('proj/sub/call.txt', { valueDate: TIMED, valueDateIncludeTime: true });

    const origin = await pageOrigin(k, mainWindow());

    // One file copied into a Workspace Folder without a Calendar: the prompt, then the day travels.
    await navigate(k, alpha);
    await selectRow(k, 'plan.txt');
    await copyKeys(k);
    await navigate(k, beta);
    await pasteKeys(k);
    const prompt = await answerDialog(k, origin, 'Create Calendar & Copy', 'prompt');
    assert.match(prompt, /Destination Has No Calendar/);
    assert.match(prompt, /This item has Calendar values, but the destination Workspace Folder has no Calendar property\./);
    await waitForPane(k, (s) => s.names.includes('plan.txt'), 'the pasted file');
    const afterFile = await until('the copied Calendar value', async () => {
      const v = await calendarValues(k, beta);
      return v[join(beta, 'plan.txt')] ? v : null;
    });
    assert.deepEqual(afterFile[join(beta, 'plan.txt')], { start: CIVIL_MARCH_7, end: null, timed: false });
    // The pane that asked shows the new Calendar column with the same named day.
    const cellState = () =>
      k.exec(() => {
        const headers = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')];
        const header = headers.find((h) => h.textContent.trim() === 'Calendar');
        const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/plan.txt'));
        const text = header && row?.querySelector(`[data-column="${header.getAttribute('data-column')}"]`)?.textContent.trim();
        return { text: text || null, headers: headers.map((h) => h.textContent.trim()), row: !!row };
      });
    const cell = await until('the Calendar cell of the pasted file', async () => (await cellState()).text).catch(async (e) => {
      await screenshot(k, 'no-cell');
      const manager = await k.exec((p) => {
        const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
        return { id: ws.fileIdForPath(p) ?? null, state: ws.getPropertyValueState(p, 'calendar'), props: ws.properties.map((x) => x.id), files: ws.files.map((f) => f.path) };
      }, join(beta, 'plan.txt'));
      throw new Error(`${e.message}; ${JSON.stringify(await cellState())}; the pane's manager: ${JSON.stringify(manager)}`);
    });
    // The default short date of the page's locale, for 7 March (6 March would be the instant's day here).
    const expected = await k.exec(() => ({ zone: Intl.DateTimeFormat().resolvedOptions().timeZone, day: new Date(2025, 2, 7).toLocaleDateString() }));
    assert.equal(expected.zone, 'America/New_York');
    assert.equal(cell, expected.day);
    await screenshot(k, 'copied-file');

    // A folder now: Beta has a Calendar, so nothing is asked; the files inside carry their values.
    await navigate(k, alpha);
    await selectRow(k, 'proj');
    await copyKeys(k);
    await navigate(k, beta);
    await pasteKeys(k);
    await waitForPane(k, (s) => s.names.includes('proj'), 'the pasted folder');
    assert.equal(await k.exec(() => !!document.querySelector('.kor-modal-layer')), false);
    const afterFolder = await until('the Calendar values inside the folder', async () => {
      const v = await calendarValues(k, beta);
      return v[join(beta, 'proj', 'sub', 'call.txt')] && v[join(beta, 'proj', 'brief.txt')] ? v : null;
    });
    assert.deepEqual(afterFolder[join(beta, 'proj', 'brief.txt')], { start: CIVIL_MARCH_7, end: CIVIL_MARCH_9, timed: false });
    assert.deepEqual(afterFolder[join(beta, 'proj', 'sub', 'call.txt')], { start: TIMED, end: null, timed: true });
    assert.equal(afterFolder[join(beta, 'proj', 'plain.txt')], undefined);

    // A cut into Gamma (no Calendar), prompt cancelled: nothing moves.
    await navigate(k, alpha);
    await selectRow(k, 'plan.txt');
    await clipboardKey(k, 'ctrl+x');
    await navigate(k, gamma);
    await pasteKeys(k);
    const movePrompt = await answerDialog(k, origin, 'Cancel');
    assert.match(movePrompt, /Move Without Calendar/);
    assert.match(movePrompt, /Create Calendar & Move/);
    await sleep(500);
    assert.ok(existsSync(join(alpha, 'plan.txt')), 'the cancelled move left the file where it was');
    assert.ok(!existsSync(join(gamma, 'plan.txt')), 'the cancelled move put nothing into Gamma');
    assert.deepEqual(await calendarValues(k, gamma), {});

    // The same cut pasted into Beta (which has a Calendar and already a plan.txt): the file moves under
    // a new name and its day goes with it.
    await navigate(k, beta);
    await pasteKeys(k);
    await until('the moved file', () => !existsSync(join(alpha, 'plan.txt')));
    const moved = await until('the moved Calendar value', async () => {
      const v = await calendarValues(k, beta);
      const names = Object.keys(v).filter((p) => p.startsWith(`${beta}/plan`) && p !== join(beta, 'plan.txt'));
      return names.length === 1 ? { path: names[0], value: v[names[0]] } : null;
    });
    assert.deepEqual(moved.value, { start: CIVIL_MARCH_7, end: null, timed: false });
    assert.ok(existsSync(moved.path), moved.path);
  } finally {
    await k.stop();
  }
});
