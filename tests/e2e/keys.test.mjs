// Keys on other keyboard layouts and the listing's jump keys, pressed through X (xdotool) in the real
// window: French AZERTY and German QWERTZ (`setxkbmap` on this file's own X server), and Home, End,
// Page Up and Page Down in the Details view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { pane, waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();

const layout = (name) => execFileSync('setxkbmap', [name], { env: process.env });

function focusKorvel() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[ids.length - 1]);
}

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 10000 });
}

/** A page click on the listing's empty area gives it the keyboard, as a user's click does. */
// The list of the shown pane takes the focus (a tab just opened renders its pane a moment later).
const focusList = (k) =>
  k
    .waitFor(
      () => {
        // The list that is shown (a tab in the background keeps its pane in the page, hidden).
        const list = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-list"]')].find((l) => l.getClientRects().length > 0);
        if (!list) return false;
        list.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        list.focus();
        return document.activeElement === list;
      },
      { timeout: 5000 },
    )
    .then(
      () => true,
      () => false,
    );

/** The active pane's selected names, in list order (also those scrolled out of the rendered rows). */
const selected = (k) =>
  k.exec(() => [...window.__KORVEL_PLUGIN_HOST__.core().activePane.selectedPaths].map((p) => p.split('/').pop()).sort());
const selectedIs = (k, names, what) =>
  k.waitFor((names) => [...window.__KORVEL_PLUGIN_HOST__.core().activePane.selectedPaths].map((p) => p.split('/').pop()).sort().join() === names.join(), { args: [names], timeout: 5000 }).catch(async () => {
    throw new Error(`${what}: selected ${JSON.stringify(await selected(k))}, expected ${JSON.stringify(names)}`);
  });

/** A double click on a listing row, as the page's own mouse events. */
const open = (k, name) =>
  k.exec((name) => {
    const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
    if (!row) return false;
    const r = row.getBoundingClientRect();
    const ev = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 };
    row.dispatchEvent(new MouseEvent('click', ev));
    row.dispatchEvent(new MouseEvent('dblclick', ev));
    return true;
  }, name);
const tabCount = (k) => k.exec(() => document.querySelectorAll('[data-center-root] [role="tab"]').length);

test('on AZERTY and QWERTZ a letter key means its letter; digit-row symbols still reach Ctrl+digit', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    for (const n of ['one.txt', 'two.txt', 'three.txt']) writeFileSync(join(home, n), n);
    await ready(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('two.txt'), 'the home listing');
    // Two commands of a test plugin on Ctrl+Y and Ctrl+Z count their runs.
    await k.exec(async () => {
      window.__e2eRuns = [];
      const command = (key) => ({ id: `e2e.keys.${key}`, label: `E2E ${key}`, action: () => void window.__e2eRuns.push(key), shortcut: { defaults: [`CmdOrCtrl+${key.toUpperCase()}`] } });
      const host = window.__KORVEL_PLUGIN_HOST__;
      host.manager.register({ id: 'e2e.keys', name: 'E2E keys', version: '1.0.0', providers: [{ type: 'command', id: 'e2e.keys.commands', name: 'E2E keys', commands: [command('y'), command('z')] }] });
      await host.manager.activate('e2e.keys');
    });
    focusKorvel();
    assert.ok(await focusList(k));
    xdo('key', 'ctrl+t');
    await k.waitFor(() => document.querySelectorAll('[data-center-root] [role="tab"]').length === 2);
    assert.ok(await focusList(k));
    const runs = () => k.exec(() => window.__e2eRuns);

    layout('fr');
    await sleep(300);
    // "z" sits on the physical W key, "q" on A, "a" on Q.
    xdo('key', 'ctrl+z');
    await k.waitFor(() => window.__e2eRuns.length === 1);
    xdo('key', 'ctrl+q');
    await sleep(600);
    assert.equal(await tabCount(k), 2, 'Ctrl+Z on AZERTY closed no tab');
    assert.deepEqual(await selected(k), [], 'Ctrl+Q on AZERTY selected nothing');
    assert.deepEqual(await runs(), ['z']);
    xdo('key', 'ctrl+a');
    await selectedIs(k, ['one.txt', 'three.txt', 'two.txt'], 'Ctrl+A on AZERTY');
    // The digit row gives "&" and "é" without Shift; Ctrl with them still switches tabs.
    xdo('key', 'ctrl+ampersand');
    await k.waitFor(() => document.querySelectorAll('[data-center-root] [role="tab"]')[0]?.getAttribute('aria-selected') === 'true');
    xdo('key', 'ctrl+eacute');
    await k.waitFor(() => document.querySelectorAll('[data-center-root] [role="tab"]')[1]?.getAttribute('aria-selected') === 'true');
    xdo('key', 'ctrl+w');
    await k.waitFor(() => document.querySelectorAll('[data-center-root] [role="tab"]').length === 1);

    layout('de');
    await sleep(300);
    assert.ok(await focusList(k));
    // QWERTZ swaps Y and Z.
    xdo('key', 'ctrl+y');
    await k.waitFor(() => window.__e2eRuns.length === 2);
    xdo('key', 'ctrl+z');
    await k.waitFor(() => window.__e2eRuns.length === 3);
    await sleep(300);
    assert.deepEqual(await runs(), ['z', 'y', 'z']);
  } finally {
    layout('us');
    await k.stop();
  }
});

test('Home, End, Page Up and Page Down move the selection in the Details view', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const folder = join(home, 'Many');
    mkdirSync(folder);
    const names = Array.from({ length: 120 }, (_, i) => `f${String(i).padStart(3, '0')}.txt`);
    for (const n of names) writeFileSync(join(folder, n), n);
    await ready(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('Many'), 'the home listing');
    assert.ok(await open(k, 'Many'));
    await waitForPane(k, (s) => s.path === folder && s.names.length > 10, 'the folder');
    focusKorvel();
    assert.ok(await focusList(k));
    const at = (i) => names[Math.max(0, Math.min(119, i))];

    xdo('key', 'Down');
    await selectedIs(k, ['f000.txt'], 'Down');
    xdo('key', 'Next');
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.focusedPath?.endsWith('f000.txt') === false, { timeout: 5000 });
    let s = await selected(k);
    assert.equal(s.length, 1, `Page Down keeps one selected row: ${JSON.stringify(s)}`);
    const page = names.indexOf(s[0]);
    assert.ok(page > 5 && page < 119, `Page Down moved a page: to ${s[0]}`);
    // A page is what one screen shows, so it may differ by a row with the scroll position.
    const moved = async (key, from, sign) => {
      xdo('key', key);
      const to = await k.waitFor((from) => {
        const p = window.__KORVEL_PLUGIN_HOST__.core().activePane;
        const sel = [...p.selectedPaths];
        return sel.length === 1 && !sel[0].endsWith(from) && sel[0].split('/').pop();
      }, { args: [from], timeout: 5000 });
      const step = sign * (names.indexOf(to) - names.indexOf(from));
      assert.ok(Math.abs(step - page) <= 2, `${key} from ${from} went to ${to}, a page is ${page}`);
      return to;
    };
    const second = await moved('Next', at(page), 1);
    await moved('Prior', second, -1);
    xdo('key', 'End');
    await selectedIs(k, ['f119.txt'], 'End');
    // The last row is in view.
    await k.waitFor(() => {
      const row = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-row"][aria-selected="true"]');
      const list = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').getBoundingClientRect();
      const r = row?.getBoundingClientRect();
      // In view: inside the list, give or take its 1 px border and a fractional row position.
      return !!r && r.top >= list.top - 2 && r.bottom <= list.bottom + 2;
    }, { timeout: 5000 }).catch(async (e) => {
      const d = await k.exec(() => {
        const listEl = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]');
        const sc = [...listEl.querySelectorAll('*')].filter((x) => x.scrollHeight > x.clientHeight + 5).map((x) => ({ cls: x.className, st: x.scrollTop, sh: x.scrollHeight, ch: x.clientHeight }));
        const rows = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].map((r) => [r.getAttribute('data-path').split('/').pop(), Math.round(r.getBoundingClientRect().top), r.getAttribute('aria-selected')]);
        const p = window.__KORVEL_PLUGIN_HOST__.core().activePane;
        return { list: listEl.getBoundingClientRect().toJSON(), sc, first: rows.slice(0, 3), last: rows.slice(-3), n: rows.length, focused: p.focusedPath, panes: document.querySelectorAll('[data-testid="explorer-pane"]').length };
      });
      throw new Error(e.message + '\n' + JSON.stringify(d));
    });
    xdo('key', 'Home');
    await selectedIs(k, ['f000.txt'], 'Home');
    // Shift extends from the anchor.
    xdo('key', 'shift+Next');
    await selectedIs(k, names.slice(0, page + 1), 'Shift+Page Down');
    assert.equal((await pane(k)).path, folder);
  } finally {
    await k.stop();
  }
});
