// The Workspace Folder's layout where a user meets it, on the real app with the real pointer and keys
// (xdotool): a wrapped URL column (property columns wrap by default; the header menu turns it off and
// on) shows the whole address, the row growing with it and shrinking again when the address is
// shortened, and a page tab's title is not cut while the tab bar has room for it.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, clickPoint, openFolder, saveScreenshot, screenOrigin, steadyCentre } from './lib/window.mjs';
import { startPrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (name) => saveScreenshot(k, 'workspace-layout', name);
const LONG = 'https://example.com/a/long/path/that/runs/over/several/lines/of/a/narrow/column/index.html';

let xvfb;
let k;
let origin;
let folder;
let url;

const pane = '[data-testid="explorer-pane"]';
const rowOf = (name) => `${pane} [data-testid="file-row"][data-path$="/${name}"]`;

/** The row's height and what its URL cell's text needs and is given. */
const urlRow = () =>
  k.exec(
    (row, column) => {
      const r = document.querySelector(row);
      const text = r?.querySelector(`[data-column="${column}"] [data-cell-kind="url"]`);
      const cell = text?.closest('.kor-details__cell');
      if (!r || !text || !cell) return null;
      const c = cell.getBoundingClientRect();
      const t = text.getBoundingClientRect();
      return { row: r.getBoundingClientRect().height, text: text.textContent, textBottom: t.bottom, cellBottom: c.bottom, lines: Math.round(t.height / parseFloat(getComputedStyle(text).lineHeight || '16')) };
    },
    rowOf('alpha.txt'),
    `prop_${url}`,
  );

before(async () => {
  xvfb = await startPrivateX();
  k = await startKorvel();
  folder = join(realpathSync(k.home), 'Links');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'alpha.txt'), 'a\n');
  writeFileSync(join(folder, 'plan.md'), '# Plan\n\nsome text\n');
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.invoke('init_workspace_cmd', { path: folder, name: 'Links' });
  await openFolder(k, folder);
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.propertyDefsKnown === true, { timeout: 15000 });
  url = await k.exec(async (file, value) => {
    const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
    const p = await ws.createProperty('Site', 'url');
    if (!p) throw new Error(ws.lastPropertyMutationError);
    if (!(await ws.setPropertyValue(file, 'alpha.txt', p.id, { valueText: value }))) throw new Error('the URL was not written');
    return p.id;
  }, join(folder, 'alpha.txt'), LONG);
  await k.waitFor((row, column) => !!document.querySelector(`${row} [data-column="${column}"] [data-cell-kind="url"]`)?.textContent, { args: [rowOf('alpha.txt'), `prop_${url}`], timeout: 15000 });
  origin = await screenOrigin(k);
});

after(async () => {
  await k?.stop();
  xvfb?.kill();
});

test('a wrapped URL column shows the whole address: the row grows with it and shrinks when it is shortened', async () => {
  const plain = await k.exec((row) => document.querySelector(row).getBoundingClientRect().height, rowOf('plan.md'));
  const whole = (minRow) =>
    k
      .waitFor(
        (row, column, minRow) => {
          const r = document.querySelector(row);
          const text = r?.querySelector(`[data-column="${column}"] [data-cell-kind="url"]`);
          if (!text) return null;
          const t = text.getBoundingClientRect();
          const c = text.closest('.kor-details__cell').getBoundingClientRect();
          return t.height > 30 && t.bottom <= c.bottom + 0.5 && r.getBoundingClientRect().height > minRow ? r.getBoundingClientRect().height : null;
        },
        { args: [rowOf('alpha.txt'), `prop_${url}`, minRow], timeout: 10000 },
      )
      .catch(async (e) => {
        await screenshot('wrapped');
        throw new Error(`${e.message}; the row shows ${JSON.stringify(await urlRow())}`);
      });
  const oneLine = (what) =>
    k
      .waitFor((row, other) => Math.abs(document.querySelector(row).getBoundingClientRect().height - other) < 0.5, { args: [rowOf('alpha.txt'), plain], timeout: 10000 })
      .catch(async (e) => {
        throw new Error(`${what}: ${e.message}; the row shows ${JSON.stringify(await urlRow())}`);
      });
  // A property column wraps by default: the address runs over several lines and the row holds them.
  await whole(plain);
  await screenshot('wrapped');

  // The header's menu (right button): Wrap column is on; off, the row is one line; on again, it grows.
  await clickAt(k, origin, `${pane} [data-testid="column-header"][data-column="prop_${url}"]`, '3');
  await k.waitFor(() => document.querySelector('[role="menu"] [data-id="wrap"]')?.getAttribute('aria-checked') === 'true', { timeout: 5000 });
  await clickAt(k, origin, '[role="menu"] [data-id="wrap"]');
  await oneLine('wrapping turned off');
  await clickAt(k, origin, '[role="menu"] [data-id="wrap"]');
  await whole(plain);
  xdo('key', 'Escape');
  await k.waitFor(() => !document.querySelector('[role="menu"]'), { timeout: 5000 });

  // A click on the cell edits it; with a short address the row is one line high again.
  await clickAt(k, origin, `${rowOf('alpha.txt')} [data-column="prop_${url}"] [data-details-cell]`);
  await k.waitFor(() => document.activeElement?.classList.contains('kor-details-text-field'), { timeout: 5000 });
  xdo('key', '--delay', '60', 'ctrl+a');
  xdo('type', '--delay', '40', 'https://a.io');
  xdo('key', 'Return');
  await k.waitFor((row, column) => document.querySelector(`${row} [data-column="${column}"] [data-cell-kind="url"]`)?.textContent === 'https://a.io', { args: [rowOf('alpha.txt'), `prop_${url}`], timeout: 10000 });
  await oneLine('a short address');
});

test("a page tab's title shows whole while the tab bar has room", async () => {
  const point = await steadyCentre(k, rowOf('plan.md'));
  xdo('mousemove', '--sync', String(origin.x + point.x), String(origin.y + point.y));
  await sleep(100);
  xdo('click', '--repeat', '2', '--delay', '80', '1');
  const tab = await k
    .waitFor(() => {
      const label = [...document.querySelectorAll('.kor-center-tab__label')].find((l) => l.textContent.trim() === 'plan.md');
      if (!label) return null;
      const bar = label.closest('.kor-center-tabbar').getBoundingClientRect();
      return { shown: label.clientWidth, needs: label.scrollWidth, barRoom: bar.width - label.closest('.kor-center-tabbar__tabs').getBoundingClientRect().width };
    }, { timeout: 15000 });
  await screenshot('page-tab');
  assert.ok(tab.barRoom > 200, `the bar has room: ${JSON.stringify(tab)}`);
  assert.ok(tab.needs <= tab.shown, `the title is whole: ${JSON.stringify(tab)}`);
});
