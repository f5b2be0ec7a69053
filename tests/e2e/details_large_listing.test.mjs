// A folder of 6,000 entries in the Details view of the real app: its first rows, and the whole list the
// keys walk (End, Home, Select All through X with xdotool), come in the order of the pane's sort.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { pane, until, waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

function focusKorvel() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[ids.length - 1]);
}

/** The rendered rows of the shown pane, top to bottom, and the selected names. */
const rows = (k) =>
  k.exec(() => {
    const list = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')]
      .filter((r) => r.getClientRects().length > 0)
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
    return list.map((r) => r.getAttribute('data-path').split('/').pop());
  });
const selected = (k) => k.exec(() => [...window.__KORVEL_PLUGIN_HOST__.core().activePane.selectedPaths].map((p) => p.split('/').pop()).sort());

test('a 6,000-entry folder shows its first rows in order, and End, Home and Select All see the whole sorted list', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const dir = join(home, 'many');
    mkdirSync(dir);
    // Written in a shuffled order; the sort puts the folders first, then the files by name.
    const folders = Array.from({ length: 20 }, (_, i) => `folder-${String(i).padStart(3, '0')}`);
    const files = Array.from({ length: 6000 }, (_, i) => `item-${String(i).padStart(5, '0')}.txt`);
    const expected = [...folders, ...files];
    const order = expected.map((_, i) => (i * 3803) % expected.length);
    for (const i of order) {
      if (i < folders.length) mkdirSync(join(dir, expected[i]));
      else writeFileSync(join(dir, expected[i]), 'x');
    }
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await waitForPane(k, (s) => s.path === home && s.names.includes('many'), 'the home listing');
    await k.exec(() => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/many'));
      const r = row.getBoundingClientRect();
      const ev = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 };
      row.dispatchEvent(new MouseEvent('click', ev));
      row.dispatchEvent(new MouseEvent('dblclick', ev));
    });
    await waitForPane(k, (s) => s.path === dir && s.names.length > 0, 'the big listing');
    const first = (await rows(k)).filter((n) => n !== '..');
    assert.ok(first.length > 10, `rows shown: ${first.length}`);
    assert.deepEqual(first, expected.slice(0, first.length), 'the first rows');

    focusKorvel();
    await k.exec(() => {
      const list = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]');
      list.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      list.focus();
    });
    xdo('key', 'End');
    await until('End selects the last entry', async () => (await selected(k)).join() === 'item-05999.txt');
    const last = await until('the last rows drawn', async () => {
      const shown = await rows(k);
      return shown.at(-1) === 'item-05999.txt' ? shown : null;
    });
    assert.deepEqual(last, expected.slice(expected.length - last.length), 'the last rows');
    xdo('key', 'Home');
    const top = await until('Home selects the first entry', async () => ((await selected(k))[0] === '..' || (await selected(k))[0] === 'folder-000' ? await selected(k) : null));
    assert.equal(top.length, 1);
    xdo('key', 'ctrl+a');
    const all = await until('Select All', async () => ((await selected(k)).length >= expected.length ? await selected(k) : null));
    assert.deepEqual(all.filter((n) => n !== '..'), [...expected].sort());
    const listed = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.sortedFiles.map((f) => f.name).filter((n) => n !== '..'));
    assert.deepEqual(listed, expected);
    assert.equal((await pane(k)).path, dir);
  } finally {
    await k.stop();
  }
});
