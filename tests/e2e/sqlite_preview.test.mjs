// A SQLite file in the real window: selecting it previews its user tables in the File panel, the
// first table's rows in the grid, with the table selector and paging in the toolbar; the file is
// never written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';

test('a SQLite file previews its tables page by page', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const db = join(home, 'library.db');
    execFileSync('sqlite3', [db], {
      input:
        'CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, cover BLOB, note);' +
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) INSERT INTO books SELECT i, 'Book ' || i, zeroblob(16), NULL FROM n;" +
        "CREATE TABLE authors (name TEXT); INSERT INTO authors VALUES ('Ada');",
    });
    const before = readFileSync(db);

    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), home);
    await waitForPane(k, (s) => s.names.includes('library.db'), 'the home folder');
    await k.exec(() => {
      const row = document.querySelector('[data-testid="file-row"][data-path$="/library.db"]');
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    });

    const view = () =>
      k.exec(() => {
        const panel = document.querySelector('[data-file-panel]');
        const grid = panel?.querySelector('[data-testid="database-preview"] [role="table"]');
        const range = panel?.querySelector('[data-testid="database-range"]')?.textContent.trim();
        if (!grid || !range) return false;
        const cells = (r) => [...r.querySelectorAll('[role="cell"]')].map((c) => c.textContent.trim());
        return {
          heads: [...grid.querySelectorAll('[role="columnheader"]')].map((h) => h.textContent.trim()),
          first: cells(grid.querySelector('[role="rowgroup"] + [role="rowgroup"] [role="row"]') ?? grid),
          rows: grid.querySelectorAll('[role="rowgroup"] + [role="rowgroup"] [role="row"]').length,
          range,
          table: panel.querySelector('[data-testid="database-table-select"]')?.textContent.trim(),
          next: panel.querySelector('button[aria-label="Next page"]')?.disabled,
          prev: panel.querySelector('button[aria-label="Previous page"]')?.disabled,
        };
      });
    const waitView = (pred, what) =>
      until(what, async () => {
        const v = await view();
        return v && pred(v) ? v : false;
      }).catch(async (e) => {
        throw new Error(`${e.message} (${what}); the File panel shows: ${JSON.stringify(await view())} ${await k.exec(() => document.querySelector('[data-file-panel]')?.textContent.slice(0, 600))}`);
      });

    // The native order is by name: "authors" comes first.
    let v = await waitView((v) => v.table?.includes('authors') && v.rows === 1, 'the first table');
    assert.deepEqual(v.heads, ['name']);
    assert.deepEqual(v.first, ['Ada']);
    assert.equal(v.range, '1–1 of 1');

    // Choosing "books" in the selector shows its first page of 100.
    await k.exec(() => document.querySelector('[data-file-panel] [data-testid="database-table-select"]').click());
    await k.waitFor(() => {
      const opt = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.includes('books'));
      opt?.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      return !!opt;
    });
    v = await waitView((v) => v.range === '1–100 of 250', 'the first page of books');
    assert.deepEqual(v.heads, ['id', 'title', 'cover', 'note']);
    assert.deepEqual(v.first, ['1', 'Book 1', '[BLOB · 16 bytes]', 'NULL']);
    assert.equal(v.rows, 100);
    assert.equal(v.prev, true);

    for (const range of ['101–200 of 250', '201–250 of 250']) {
      // A click that came while the page before was still being put in place is made again, once the
      // range has stood unchanged for two seconds (never sooner: a second page turn would skip one).
      const from = v.range;
      for (let tries = 0; tries < 3 && v.range !== range; tries++) {
        await k.exec(() => document.querySelector('[data-file-panel] button[aria-label="Next page"]').click());
        for (let waited = 0; waited < 2000 && v.range === from; waited += 100) {
          await new Promise((r) => setTimeout(r, 100));
          v = (await view()) ?? v;
        }
      }
      v = await waitView((v) => v.range === range, range);
    }
    assert.equal(v.rows, 50);
    assert.equal(v.next, true, 'Next page is disabled on the last page');
    assert.deepEqual(v.first.slice(0, 2), ['201', 'Book 201']);
    await k.exec(() => document.querySelector('[data-file-panel] button[aria-label="Previous page"]').click());
    await waitView((v) => v.range === '101–200 of 250', 'back one page');

    assert.ok(readFileSync(db).equals(before), 'the database file is unchanged');
  } finally {
    await k.stop();
  }
});
