// Working on files in the real window: copy and paste of a folder with the keys, cut and paste from
// the context menu, move to Trash (found in the Trash with its info file), flatten from the command
// bar, a move by dragging with the pointer, and a file dragged in from another program.
//
// Everything runs on this file's own X server: keys and the pointer go through it with xdotool, so
// they take the user's road (X, GTK, the web view, the page). The other program is
// korvel-test-drag-source (built beside the executable): a GTK window that offers files as a drag
// source, as a file manager does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { pane, until, waitForPane } from './lib/page.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();


function korvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  // The largest one: a tooltip shown by the web view is a small window of the same class.
  const area = (id) => {
    const m = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', id));
    return m ? Number(m[1]) * Number(m[2]) : 0;
  };
  return ids.reduce((best, id) => (area(id) > area(best) ? id : best), ids[ids.length - 1]);
}

function windowOrigin(id) {
  const [x, y] = /Position: (-?\d+),(-?\d+)/.exec(xdo('getwindowgeometry', id)).slice(1).map(Number);
  return { x, y };
}

/**
 * Where the page's point (0, 0) lies in a window of `k`'s app, as a screen point: below the window's
 * menu bar row. The row is as tall in every window of the app, so it is measured once, in the window
 * the driver reads.
 */
const pageOffsets = new WeakMap();
async function pageAt(k, id) {
  if (!pageOffsets.has(k)) {
    const win = korvelWindow();
    const page = await pageOrigin(k, win);
    const o = windowOrigin(win);
    pageOffsets.set(k, { x: page.x - o.x, y: page.y - o.y });
  }
  const o = windowOrigin(id);
  const d = pageOffsets.get(k);
  return { x: o.x + d.x, y: o.y + d.y };
}

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(400);
  writeFileSync(join(shots, `clipdnd-${name}.png`), await k.screenshot());
}

async function waitForReady(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 10000 });
}


/** The shown pane's folder and row names. */

/** The page's own mouse event on a row. */
const onRow = (k, name, type) =>
  k.exec(
    (name, type) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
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

/** The centre of a row in screen coordinates. */
async function rowOnScreen(k, name) {
  const c = await k.exec((name) => {
    const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
    if (!row) return null;
    const r = row.getBoundingClientRect();
    return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };
  }, name);
  assert.ok(c, `no row ${name}`);
  const o = await pageAt(k, korvelWindow());
  return { x: o.x + c.x, y: o.y + c.y };
}

/** Clicks a context-menu row by its label. */
async function chooseMenu(k, label) {
  await k.waitFor(() => document.querySelector('[role="menu"] [role="menuitem"]') !== null);
  const ok = await k.exec((label) => {
    const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((i) => i.textContent.trim().startsWith(label));
    if (!item) return [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.textContent.trim());
    item.click();
    return true;
  }, label);
  assert.equal(ok, true, `no menu row ${label}: ${JSON.stringify(ok)}`);
}

/** The top dialog's text and a click on its button labelled `button`. */
async function answerDialog(k, button) {
  const text = await k.waitFor(() => document.querySelector('.kor-modal-layer--top')?.textContent.replace(/\s+/g, ' ').trim() || null);
  const ok = await k.exec((button) => {
    const b = [...document.querySelectorAll('.kor-modal-layer--top button')].find((x) => x.textContent.trim() === button);
    b?.click();
    return !!b;
  }, button);
  assert.ok(ok, `no button ${button} in: ${text}`);
  return text;
}

const toasts = (k) => k.exec(() => [...document.querySelectorAll('.kor-toast__message')].map((t) => t.textContent.trim()));

function focusKorvel() {
  xdo('windowfocus', '--sync', korvelWindow());
}

async function focusList(k) {
  focusKorvel();
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
}

test('copy, paste, cut, trash and flatten from the keys, the context menu and the command bar', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    mkdirSync(join(home, 'Src', 'sub'), { recursive: true });
    writeFileSync(join(home, 'Src', 'inner.txt'), 'inner');
    writeFileSync(join(home, 'Src', 'sub', 'deep.txt'), 'deep');
    mkdirSync(join(home, 'Dest'));
    writeFileSync(join(home, 'note.txt'), 'note');
    writeFileSync(join(home, 'trash-me.txt'), 'bye');
    await waitForReady(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('Src'), 'the home listing');

    // Ctrl+C on a folder, Ctrl+V in another folder: the whole tree is copied; a second paste makes
    // a numbered copy, since a copy stays on the clipboard.
    assert.ok(await onRow(k, 'Src', 'click'));
    await focusList(k);
    xdo('key', '--clearmodifiers', 'ctrl+c');
    await until('the copy toast', async () => (await toasts(k)).includes('Copied to clipboard'));
    assert.ok(await onRow(k, 'Dest', 'dblclick'));
    await waitForPane(k, (s) => s.path === join(home, 'Dest'), 'Dest');
    await focusList(k);
    xdo('key', '--clearmodifiers', 'ctrl+v');
    await waitForPane(k, (s) => s.names.includes('Src'), 'the pasted folder');
    assert.equal(readFileSync(join(home, 'Dest', 'Src', 'sub', 'deep.txt'), 'utf8'), 'deep');
    await until('the paste toast', async () => (await toasts(k)).includes('Pasted 1 item'));
    await screenshot(k, 'pasted');
    xdo('key', '--clearmodifiers', 'ctrl+v');
    await waitForPane(k, (s) => s.names.includes('Src (1)'), 'the numbered copy');
    xdo('key', '--clearmodifiers', 'alt+Left');
    await waitForPane(k, (s) => s.path === home, 'back home');

    // Cut from a row's context menu, Paste from a folder row's: the file moves, and the clipboard
    // is empty afterwards.
    assert.ok(await onRow(k, 'note.txt', 'contextmenu'));
    await chooseMenu(k, 'Cut');
    assert.ok(await onRow(k, 'Dest', 'contextmenu'));
    await chooseMenu(k, 'Paste');
    await waitForPane(k, (s) => !s.names.includes('note.txt'), 'the cut file gone');
    assert.ok(existsSync(join(home, 'Dest', 'note.txt')));
    assert.ok(await onRow(k, 'Dest', 'contextmenu'));
    const rows = await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.textContent.trim()));
    assert.ok(!rows.some((r) => r.startsWith('Paste')), JSON.stringify(rows));
    xdo('key', 'Escape');

    // Delete asks, then moves the file to the desktop's Trash with its info file.
    assert.ok(await onRow(k, 'trash-me.txt', 'click'));
    await focusList(k);
    xdo('key', '--clearmodifiers', 'Delete');
    const question = await answerDialog(k, 'Move to Trash');
    assert.match(question, /Move "trash-me\.txt" to the trash\?/);
    await waitForPane(k, (s) => !s.names.includes('trash-me.txt'), 'the trashed file gone');
    const trash = join(k.root, 'xdg-data', 'Trash');
    assert.equal(readFileSync(join(trash, 'files', 'trash-me.txt'), 'utf8'), 'bye');
    const info = readFileSync(join(trash, 'info', 'trash-me.txt.trashinfo'), 'utf8');
    assert.match(info, /^\[Trash Info\]\nPath=.*trash-me\.txt\nDeletionDate=\d{4}-\d\d-\d\dT/);

    // The command bar runs Flatten Directory on the selected folder (after its confirmation).
    await k.waitFor(() => document.querySelector('.kor-modal-layer') === null);
    assert.ok(await onRow(k, 'Src', 'click'));
    await focusList(k);
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '30', 'flatten directory');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'core.folder.flatten'));
    xdo('key', 'Return');
    const flatten = await answerDialog(k, 'Flatten');
    assert.match(flatten, /Are you sure you want to flatten "Src"\?/);
    await waitForPane(k, (s) => !s.names.includes('Src') && s.names.includes('inner.txt') && s.names.includes('sub'), 'the flattened folder');

    // Ctrl+Shift+N asks for a folder name; a taken one is refused in the dialog, which stays open.
    await k.waitFor(() => document.querySelector('.kor-modal-layer') === null);
    await focusList(k);
    xdo('key', '--clearmodifiers', 'ctrl+shift+n');
    await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'new-item-name');
    xdo('type', '--delay', '20', 'sub');
    xdo('key', 'Return');
    const refused = await k.waitFor(() => document.querySelector('[data-testid="new-item-error"]')?.textContent.trim() || null);
    assert.ok(refused.length > 0);
    xdo('key', 'BackSpace', 'BackSpace', 'BackSpace');
    xdo('type', '--delay', '20', 'Fresh');
    xdo('key', 'Return');
    await waitForPane(k, (s) => s.names.includes('Fresh'), 'the new folder');
    await k.waitFor(() => document.querySelector('[data-testid="new-item-modal"]') === null);
  } finally {
    await k.stop();
  }
});

test('"Open in…" lists the applications of a file, from the context menu and from the command bar', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    writeFileSync(join(home, 'note.txt'), 'hello');
    writeFileSync(join(home, 'blob.korvel-unknown'), Buffer.from([0, 1, 2, 3, 0, 255]));
    // Two applications registered for text, as an installed desktop entry and the system's index of them.
    const apps = join(k.root, 'xdg-data', 'applications');
    mkdirSync(apps, { recursive: true });
    const opened = join(k.root, 'opened');
    mkdirSync(opened);
    for (const [id, name] of [['korvel-test-reader', 'Test Reader'], ['korvel-test-writer', 'Test Writer']]) {
      const script = join(k.root, `${id}.sh`);
      writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > ${join(opened, id)}.part && mv ${join(opened, id)}.part ${join(opened, id)}\n`, { mode: 0o755 });
      writeFileSync(join(apps, `${id}.desktop`), `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %f\nMimeType=text/plain;\n`);
    }
    writeFileSync(join(apps, 'mimeinfo.cache'), '[MIME Cache]\ntext/plain=korvel-test-reader.desktop;korvel-test-writer.desktop;\n');
    await waitForReady(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('note.txt'), 'the home listing');

    // The context menu: "Open in…" right after "Open", one row per application.
    assert.ok(await onRow(k, 'note.txt', 'click'));
    assert.ok(await onRow(k, 'note.txt', 'contextmenu'));
    await k.waitFor(() => document.querySelector('[role="menu"] [role="menuitem"]') !== null);
    const rows = await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.textContent.trim()));
    const at = rows.findIndex((r) => r.startsWith('Open in…'));
    assert.ok(at > 0 && rows[at - 1].startsWith('Open'), `rows: ${JSON.stringify(rows)}`);
    await chooseMenu(k, 'Open in…');
    await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].some((i) => i.textContent.trim() === 'Test Writer'));
    await chooseMenu(k, 'Test Writer');
    await until('the application started on the file', async () => existsSync(join(opened, 'korvel-test-writer')));
    assert.equal(readFileSync(join(opened, 'korvel-test-writer'), 'utf8'), join(home, 'note.txt'));

    // The command bar: several applications, so the picker asks which.
    await k.waitFor(() => document.querySelector('[role="menu"]') === null);
    await focusList(k);
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '30', 'in another application');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'core.file.openWith'));
    xdo('key', 'Return');
    const picker = await k.waitFor(() => document.querySelector('[data-testid="open-with-modal"]')?.textContent.replace(/\s+/g, ' ').trim() || null);
    assert.match(picker, /Choose an application for note\.txt/);
    await answerDialog(k, 'Test Reader');
    await until('the chosen application started', async () => existsSync(join(opened, 'korvel-test-reader')));

    // A file no application claims: no "Open in…" row, and the command bar says so.
    await k.waitFor(() => document.querySelector('.kor-modal-layer') === null);
    assert.ok(await onRow(k, 'blob.korvel-unknown', 'click'));
    assert.ok(await onRow(k, 'blob.korvel-unknown', 'contextmenu'));
    await k.waitFor(() => document.querySelector('[role="menu"] [role="menuitem"]') !== null);
    const blobRows = await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.textContent.trim()));
    assert.ok(!blobRows.some((r) => r.startsWith('Open in…')), `rows: ${JSON.stringify(blobRows)}`);
    xdo('key', 'Escape');
    await k.waitFor(() => document.querySelector('[role="menu"]') === null);
    await focusList(k);
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '30', 'in another application');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'core.file.openWith'));
    xdo('key', 'Return');
    const none = await answerDialog(k, 'OK');
    assert.match(none, /No other applications are available for this file\./);
  } finally {
    await k.stop();
  }
});

test('a file dragged with the pointer onto a folder is moved there; Ctrl makes it a copy', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    mkdirSync(join(home, 'Box'));
    mkdirSync(join(home, 'Crate'));
    writeFileSync(join(home, 'a.txt'), 'a');
    writeFileSync(join(home, 'b.txt'), 'b');
    await waitForReady(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('a.txt'), 'the home listing');
    focusKorvel();

    const drag = async (from, to, { ctrl = false, shot } = {}) => {
      const a = await rowOnScreen(k, from);
      const b = await rowOnScreen(k, to);
      xdo('mousemove', '--sync', String(a.x), String(a.y));
      xdo('mousedown', '1');
      if (ctrl) xdo('keydown', 'ctrl');
      // A few steps, as a hand moves: the first ones cross the drag threshold.
      for (let i = 1; i <= 8; i++) {
        xdo('mousemove', '--sync', String(Math.round(a.x + ((b.x - a.x) * i) / 8)), String(Math.round(a.y + ((b.y - a.y) * i) / 8)));
        await sleep(40);
      }
      // On a loaded machine a motion event can arrive before the drag has started: keep the pointer
      // moving over the target, as a hand does, until the folder lights up.
      let nudge = 0;
      await until(`the drop highlight on ${to}`, async () => {
        // Asked again each time: the listing may still be settling after the previous drop.
        const at = await rowOnScreen(k, to);
        xdo('mousemove', '--sync', String(at.x + (nudge++ % 2)), String(at.y));
        return k.exec((to) => document.querySelector(`[data-testid="file-row"][data-path$="/${to}"]`)?.classList.contains('kor-file-drop-highlight'), to);
      }, 20000);
      const ghost = await k.exec(() => document.querySelector('[data-testid="file-drag-ghost"]')?.textContent.replace(/\s+/g, ' ').trim() ?? null);
      if (shot) await screenshot(k, shot);
      xdo('mouseup', '1');
      if (ctrl) xdo('keyup', 'ctrl');
      return ghost;
    };

    const ghost = await drag('a.txt', 'Box', { shot: 'dragging' });
    assert.equal(ghost, 'a.txt');
    await waitForPane(k, (s) => !s.names.includes('a.txt'), 'a.txt moved away');
    await k.waitFor(() => !document.querySelector('[data-testid="file-row"][data-path$="/a.txt"]') && !document.body.classList.contains('file-drag-active'));
    assert.equal(readFileSync(join(home, 'Box', 'a.txt'), 'utf8'), 'a');

    const copyGhost = await drag('b.txt', 'Crate', { ctrl: true });
    assert.equal(copyGhost, 'b.txt +');
    await until('the copy', async () => existsSync(join(home, 'Crate', 'b.txt')), 30000);
    assert.ok(existsSync(join(home, 'b.txt')), 'a copy leaves the source');
    assert.equal((await pane(k)).path, home, 'releasing over a folder does not open it');
  } finally {
    await k.stop();
  }
});

test('a file dropped from another program is copied into the pane\'s folder', async () => {
  const k = await startKorvel();
  let source;
  try {
    const home = realpathSync(k.home);
    const outside = join(k.root, 'outside');
    mkdirSync(outside);
    writeFileSync(join(outside, 'dropped.txt'), 'from elsewhere');
    writeFileSync(join(home, 'dropped.txt'), 'already here');
    await waitForReady(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('dropped.txt'), 'the home listing');

    const helper = join(dirname(process.env.KORVEL_BIN), 'korvel-test-drag-source');
    source = spawn(helper, [join(outside, 'dropped.txt')], { env: process.env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    source.stdout.on('data', (d) => (out += d));
    await until('the drag source window', async () => out.includes('ready'));
    const sourceWin = xdo('search', '--onlyvisible', '--name', 'drag-source-helper').split('\n').filter(Boolean).pop();
    xdo('windowmove', '--sync', sourceWin, '0', '0');
    // The Korvel window stays clear of it.
    const win = korvelWindow();
    xdo('windowmove', '--sync', win, '260', '40');
    await sleep(300);

    const list = await k.exec(() => {
      const r = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.bottom - 30) };
    });
    const o = await pageAt(k, win);
    const to = { x: o.x + list.x, y: o.y + list.y };
    xdo('mousemove', '--sync', '100', '100');
    xdo('mousedown', '1');
    for (let i = 1; i <= 12; i++) {
      xdo('mousemove', '--sync', String(Math.round(100 + ((to.x - 100) * i) / 12)), String(Math.round(100 + ((to.y - 100) * i) / 12)));
      await sleep(60);
    }
    // The window shows that it takes the drop.
    try {
      await k.waitFor(() => document.querySelector('.kor-main-window--drop') !== null, { timeout: 5000 });
    } catch (e) {
      execFileSync('import', ['-window', 'root', join(shots, 'clipdnd-outside-failed.png')], { env: process.env });
      throw new Error(`${e.message} (the drag source said: ${out.trim()})`);
    }
    await screenshot(k, 'outside-drag');
    xdo('mouseup', '1');
    await until('the drag end', async () => out.includes('drag-end'));
    // Outside files are copied with "rename" even when a name is taken.
    await waitForPane(k, (s) => s.names.includes('dropped (1).txt'), 'the dropped file');
    assert.equal(readFileSync(join(home, 'dropped (1).txt'), 'utf8'), 'from elsewhere');
    assert.equal(readFileSync(join(home, 'dropped.txt'), 'utf8'), 'already here');
    assert.ok(existsSync(join(outside, 'dropped.txt')), 'the source stays');
    assert.equal(await k.exec(() => document.querySelector('.kor-main-window--drop') !== null), false);
  } finally {
    source?.kill();
    await k.stop();
  }
});

test('a file dragged out of one window onto another is handed over through the system and copied there', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    mkdirSync(join(home, 'Box'));
    writeFileSync(join(home, 'carried.txt'), 'carried');
    await waitForReady(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('carried.txt'), 'the home listing');
    // The page's place under the menu row, measured while this window is the only one.
    await pageAt(k, korvelWindow());
    const other = await k.invoke('create_new_window_cmd');
    await until('the second window', async () => (await k.invoke('plugin:window|is_visible', { label: other })) === true);
    // Side by side, the same size: the second window's pane sits where the first one's does.
    const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
    assert.equal(ids.length, 2, 'two Korvel windows');
    ids.forEach((id, i) => {
      xdo('windowsize', '--sync', id, '940', '900');
      xdo('windowmove', '--sync', id, String(i * 960), '60');
    });
    await sleep(500);
    // The page this session drives is the window labelled "main".
    const mainX = (await k.invoke('plugin:window|outer_position', { label: 'main' })).x;
    const first = ids[mainX < 480 ? 0 : 1];
    const second = ids[mainX < 480 ? 1 : 0];
    await sleep(800);
    const spot = await k.exec(() => {
      const r = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.bottom - 40) };
    });
    const ra = await k.exec(() => {
      const row = document.querySelector('[data-testid="file-row"][data-path$="/carried.txt"]').getBoundingClientRect();
      return { x: Math.round(row.left + 40), y: Math.round(row.top + row.height / 2) };
    });
    const o1 = await pageAt(k, first);
    const a = { x: o1.x + ra.x, y: o1.y + ra.y };
    await k.recordEvents(['korvel://drag-result']);
    const o2 = await pageAt(k, second);
    const b = { x: o2.x + spot.x, y: o2.y + spot.y };
    xdo('mousemove', '--sync', String(a.x), String(a.y));
    xdo('mousedown', '1');
    for (let i = 1; i <= 16; i++) {
      xdo('mousemove', '--sync', String(Math.round(a.x + ((b.x - a.x) * i) / 16)), String(Math.round(a.y + ((b.y - a.y) * i) / 16)));
      await sleep(60);
    }
    // The system's drag picks its target from motion over it: on a loaded machine a few more small
    // moves there make sure the other window has seen the pointer before the button goes up.
    for (let i = 0; i < 8; i++) {
      xdo('mousemove', '--sync', String(b.x + (i % 2)), String(b.y));
      await sleep(150);
    }
    await screenshot(k, 'between-windows');
    xdo('mouseup', '1');
    await until('the copy in the other window\'s folder', async () => existsSync(join(home, 'carried (1).txt')));
    assert.equal(readFileSync(join(home, 'carried (1).txt'), 'utf8'), 'carried');
    assert.ok(existsSync(join(home, 'carried.txt')), 'the source stays');
    // The first window's drag has ended: the system reported the drop, and the drag is gone.
    assert.deepEqual((await k.recordedEvents()).map((e) => e.payload.result), ['Dropped']);
    await k.waitFor(() => !document.body.classList.contains('file-drag-active') && !document.querySelector('[data-testid="file-drag-ghost"]'));
  } finally {
    await k.stop();
  }
});
