// Bulk rename in the real window: 100 selected files, the dialog from the command bar and from the
// context menu, a pattern that would backtrack for ever stopped with its message, a template built
// with the Variables menu, the names on disk after Rename, and the one undo from the toast.
//
// Keys and typing go through this file's own X server with xdotool (the user's road); clicks on rows
// and buttons are the page's own events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { pane, until, waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();


function focusKorvel() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[ids.length - 1]);
}

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(300);
  writeFileSync(join(shots, `bulk-rename-${name}.png`), await k.screenshot());
}



/** The page's own mouse event on a row (scrolled into view first). */
const onRow = (k, name, type, init = {}) =>
  k.exec(
    (name, type, extra) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      const ev = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: type === 'contextmenu' ? 2 : 0, ...extra };
      if (type === 'dblclick') row.dispatchEvent(new MouseEvent('click', ev));
      row.dispatchEvent(new MouseEvent(type, ev));
      return true;
    },
    name,
    type,
    init,
  );

async function chooseMenu(k, label) {
  await k.waitFor(() => document.querySelector('[role="menu"] [role="menuitem"]') !== null);
  const ok = await k.exec((label) => {
    const rows = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')];
    const item = rows.find((i) => i.textContent.trim().startsWith(label));
    if (!item) return rows.map((i) => i.textContent.trim());
    item.click();
    return true;
  }, label);
  assert.equal(ok, true, `no menu row ${label}: ${JSON.stringify(ok)}`);
}

const dialog = (k) =>
  k.exec(() => {
    const d = document.querySelector('[data-testid="bulk-rename-modal"]');
    if (!d) return null;
    const rows = [...d.querySelectorAll('[data-testid="bulk-rename-preview"] [role="row"]')];
    return {
      error: d.querySelector('[data-testid="bulk-rename-error"]')?.textContent.trim() ?? null,
      summary: d.querySelector('[data-testid="bulk-rename-summary"]')?.textContent.replace(/\s+/g, ' ').trim() ?? '',
      confirm: d.querySelector('[data-testid="bulk-rename-confirm"]')?.textContent.replace(/\s+/g, ' ').trim() ?? '',
      canRename: !d.querySelector('[data-testid="bulk-rename-confirm"]')?.disabled,
      statuses: [...d.querySelectorAll('[data-status]')].map((e) => e.getAttribute('data-status')),
      proposed: [...d.querySelectorAll('[data-column="proposed"]')].map((e) => e.textContent.trim()),
      rows: rows.length,
    };
  });

/** Focuses a dialog field and types into it with the keyboard. */
async function typeInto(k, testid, text, { clear = false } = {}) {
  focusKorvel();
  await k.exec((id) => document.querySelector(`[data-testid="${id}"]`).focus(), testid);
  await k.waitFor((id) => document.activeElement === document.querySelector(`[data-testid="${id}"]`), { args: [testid] });
  if (clear) {
    xdo('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await k.waitFor((id) => document.querySelector(`[data-testid="${id}"]`).value === '', { args: [testid] });
  }
  if (text) {
    xdo('type', '--delay', '15', text);
    // The keys arrive after xdotool returns: wait for the last of them.
    await k.waitFor((id, text) => document.querySelector(`[data-testid="${id}"]`).value.endsWith(text), { args: [testid, text] });
  }
}

const toasts = (k) => k.exec(() => [...document.querySelectorAll('.kor-toast__message')].map((t) => t.textContent.trim()));

test('100 files: renamed with a template, checked on disk, and undone from the toast', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const folder = join(home, 'Shots');
    mkdirSync(folder);
    const long = 'a'.repeat(32);
    const original = [];
    for (let n = 1; n <= 100; n++) {
      const name = `${long} ${String(n).padStart(3, '0')}.jpg`;
      writeFileSync(join(folder, name), `content of ${n}`);
      original.push(name);
    }
    writeFileSync(join(home, 'keep.txt'), 'x');
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await waitForPane(k, (s) => s.path === home && s.names.includes('Shots'), 'the home listing');
    assert.ok(await onRow(k, 'Shots', 'dblclick'));
    await waitForPane(k, (s) => s.path === folder && s.names.length > 0, 'the Shots folder');

    // Select all 100: the first row, then shift and the last row.
    const first = (await pane(k)).names[0];
    assert.ok(await onRow(k, first, 'click'));
    // Shift+End extends the selection to the last row and brings it into view.
    focusKorvel();
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
    xdo('key', '--clearmodifiers', 'shift+End');
    await until('the whole range', async () =>
      (await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.selectedPaths.size)) === 100 && (await pane(k)).names.includes(`${long} 100.jpg`));
    assert.equal(await k.exec(() => document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"][aria-selected="true"]').length > 0), true);

    // The command bar offers the command for a multiple selection and opens the dialog; Cancel.
    focusKorvel();
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '20', 'bulk rename');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'core.file.bulkRename'));
    xdo('key', 'Return');
    let d = await until('the dialog from the command bar', () => dialog(k));
    assert.match(await k.exec(() => document.querySelector('[data-testid="bulk-rename-modal"]').textContent.replace(/\s+/g, ' ')), /Preview one transformation across 100 selected items\./);
    // Neither Escape nor the backdrop closes it; Cancel does.
    xdo('key', 'Escape');
    await sleep(300);
    assert.ok(await dialog(k));
    await k.exec(() => [...document.querySelectorAll('[data-testid="bulk-rename-modal"] button')].find((b) => b.textContent.trim() === 'Cancel').click());
    await k.waitFor(() => document.querySelector('[data-testid="bulk-rename-modal"]') === null);

    // From the context menu of a selected row.
    assert.ok(await onRow(k, `${long} 100.jpg`, 'contextmenu'));
    await chooseMenu(k, 'Bulk Rename…');
    d = await until('the dialog', async () => {
      const s = await dialog(k);
      return s && s.summary.includes('0 will be renamed') ? s : null;
    });
    assert.equal(d.confirm, 'Rename 0 of 100');
    assert.equal(d.canRename, false);

    // A pattern that backtracks exponentially on these names is stopped, and the window answers.
    await typeInto(k, 'bulk-rename-pattern', '(a+)+$');
    const stopped = await until('the stop message', async () => {
      const s = await dialog(k);
      return s?.error?.includes('took too long') ? s : null;
    });
    assert.equal(stopped.error, `The regular expression took too long on "${long} 001" and was stopped`);
    assert.equal(stopped.canRename, false);
    await screenshot(k, 'stopped');

    // The real pattern, and a template whose token comes from the Variables menu.
    await typeInto(k, 'bulk-rename-pattern', '^a+ (\\d+)$', { clear: true });
    await typeInto(k, 'bulk-rename-template', 'img-');
    await k.exec(() => [...document.querySelectorAll('[data-testid="bulk-rename-modal"] button')].find((b) => b.textContent.trim() === 'Variables').click());
    await chooseMenu(k, 'File');
    await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].some((i) => i.textContent.trim() === 'Index'));
    await chooseMenu(k, 'Index');
    await k.waitFor(() => document.querySelector('[data-testid="bulk-rename-template"]').value === 'img-{{file.index}}');
    // The closed menu hands focus back, and in the next frame the field takes it with the caret
    // after the token. Only then does the caret go before the closing braces: moved earlier, that
    // frame would put it back at the end. A frame asked for now comes after the one the field asked
    // for when the token went in.
    await k.waitFor(() => document.querySelector('[role="menu"]') === null);
    await k.exec(() => new Promise((r) => requestAnimationFrame(() => r())));
    await k.waitFor(() => {
      const el = document.querySelector('[data-testid="bulk-rename-template"]');
      return document.activeElement === el && el.selectionStart === el.value.length;
    });
    focusKorvel();
    await k.exec(() => {
      const el = document.querySelector('[data-testid="bulk-rename-template"]');
      el.setSelectionRange(el.value.length - 2, el.value.length - 2);
    });
    await k.waitFor(() => {
      const el = document.querySelector('[data-testid="bulk-rename-template"]');
      return document.activeElement === el && el.selectionStart === el.value.length - 2;
    });
    xdo('type', '--delay', '15', '|pad:3');
    try {
      await k.waitFor(() => document.querySelector('[data-testid="bulk-rename-template"]').value === 'img-{{file.index|pad:3}}');
    } catch (err) {
      const now = await k.exec(() => ({ value: document.querySelector('[data-testid="bulk-rename-template"]').value, focus: document.activeElement?.outerHTML.slice(0, 120) }));
      throw new Error(`${err.message}; the field holds ${JSON.stringify(now)}`);
    }
    d = await until('a preview with every row to rename', async () => {
      const s = await dialog(k);
      return s && s.canRename && s.confirm === 'Rename 100 of 100' ? s : null;
    });
    assert.equal(d.error, null);
    assert.equal(d.summary, '100 will be renamed; 0 unchanged or excluded.');
    assert.ok(d.statuses.length > 0 && d.statuses.every((s) => s === 'changed'), JSON.stringify(d.statuses));
    assert.equal(d.proposed[0], 'img-001.jpg');
    await screenshot(k, 'preview');

    await k.exec(() => document.querySelector('[data-testid="bulk-rename-confirm"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="bulk-rename-modal"]') === null, { timeout: 15000 });
    const expected = Array.from({ length: 100 }, (_, i) => `img-${String(i + 1).padStart(3, '0')}.jpg`);
    assert.deepEqual(readdirSync(folder).sort(), expected);
    // Every file kept its content: the numbering follows the pane's order, the content the original.
    const contents = new Set(expected.map((n) => readFileSync(join(folder, n), 'utf8')));
    assert.equal(contents.size, 100);
    await until('the rename toast', async () => (await toasts(k)).includes('Renamed 100 items'));
    await waitForPane(k, (s) => s.names.length > 0 && s.names.every((n) => n.startsWith('img-')), 'the renamed listing');
    // The selection follows the new names.
    assert.ok(await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-row"][aria-selected="true"]')?.getAttribute('data-path').split('/').pop().startsWith('img-')));
    await screenshot(k, 'renamed');

    // Undo once from the toast: the names come back, each with its own content.
    await k.exec(() => [...document.querySelectorAll('.kor-toast__action')].find((b) => b.textContent.trim() === 'Undo').click());
    await until('the undo toast', async () => (await toasts(k)).includes('Bulk Rename undone'));
    assert.deepEqual(readdirSync(folder).sort(), [...original].sort());
    for (const name of original) assert.equal(readFileSync(join(folder, name), 'utf8'), `content of ${Number(name.split(' ')[1].split('.')[0])}`);
    await waitForPane(k, (s) => s.names.length > 0 && s.names.every((n) => n.startsWith(long)), 'the listing back');
  } finally {
    await k.stop();
  }
});

test('Enter in a field applies the rename once it can run, and does nothing before', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const folder = join(home, 'Notes');
    mkdirSync(folder);
    for (const n of ['a', 'b', 'c']) writeFileSync(join(folder, `${n}.txt`), n);
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await waitForPane(k, (s) => s.path === home && s.names.includes('Notes'), 'the home listing');
    assert.ok(await onRow(k, 'Notes', 'dblclick'));
    await waitForPane(k, (s) => s.path === folder && s.names.length === 3, 'the Notes folder');
    assert.ok(await onRow(k, 'a.txt', 'click'));
    assert.ok(await onRow(k, 'c.txt', 'click', { shiftKey: true }));
    assert.ok(await onRow(k, 'c.txt', 'contextmenu'));
    await chooseMenu(k, 'Bulk Rename…');
    await until('the dialog', async () => (await dialog(k))?.summary.includes('0 will be renamed'));

    // Nothing to rename yet: Enter keeps the dialog and the files.
    await typeInto(k, 'bulk-rename-pattern', '^(\\w)$');
    xdo('key', 'Return');
    await sleep(500);
    assert.ok(await dialog(k));
    assert.deepEqual(readdirSync(folder).sort(), ['a.txt', 'b.txt', 'c.txt']);

    await typeInto(k, 'bulk-rename-template', 'note-{{file.stem}}').catch(async (e) => {
      throw new Error(`${e.message}; the fields hold ${JSON.stringify(await k.exec(() => [...document.querySelectorAll('[data-testid="bulk-rename-modal"] input')].map((i) => i.value)))}`);
    });
    await until('the rename can run', async () => {
      const s = await dialog(k);
      return s?.canRename && s.confirm === 'Rename 3 of 3';
    });
    xdo('key', 'Return');
    await k.waitFor(() => document.querySelector('[data-testid="bulk-rename-modal"]') === null, { timeout: 15000 });
    assert.deepEqual(readdirSync(folder).sort(), ['note-a.txt', 'note-b.txt', 'note-c.txt']);
  } finally {
    await k.stop();
  }
});
