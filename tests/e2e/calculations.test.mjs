// Column calculations and the folder preview on the real app: a folder whose stored layout shows the
// calculation row; "Sum" picked from the Size cell's menu shows the folder's total, and updates when a
// file is added; selecting a folder shows its statistics in the File panel, whose tab menu hides the
// preview header for that folder's files. Screenshots go to
// $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600);
  const file = join(shots, `calculations-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

/** Clicks the menu row with this id in the open menu (a submenu row opens its submenu). */
const clickMenu = (k, id) =>
  k.waitFor(
    (id) => {
      const row = document.querySelector(`[role="menu"] [data-id="${id}"]`);
      if (!row) return false;
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      return true;
    },
    { args: [id], timeout: 5000 },
  );

const cell = (k, column) =>
  k.exec((column) => {
    const c = document.querySelector(`[data-testid="calculation-cell"][data-column="${column}"]`);
    const value = c?.querySelector('[data-testid="calculation-value"]');
    return c ? { kind: c.getAttribute('data-kind'), state: c.getAttribute('data-state'), text: (value ?? c).textContent.trim() } : null;
  }, column);

async function waitForCell(k, column, pred, what) {
  const until = Date.now() + 10000;
  let c;
  while (Date.now() < until) {
    c = await cell(k, column);
    if (c && pred(c)) return c;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(c)}`);
}

test('a calculation picked in the Details footer, and the statistics of a selected folder', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const dir = join(home, 'Budget');
    mkdirSync(join(dir, 'receipts'), { recursive: true });
    writeFileSync(join(dir, 'a.txt'), 'x'.repeat(1024));
    writeFileSync(join(dir, 'b.csv'), 'x'.repeat(2048));
    writeFileSync(join(dir, 'receipts', 'r1.pdf'), 'x'.repeat(4096));
    writeFileSync(join(dir, 'receipts', 'r2.jpg'), 'x'.repeat(1024));
    writeFileSync(join(dir, 'receipts', '.hidden'), '');
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    // The folder's stored layout has the calculation row on (as the view's configuration leaves it).
    await k.invoke('set_directory_column_layout_cmd', { directoryPath: dir, columnConfigJson: JSON.stringify({ columns: ['name', 'type', 'modified', 'size'].map((id, order) => ({ id, order })), calculationRowVisible: true }) });

    await k.waitFor(() => document.querySelector('[data-testid="file-row"][data-path$="/Budget"]') !== null, { timeout: 10000 });
    await k.exec(() => {
      const row = document.querySelector('[data-testid="file-row"][data-path$="/Budget"]');
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    });
    await k.waitFor(() => document.querySelector('[data-testid="file-row"][data-path$="/b.csv"]') !== null, { timeout: 10000 });
    await k.waitFor(() => document.querySelector('[data-testid="calculation-row"]') !== null, { timeout: 10000 });
    assert.deepEqual(await cell(k, 'size'), { kind: 'none', state: 'idle', text: 'Calculate' });

    // Size → Number → Sum.
    await k.exec(() => document.querySelector('[data-testid="calculation-cell"][data-column="size"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
    const menu = await k.waitFor(() => {
      const rows = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')];
      return rows.length ? rows.map((r) => r.getAttribute('data-id')) : null;
    });
    assert.deepEqual(menu, ['calc-none', 'calc-count', 'calc-number']);
    await clickMenu(k, 'calc-number');
    await clickMenu(k, 'calc-sum');
    let c = await waitForCell(k, 'size', (c) => c.state === 'ready', 'the sum');
    assert.equal(c.text, '3 KB');

    // Name → Count → Count Folders.
    await k.exec(() => document.querySelector('[data-testid="calculation-cell"][data-column="name"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
    await clickMenu(k, 'calc-count');
    await clickMenu(k, 'calc-count-folders');
    c = await waitForCell(k, 'name', (c) => c.state === 'ready', 'the folder count');
    assert.equal(c.text, '1');

    // A new file updates the sum by itself.
    writeFileSync(join(dir, 'c.txt'), 'x'.repeat(1024));
    c = await waitForCell(k, 'size', (c) => c.text === '4 KB', 'the sum with the new file');
    await screenshot(k, 'footer');

    // The choice is the folder's: it is stored with its column layout.
    const stored = JSON.parse(await k.invoke('get_directory_column_layout_cmd', { directoryPath: dir }));
    assert.equal(stored.calculationRowVisible, true);
    assert.equal(stored.columns.find((x) => x.id === 'size').calculation, 'sum');

    // Selecting the folder "receipts" shows its statistics in the File panel.
    await k.exec(() => {
      const row = document.querySelector('[data-testid="file-row"][data-path$="/receipts"]');
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    });
    await k
      .waitFor(() => document.querySelector('[data-file-panel] [data-testid="folder-stats"][data-loading="false"]') !== null, { timeout: 10000 })
      .catch(async (e) => {
        throw new Error(`${e.message}; the File panel shows: ${await k.exec(() => document.querySelector('[data-file-panel]')?.outerHTML.slice(0, 1500) ?? '(no File panel)')}`);
      });
    const stats = await k.exec(() => {
      const panel = document.querySelector('[data-file-panel]');
      const text = (id) => panel.querySelector(`[data-testid="${id}"]`)?.textContent.trim();
      return {
        name: panel.querySelector('.kor-folder-preview__name')?.textContent.trim(),
        files: text('folder-stat-files'),
        folders: text('folder-stat-folders'),
        size: text('folder-stat-size'),
        categories: [...panel.querySelectorAll('[data-testid="folder-category"]')].map((li) => li.textContent.trim()),
      };
    });
    assert.deepEqual(stats, { name: 'receipts', files: '3', folders: '0', size: '5 KB', categories: ['Documents80.0%', 'Images20.0%', 'Other0.0%'] });
    await screenshot(k, 'folder-preview');

    // The File panel's tab menu hides the preview header for the files of this folder, stored per folder.
    const tabMenu = () =>
      k.exec(() => {
        const tab = document.querySelector('[data-dock="right"] .kor-module-tabbar__tab[aria-label="File"]');
        tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      });
    await tabMenu();
    const before = await k.waitFor(() => document.querySelector('[role="menu"] [data-id="file-hide-header"]')?.getAttribute('aria-checked'));
    assert.equal(before, 'false');
    await clickMenu(k, 'file-hide-header');
    const until = Date.now() + 5000;
    let shown;
    while (Date.now() < until && !(shown = await k.invoke('inspect_folder_presentation_cmd', { path: dir })).fileHeaderHidden) await sleep(100);
    assert.equal(shown.fileHeaderHidden, true);
    await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  } finally {
    await k.stop();
  }
});
