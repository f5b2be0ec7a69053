// The explorer on the real app: the home folder listed in the centre, a folder opened by double-click
// and by Enter, back/up by button and key, a file created outside Korvel appearing by itself, a folder
// reached through a symbolic link refreshing, a folder removed while open and a folder without
// permission showing why with the way back.
//
// Keys go through the X server (xdotool) on this file's own Xvfb, so they travel the user's road.
// The permission case runs the app with CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH dropped from its
// bounding set (setpriv), so that root, which the tests run as, is refused a mode-000 folder like any
// user. Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let xvfb;

async function startX() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended with status ${code}`)));
  });
  process.env.DISPLAY = `:${display}`;
  return server;
}

function xdo(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', env: process.env }).trim();
}

function focusWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', 'korvel').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[ids.length - 1]);
}

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600); // the web view's snapshot trails the last paint
  const file = join(shots, `explorer-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

async function waitForReady(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 10000 });
}

/** The shown pane: its folder, its listed names, and its error if any. */
const paneState = (k) =>
  k.exec(() => {
    const pane = document.querySelector('[data-testid="explorer-pane"]');
    return {
      path: pane?.getAttribute('data-path') ?? null,
      names: [...(pane?.querySelectorAll('[data-testid="file-row"]') ?? [])].map((r) => r.querySelector('[data-column="name"]')?.textContent.trim() ?? r.textContent.trim().split(/\s+/)[0]),
      error: pane?.querySelector('[data-testid="folder-error"]')?.textContent.replace(/\s+/g, ' ').trim() ?? null,
    };
  });

const waitForPane = (k, pred, what, timeout = 10000) =>
  k.waitFor(
    () => {
      const pane = document.querySelector('[data-testid="explorer-pane"]');
      return pane ? { path: pane.getAttribute('data-path'), names: [...pane.querySelectorAll('[data-testid="file-row"]')].map((r) => r.getAttribute('data-path')), error: pane.querySelector('[data-testid="folder-error"]')?.textContent ?? null, pending: pane.querySelector('[data-testid="file-list"]')?.getAttribute('data-pending') } : null;
    },
    { timeout },
  ).then(async () => {
    const until = Date.now() + timeout;
    let s;
    while (Date.now() < until) {
      s = await paneState(k);
      if (pred(s)) return s;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
  });

/** Dispatches the page's own mouse event on the row of `name`. */
const onRow = (k, name, type) =>
  k.exec(
    (name, type) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/' + name));
      if (!row) return false;
      const r = row.getBoundingClientRect();
      const init = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: type === 'contextmenu' ? 2 : 0 };
      if (type === 'dblclick') row.dispatchEvent(new MouseEvent('click', init));
      row.dispatchEvent(new MouseEvent(type, init));
      return true;
    },
    name,
    type,
  );

const click = (k, selector) =>
  k.exec((selector) => {
    const el = document.querySelector(selector);
    if (!el) return false;
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    return true;
  }, selector);

before(async () => {
  xvfb = await startX();
});
after(() => {
  xvfb?.kill();
});

test('browse, keys, outside changes, a linked folder and a folder removed while open', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    mkdirSync(join(home, 'Projects', 'inner'), { recursive: true });
    writeFileSync(join(home, 'Projects', 'a.txt'), 'a');
    writeFileSync(join(home, '.secret'), 'dot file');
    const real = join(k.root, 'real-target');
    mkdirSync(real);
    writeFileSync(join(real, 'first.txt'), '1');
    symlinkSync(real, join(home, 'Linked'));
    mkdirSync(join(home, 'Doomed'));
    writeFileSync(join(home, 'Doomed', 'x.txt'), 'x');

    await waitForReady(k);
    // The home folder is listed in the centre; the dot file is hidden.
    let s = await waitForPane(k, (s) => s.names.includes('Projects'), 'the home listing');
    assert.equal(s.path, home);
    assert.ok(!s.names.includes('.secret'));
    assert.ok(!s.names.includes('.korvel'));
    await sleep(300);
    await screenshot(k, 'home');

    // Double-click opens a folder; a file made outside Korvel appears by itself.
    assert.ok(await onRow(k, 'Projects', 'dblclick'));
    s = await waitForPane(k, (s) => s.path === join(home, 'Projects') && s.names.includes('a.txt'), 'Projects');
    assert.deepEqual(s.names, ['inner', 'a.txt']);
    writeFileSync(join(home, 'Projects', 'from-outside.txt'), 'hello');
    s = await waitForPane(k, (s) => s.names.includes('from-outside.txt'), 'the file made outside', 5000);
    await screenshot(k, 'projects');

    // The breadcrumb shows the folder's ancestors; Back and Up by button.
    const crumbs = await k.exec(() => [...document.querySelectorAll('[data-testid="breadcrumb"] [data-path]')].map((b) => b.getAttribute('data-path')));
    assert.equal(crumbs[crumbs.length - 1], join(home, 'Projects'));
    assert.ok(await click(k, '[data-testid="nav-back"]'));
    await waitForPane(k, (s) => s.path === home, 'back home');
    assert.ok(await click(k, '[data-testid="nav-forward"]'));
    await waitForPane(k, (s) => s.path === join(home, 'Projects'), 'forward to Projects');
    assert.ok(await click(k, '[data-testid="nav-up"]'));
    await waitForPane(k, (s) => s.path === home && s.names.includes('Projects'), 'up to home');

    // The breadcrumb leads to an ancestor.
    assert.ok(await onRow(k, 'Projects', 'dblclick'));
    await waitForPane(k, (s) => s.path === join(home, 'Projects') && s.names.includes('inner'), 'Projects again');
    assert.ok(await onRow(k, 'inner', 'dblclick'));
    await waitForPane(k, (s) => s.path === join(home, 'Projects', 'inner'), 'inner');
    assert.ok(await click(k, `[data-testid="breadcrumb"] [data-path="${join(home, 'Projects')}"]`));
    await waitForPane(k, (s) => s.path === join(home, 'Projects'), 'the breadcrumb to Projects');
    // The mouse's back and forward buttons (8 and 9 under X) over the listing, once per press.
    const win = xdo('search', '--onlyvisible', '--class', 'korvel').split('\n').filter(Boolean).pop();
    const [wx, wy] = /Position: (\d+),(\d+)/.exec(xdo('getwindowgeometry', win)).slice(1).map(Number);
    const spot = await k.exec(() => {
      const r = document.querySelector('[data-testid="file-list"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.bottom - 20) };
    });
    xdo('mousemove', '--sync', String(wx + spot.x), String(wy + spot.y));
    xdo('click', '8');
    await waitForPane(k, (s) => s.path === join(home, 'Projects', 'inner'), 'the mouse back button');
    await sleep(300);
    assert.equal((await paneState(k)).path, join(home, 'Projects', 'inner'), 'one press goes back once');
    xdo('click', '9');
    await waitForPane(k, (s) => s.path === join(home, 'Projects'), 'the mouse forward button');
    assert.ok(await click(k, '[data-testid="nav-up"]'));
    await waitForPane(k, (s) => s.path === home && s.names.includes('Projects'), 'up to home again');

    // Keys: a selected folder opens with Enter, Alt+Left goes back, Alt+Up goes up.
    focusWindow();
    assert.ok(await onRow(k, 'Projects', 'click'));
    await k.exec(() => document.querySelector('[data-testid="file-list"]').focus());
    xdo('key', '--clearmodifiers', 'Return');
    await waitForPane(k, (s) => s.path === join(home, 'Projects'), 'Enter into Projects');
    xdo('key', '--clearmodifiers', 'alt+Left');
    await waitForPane(k, (s) => s.path === home, 'Alt+Left back');
    xdo('key', '--clearmodifiers', 'alt+Right');
    await waitForPane(k, (s) => s.path === join(home, 'Projects'), 'Alt+Right forward');
    xdo('key', '--clearmodifiers', 'alt+Up');
    await waitForPane(k, (s) => s.path === home, 'Alt+Up');

    // A typed path: the breadcrumb's empty area turns into a field.
    assert.ok(await click(k, '[data-testid="breadcrumb-empty"]'));
    await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'path-input');
    xdo('type', '--delay', '20', '~/Projects/inner');
    xdo('key', 'Return');
    await waitForPane(k, (s) => s.path === join(home, 'Projects', 'inner'), 'the typed path');
    xdo('key', '--clearmodifiers', 'alt+Left');
    await waitForPane(k, (s) => s.path === home, 'back from the typed path');

    // Hidden files by the visibility rules: Ctrl+H shows dot files, the default pattern still hides .DS_Store.
    writeFileSync(join(home, '.DS_Store'), '');
    focusWindow();
    xdo('key', '--clearmodifiers', 'ctrl+h');
    s = await waitForPane(k, (s) => s.names.includes('.secret'), 'the dot file shown');
    assert.ok(!s.names.includes('.DS_Store'));
    xdo('key', '--clearmodifiers', 'ctrl+h');
    await waitForPane(k, (s) => !s.names.includes('.secret'), 'the dot file hidden again');

    // The folder picker: folders only; a chosen folder opens in the pane.
    xdo('key', '--clearmodifiers', 'ctrl+shift+g');
    const picker = await k.waitFor(() => {
      const p = document.querySelector('[data-testid="folder-picker"]');
      const rows = p ? [...p.querySelectorAll('[data-testid="file-row"]')].map((r) => r.getAttribute('data-path').split('/').pop()) : [];
      return rows.length ? rows : null;
    });
    assert.deepEqual(picker, ['Doomed', 'Linked', 'Projects']);
    await k.exec(() => {
      const row = [...document.querySelectorAll('[data-testid="folder-picker"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/Projects'));
      row.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    });
    await k.waitFor((p) => document.querySelector('[data-testid="folder-picker-chosen"]')?.textContent === p, { args: [join(home, 'Projects')] });
    await screenshot(k, 'folder-picker');
    await k.exec(() => [...document.querySelectorAll('[data-testid="folder-picker"] button')].find((b) => b.textContent.trim() === 'Select Folder').click());
    await waitForPane(k, (s) => s.path === join(home, 'Projects'), 'the picked folder');
    await k.waitFor(() => document.querySelector('[data-testid="folder-picker"]') === null);
    focusWindow();
    xdo('key', '--clearmodifiers', 'alt+Left');
    await waitForPane(k, (s) => s.path === home && s.names.includes('Projects'), 'back from the picked folder');

    // The context menu of a folder and of the empty area.
    assert.ok(await onRow(k, 'Projects', 'contextmenu'));
    const rowMenu = await k.waitFor(() => {
      const items = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.textContent.trim());
      return items.length ? items : null;
    });
    assert.ok(rowMenu.some((t) => t.startsWith('Open')), JSON.stringify(rowMenu));
    await screenshot(k, 'context-menu');
    xdo('key', 'Escape');
    await k.waitFor(() => document.querySelector('[role="menu"]') === null);

    // A folder reached through a link shows and refreshes like its target.
    assert.ok(await onRow(k, 'Linked', 'dblclick'));
    await waitForPane(k, (s) => s.path === join(home, 'Linked') && s.names.includes('first.txt'), 'the linked folder');
    writeFileSync(join(real, 'second.txt'), '2');
    await waitForPane(k, (s) => s.names.includes('second.txt'), 'the change in the link target', 5000);
    xdo('key', '--clearmodifiers', 'alt+Left');
    await waitForPane(k, (s) => s.path === home && s.names.includes('Doomed'), 'back from the link, with its rows');

    // A folder removed while it is open says why and offers the way back.
    assert.ok(await onRow(k, 'Doomed', 'dblclick'));
    await waitForPane(k, (s) => s.path === join(home, 'Doomed') && s.names.includes('x.txt'), 'Doomed');
    rmSync(join(home, 'Doomed'), { recursive: true });
    s = await waitForPane(k, (s) => s.error !== null && /does not exist/i.test(s.error), 'the removed folder message', 8000);
    assert.match(s.error, /Could not load this folder/);
    assert.match(s.error, /This folder is currently unavailable/);
    await screenshot(k, 'removed');
    assert.ok(await click(k, '[data-testid="folder-error-back"]'));
    s = await waitForPane(k, (s) => s.path === home && s.error === null && s.names.includes('Projects'), 'back from the removed folder');
    assert.ok(!s.names.includes('Doomed'));
  } finally {
    await k.stop();
  }
});

test('a folder without permission shows the reason and the way back', async () => {
  // The app without the capabilities that let root read any folder.
  const wrapperDir = join(tmpdir(), `korvel-e2e-nocap-${process.pid}`);
  mkdirSync(wrapperDir, { recursive: true });
  const wrapper = join(wrapperDir, 'korvel-nocap');
  writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search -- "${process.env.KORVEL_BIN}" "$@"\n`, { mode: 0o755 });
  const k = await startKorvel({ binary: wrapper });
  const locked = join(realpathSync(k.home), 'Locked');
  try {
    mkdirSync(locked);
    writeFileSync(join(locked, 'hidden.txt'), 'x');
    chmodSync(locked, 0o000);
    await waitForReady(k);
    await waitForPane(k, (s) => s.names.includes('Locked'), 'the home listing');
    assert.ok(await onRow(k, 'Locked', 'dblclick'));
    const s = await waitForPane(k, (s) => s.error !== null && /Permission denied/i.test(s.error), 'the permission message', 15000);
    assert.equal(s.path, locked);
    assert.deepEqual(s.names, []);
    await sleep(200);
    await screenshot(k, 'permission');
    assert.ok(await click(k, '[data-testid="folder-error-back"]'));
    await waitForPane(k, (s) => s.path === realpathSync(k.home) && s.names.includes('Locked'), 'back home');
  } finally {
    try {
      chmodSync(locked, 0o755);
    } catch {}
    await k.stop();
    rmSync(wrapperDir, { recursive: true, force: true });
  }
});
