// The native frame of the main window as a user meets it, with real X keys and pointer: the window
// menu has a row of its own and gives the keyboard back to the page when it closes, its submenus open
// without GLib warnings, Ctrl+Shift+W closes the window as the menu says, the size survives restarts,
// the window has a name for task bars, the frame and the menu bar follow the dark theme, the menu bar
// opens and runs its rows with the pointer, and a file
// whose application cannot start says why.
//
// This file runs its own X display with a window manager, so that its windows keep the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { chooseFromWindowMenu, screenPixels, startPrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let xvfb;
let wm;

before(async () => {
  xvfb = await startPrivateX();
  delete process.env.XAUTHORITY;
  wm = spawn('openbox', ['--sm-disable'], { env: process.env, stdio: 'ignore' });
  await sleep(500);
});
after(() => {
  wm?.kill();
  xvfb?.kill();
});

/** A home tree, optionally with a config.toml, and a wrapper that keeps the app's standard error. */
function makeRoot(configToml) {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-frame-'));
  for (const d of ['home/.korvel', 'xdg-data', 'xdg-cache', 'xdg-config', 'bin']) mkdirSync(join(root, d), { recursive: true });
  if (configToml) writeFileSync(join(root, 'home/.korvel/config.toml'), configToml);
  const log = join(root, 'app.log');
  writeFileSync(log, '');
  const wrapper = join(root, 'bin', 'korvel');
  writeFileSync(wrapper, `#!/bin/sh\nexec "${process.env.KORVEL_BIN}" "$@" 2>>"${log}"\n`);
  chmodSync(wrapper, 0o755);
  return { root, log, wrapper };
}

async function start(r) {
  const k = await startKorvel({ root: r.root, binary: r.wrapper });
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 15000 });
  return k;
}

/** The main window's X id: the widest visible Korvel window. */
function mainWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', 'korvel').split('\n').filter(Boolean);
  const sized = ids.map((id) => ({ id, ...geometry(id) })).sort((a, b) => b.w - a.w);
  assert.ok(sized.length, 'no Korvel window');
  return sized[0];
}

function geometry(id) {
  const text = xdo('getwindowgeometry', id);
  const [, x, y] = /Position: (-?\d+),(-?\d+)/.exec(text);
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(text);
  return { x: Number(x), y: Number(y), w: Number(w), h: Number(h) };
}

/** Where the page's (0, 0) is on the screen: the pointer is moved and the page says where it saw it. */
async function pageOrigin(k, win) {
  await k.exec(() => {
    window.__e2eMoves = [];
    window.addEventListener('mousemove', (e) => window.__e2eMoves.push([e.clientX, e.clientY]), { capture: true });
  });
  const at = { x: win.x + 310, y: win.y + 305 };
  xdo('mousemove', String(at.x - 10), String(at.y - 5));
  await sleep(100);
  xdo('mousemove', String(at.x), String(at.y));
  await sleep(300);
  const [cx, cy] = await k.waitFor(() => window.__e2eMoves.at(-1), { timeout: 5000 });
  return { x: at.x - cx, y: at.y - cy };
}

async function clickAt(k, origin, selector) {
  const box = await k.exec((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  }, selector);
  xdo('mousemove', String(origin.x + box.x), String(origin.y + box.y));
  await sleep(100);
  xdo('click', '1');
}

const tabCount = (k) => k.exec(() => document.querySelectorAll('[data-center-root] [role="tab"]').length);

async function appEnded(k) {
  for (let i = 0; i < 100; i++) {
    try {
      await k.windowLabels();
    } catch {
      return true;
    }
    await sleep(100);
  }
  return false;
}

test('the menu bar has its own row, gives the keys back when it closes, and Ctrl+Shift+W closes the window', { timeout: 120000 }, async () => {
  const r = makeRoot();
  const k = await start(r);
  try {
    const win = mainWindow();
    xdo('windowfocus', '--sync', win.id);
    assert.equal(xdo('getwindowname', win.id), 'Korvel', 'task bars and window switchers show a name');

    // The page begins below the bar: a click on the left dock's second tab button (where "Edit" lay
    // over the page before) reaches the page.
    const origin = await pageOrigin(k, win);
    assert.ok(origin.y - win.y >= 20, `the page starts below the menu row (${JSON.stringify({ origin, win })})`);
    await k.exec(() => {
      window.__e2eDowns = [];
      window.addEventListener('mousedown', (e) => window.__e2eDowns.push(e.target.closest('button')?.getAttribute('aria-label') ?? e.target.tagName), { capture: true });
    });
    const secondTab = '[data-dock="left"] .kor-module-tabbar__tab:nth-of-type(2)';
    const label = await k.exec((s) => document.querySelector(s).getAttribute('aria-label'), secondTab);
    await clickAt(k, origin, secondTab);
    assert.deepEqual(await k.waitFor(() => window.__e2eDowns.length > 0 && window.__e2eDowns, { timeout: 5000 }), [label]);
    await k.waitFor((s) => document.querySelector(s)?.getAttribute('aria-pressed') === 'true', { args: [secondTab], timeout: 5000 });

    // Keys after the menu: F10 then Escape; F10, Down (File opens), Escape; a chosen item.
    const pressThenNewTab = async (keys) => {
      for (const key of keys) {
        xdo('key', key);
        await sleep(700);
      }
      const n = await tabCount(k);
      xdo('key', 'ctrl+t');
      await k.waitFor((n) => document.querySelectorAll('[data-center-root] [role="tab"]').length === n + 1, { args: [n], timeout: 8000 }).catch((e) => {
        throw new Error(`Ctrl+T after ${keys.join(' ')} did not reach the page: ${e.message}`);
      });
    };
    await pressThenNewTab(['F10', 'Escape']);
    // View's first row, "Left Dock", chosen from the keyboard: F10 opens "File", Left goes round to
    // "View".
    const dock = await k.exec(() => !!document.querySelector('[data-dock="left"]'));
    await chooseFromWindowMenu({ sideways: ['Left'] });
    await k
      .waitFor((want) => !!document.querySelector('[data-dock="left"]') === want, { args: [!dock], timeout: 8000 })
      .catch(() => {});
    assert.equal(await k.exec(() => !!document.querySelector('[data-dock="left"]')), !dock, 'the chosen row ran');
    await pressThenNewTab([]);
    // Opening the menus (each a submenu of the bar) left no GLib warning.
    assert.doesNotMatch(readFileSync(r.log, 'utf8'), /g_action_change_state|GLib-GIO-CRITICAL/);

    xdo('key', 'ctrl+shift+w');
    assert.ok(await appEnded(k), 'Ctrl+Shift+W closed the last window and the application ended');
  } finally {
    await k.stop();
    rmSync(r.root, { recursive: true, force: true });
  }
});

test('the menu bar works with the pointer: a title opens its menu and a clicked row runs, the page under it hears nothing', { timeout: 120000 }, async () => {
  const r = makeRoot();
  const k = await start(r);
  try {
    const home = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.currentPath);
    await k.waitFor((home) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === home, { args: [home], timeout: 15000 });
    const win = mainWindow();
    xdo('windowfocus', '--sync', win.id);
    const origin = await pageOrigin(k, win);
    const rowY = win.y + Math.round((origin.y - win.y) / 2);
    const popups = () => xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter((id) => id && id !== String(win.id));
    const until = async (ok, ms = 8000) => {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        const v = ok();
        if (v) return v;
        await sleep(100);
      }
      return null;
    };
    await k.exec(() => {
      window.__e2ePagePointer = [];
      for (const t of ['pointerdown', 'pointerup', 'click']) window.addEventListener(t, (e) => window.__e2ePagePointer.push([t, e.clientX, e.clientY]), { capture: true });
    });
    /** Clicks the first row of the open menu window, with a hover first as a hand makes it. */
    const clickFirstRow = async (menu) => {
      const g = geometry(menu);
      xdo('mousemove', '--sync', String(g.x + 40), String(g.y + 12));
      await sleep(150);
      xdo('mousemove', '--sync', String(g.x + 42), String(g.y + 22));
      await sleep(300);
      xdo('mousedown', '1');
      await sleep(60);
      xdo('mouseup', '1');
    };

    // "File" (the first title) opens on a click; its first row, New Folder, asks for the name.
    xdo('mousemove', '--sync', String(win.x + 20), String(rowY));
    await sleep(150);
    xdo('click', '1');
    const file = await until(() => popups()[0]);
    assert.ok(file, 'a click on "File" opens its menu');
    await clickFirstRow(file);
    await k.waitFor(() => document.activeElement?.getAttribute('placeholder') === 'Enter folder name', { timeout: 8000 }).catch((e) => {
      throw new Error(`the clicked "New Folder" row did not open its dialog: ${e.message}`);
    });
    assert.deepEqual(await k.exec(() => window.__e2ePagePointer), [], 'the page beneath the menu heard no pointer');
    assert.ok(await until(() => popups().length === 0), 'the menu closed');
    // The window manager gives the keys back to the window once the menu's window is gone: a hand types
    // when the field shows that it has them.
    await k.waitFor(() => document.hasFocus() && document.activeElement?.getAttribute('placeholder') === 'Enter folder name', { timeout: 8000 }).catch((e) => {
      throw new Error(`the window did not get the keys back after the menu closed: ${e.message}`);
    });
    xdo('type', '--delay', '30', 'Trip');
    await k.waitFor(() => document.activeElement?.value === 'Trip', { timeout: 8000 }).catch(async (e) => {
      throw new Error(`the name field holds ${JSON.stringify(await k.exec(() => document.activeElement?.value))}: ${e.message}`);
    });
    xdo('key', 'Return');
    await k.waitFor(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].some((r) => r.getAttribute('data-path').endsWith('/Trip')), { timeout: 8000 });

    // "View", reached by sliding along the bar from "File": its first row hides or shows the left dock.
    const dock = await k.exec(() => !!document.querySelector('[data-dock="left"]'));
    xdo('mousemove', '--sync', String(win.x + 20), String(rowY));
    await sleep(150);
    xdo('click', '1');
    const opened = [await until(() => popups()[0])];
    for (let x = win.x + 20; x < win.x + 400 && opened.length < 3; x += 6) {
      xdo('mousemove', '--sync', String(x), String(rowY));
      await sleep(60);
      const now = popups()[0];
      if (now && now !== opened.at(-1)) opened.push(now);
    }
    assert.equal(opened.length, 3, `sliding along the bar opens Edit, then View (${opened})`);
    const pointerBefore = (await k.exec(() => window.__e2ePagePointer.length));
    await clickFirstRow(opened[2]);
    await k.waitFor((want) => !!document.querySelector('[data-dock="left"]') === want, { args: [!dock], timeout: 8000 }).catch((e) => {
      throw new Error(`the clicked "Left Dock" row did not run: ${e.message}`);
    });
    assert.deepEqual((await k.exec(() => window.__e2ePagePointer)).slice(pointerBefore), [], 'the page beneath the menu heard no pointer');
  } finally {
    await k.stop();
    rmSync(r.root, { recursive: true, force: true });
  }
});

test('a resized window comes back at its size after two restarts', { timeout: 180000 }, async () => {
  const r = makeRoot();
  try {
    let k = await start(r);
    let win = mainWindow();
    xdo('windowsize', '--sync', win.id, '1400', '850');
    await sleep(500);
    assert.deepEqual([geometry(win.id).w, geometry(win.id).h], [1400, 850]);
    for (let run = 0; run < 2; run++) {
      xdo('windowfocus', '--sync', win.id);
      xdo('key', 'ctrl+shift+w');
      assert.ok(await appEnded(k));
      await k.stop({ keepRoot: true });
      k = await start(r);
      win = mainWindow();
      const g = geometry(win.id);
      assert.deepEqual([g.w, g.h], [1400, 850], `run ${run + 2}: ${JSON.stringify(g)}`);
    }
    await k.stop({ keepRoot: true });
  } finally {
    rmSync(r.root, { recursive: true, force: true });
  }
});

/** The colour of one screen pixel as [r, g, b]. */
const pixel = (x, y) => screenPixels([{ x, y }])[0];
const brightness = ([r, g, b]) => (r + g + b) / 3;

test('in the dark scheme the frame and the menu row are dark and the menu titles light', { timeout: 90000 }, async () => {
  const r = makeRoot('schema_version = 1\n[appearance]\ncolor_scheme = "dark"\n');
  const k = await start(r);
  try {
    await k.waitFor(() => document.documentElement.dataset.theme === 'kor.default-dark');
    assert.equal(await k.exec(() => matchMedia('(prefers-color-scheme: dark)').matches), true);
    await sleep(800);
    const win = mainWindow();
    const origin = await pageOrigin(k, win);
    const frame = pixel(win.x + 2, win.y + Math.round(win.h / 2));
    const row = pixel(win.x + win.w - 300, Math.round((win.y + origin.y) / 2));
    assert.ok(brightness(frame) < 60, `frame ${frame}`);
    assert.ok(brightness(row) < 60, `menu row ${row}`);
    // The titles "File Edit View" at the left of the row: their brightest pixel is light text.
    const crop = execFileSync('import', ['-window', 'root', '-crop', `120x${origin.y - win.y - 6}+${origin.x}+${win.y + 6}`, '-colorspace', 'Gray', '-format', '%[fx:maxima]', 'info:'], { env: process.env, encoding: 'utf8' });
    assert.ok(Number(crop) > 0.7, `the menu titles are light (brightest ${crop})`);
  } finally {
    await k.stop();
    rmSync(r.root, { recursive: true, force: true });
  }
});

test('the screen before the working interface takes the light scheme', { timeout: 90000 }, async () => {
  // A home folder that is a file: the start-up fails and its screen stays.
  const r = makeRoot();
  rmSync(join(r.root, 'home/.korvel'), { recursive: true });
  writeFileSync(join(r.root, 'home/.korvel'), 'not a folder');
  const k = await startKorvel({ root: r.root, binary: r.wrapper });
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="error"]') !== null, { timeout: 30000 });
    const colors = await k.exec(() => {
      const s = getComputedStyle(document.querySelector('[data-shell-state="error"]'));
      return { background: s.backgroundColor, scheme: getComputedStyle(document.documentElement).colorScheme };
    });
    assert.equal(colors.background, 'rgb(250, 250, 250)', JSON.stringify(colors));
  } finally {
    await k.stop();
    rmSync(r.root, { recursive: true, force: true });
  }
});

test('a file whose application cannot start, or that no application opens, says why', { timeout: 90000 }, async () => {
  // Text files open with the system's application here (Return opens a file as a double-click does,
  // and by default that shows a text file in a page tab).
  const r = makeRoot('[double_click_overrides]\ntxt = "system"\n');
  // The default application of text files, whose program cannot be executed (its interpreter is missing).
  const program = join(r.root, 'bin', 'broken-viewer');
  writeFileSync(program, '#!/nonexistent/interpreter\n');
  chmodSync(program, 0o755);
  mkdirSync(join(r.root, 'xdg-data', 'applications'), { recursive: true });
  writeFileSync(join(r.root, 'xdg-data', 'applications', 'broken-viewer.desktop'), `[Desktop Entry]\nType=Application\nName=Broken Viewer\nExec=${program} %f\nMimeType=text/plain;\n`);
  writeFileSync(join(r.root, 'xdg-config', 'mimeapps.list'), '[Default Applications]\ntext/plain=broken-viewer.desktop\n');
  writeFileSync(join(r.root, 'home', 'notes.txt'), 'hello\n');
  // Bytes of no known type: no application is registered for them.
  writeFileSync(join(r.root, 'home', 'data.bin'), Buffer.from([0, 1, 2, 3, 0xff, 0xfe, 0]));
  const k = await start(r);
  try {
    const win = mainWindow();
    xdo('windowfocus', '--sync', win.id);
    await k.waitFor(() => document.querySelectorAll('[data-testid="file-row"]').length >= 2, { timeout: 15000 });
    const origin = await pageOrigin(k, win);
    for (const [name, reason] of [
      ['notes.txt', /Broken Viewer could not start/],
      ['data.bin', /no application|default application/i],
    ]) {
      const row = `[data-testid="file-row"][data-path$="/${name}"]`;
      await clickAt(k, origin, row);
      await k.waitFor((s) => document.querySelector(s)?.getAttribute('aria-selected') === 'true', { args: [row], timeout: 5000 });
      xdo('key', 'Return');
      const toast = await k.waitFor(
        (name) => [...document.querySelectorAll('.kor-toast')].map((t) => t.textContent.trim()).find((t) => t.includes(`${name} could not be opened`)),
        { args: [name], timeout: 10000 },
      );
      assert.match(toast, reason, toast);
    }
  } finally {
    await k.stop();
    rmSync(r.root, { recursive: true, force: true });
  }
});
