// A plain folder becomes a Workspace Folder from the Details view on the real app: the header's Add
// property button and the Number entry of its menu are clicked through the X server (xdotool), the
// new property shows as a column, a value written through the pane's workspace manager shows there in
// the property's number format, and after a restart on the same home tree, once the column is shown
// again from Configure view (a Workspace Folder without saved views opens with the default columns),
// it shows the value again.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder as open, saveScreenshot, screenOrigin, clickAt } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'workspace-details', name);

await usePrivateX();


/**
 * What one row's cell shows in a column: its plain text (the tooltip) and its drawn text without the
 * white space between the parts of a number (sign, prefix, magnitude, suffix are separate elements).
 */
const cellText = (k, file, columnId) =>
  k.exec(
    (file, columnId) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith(`/${file}`));
      const cell = row?.querySelector(`[data-column="${columnId}"]`);
      if (!cell) return null;
      return { title: cell.querySelector('[data-cell-kind]')?.getAttribute('title') ?? '', drawn: cell.textContent.replace(/\s+/g, '') };
    },
    file,
    columnId,
  );

/** Waits until the cell shows `text`. */
async function waitForCell(k, file, columnId, text, what) {
  const end = Date.now() + 15000;
  let last;
  while (Date.now() < end) {
    last = await cellText(k, file, columnId);
    if (last && last.title === text && last.drawn === text.replace(/\s+/g, '')) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: the cell shows ${JSON.stringify(last)}; the header shows ${JSON.stringify(await headers(k))}`);
}

const headers = (k) =>
  k.exec(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].map((h) => ({ id: h.getAttribute('data-column'), label: h.textContent.trim() })));

test('a property added from the Details header makes the folder a Workspace Folder, and its column shows a written value after a restart', async () => {
  let k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Projects');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'budget.txt'), 'numbers\n');
  writeFileSync(join(folder, 'notes.md'), '# notes\n');
  let propertyId;
  try {
    await open(k, folder);
    assert.equal(await k.invoke('is_workspace_cmd', { path: folder }), false);
    const origin = await screenOrigin(k);

    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    await k.waitFor(() => document.querySelector('[role="menu"] [data-id="add-property-number"]') !== null, { timeout: 5000 });
    await screenshot(k, 'menu');
    await clickAt(k, origin, '[role="menu"] [data-id="add-property-number"]');

    // The folder is now a Workspace Folder with one Number property, shown as a column.
    const header = await k
      .waitFor(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].find((h) => h.textContent.trim() === 'Number')?.getAttribute('data-column') ?? null, { timeout: 15000 })
      .catch(async (e) => {
        throw new Error(`${e.message}; the header shows ${JSON.stringify(await headers(k))}`);
      });
    assert.match(header, /^prop_[0-9a-f-]{36}$/);
    propertyId = header.slice('prop_'.length);
    assert.equal(await k.invoke('is_workspace_cmd', { path: folder }), true);

    // A currency format on the property and a value written through the pane's manager (cell editors
    // are not in the window yet); the cell shows the formatted value.
    const written = await k.exec(
      async (file, id) => {
        const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
        const formatted = await ws.updateProperty(id, { config: { displayAs: 'number-currency-usd' } });
        const set = await ws.setPropertyValue(file, 'budget.txt', id, { valueNumber: 1234.5 });
        return { formatted, set };
      },
      join(folder, 'budget.txt'),
      propertyId,
    );
    assert.deepEqual(written, { formatted: true, set: true });
    await waitForCell(k, 'budget.txt', header, '$1234.5', 'the written value');
    assert.deepEqual(await cellText(k, 'notes.md', header), { title: '', drawn: '' });
    await screenshot(k, 'written');
  } finally {
    await k.stop({ keepRoot: true });
  }

  k = await startKorvel({ root: k.root });
  try {
    await open(k, folder);
    const column = `prop_${propertyId}`;
    // A Workspace Folder without saved views opens with the default columns, its properties hidden:
    // the user shows the column again from Configure view's property visibility page.
    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-explorer-configuration-trigger="view"]');
    await clickAt(k, origin, '[data-testid="explorer-configuration-panel"][aria-label="Configure view"] .kor-configure-view__nav');
    await clickAt(k, origin, '[data-testid="explorer-configuration-panel"] [aria-label="Show Number"]');
    await waitForCell(k, 'budget.txt', column, '$1234.5', 'the value after the restart');
    assert.ok((await headers(k)).some((h) => h.id === column && h.label === 'Number'));
    await screenshot(k, 'after-restart');
  } finally {
    await k.stop();
  }
});

test('a Formula property written in the formula editor from Add Property shows its evaluated cells', async () => {
  const k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Accounts');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'budget.txt'), 'numbers\n');
  try {
    await open(k, folder);
    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    await clickAt(k, origin, '[role="menu"] [data-id="add-property-number"]');
    const number = await k.waitFor(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].find((h) => h.textContent.trim() === 'Number')?.getAttribute('data-column') ?? null, { timeout: 15000 });
    const set = await k.exec(
      (file, id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.setPropertyValue(file, 'budget.txt', id, { valueNumber: 21 }),
      join(folder, 'budget.txt'),
      number.slice('prop_'.length),
    );
    assert.equal(set, true);

    // Add Property → Formula opens the editor; the name and then the formula are typed with real keys,
    // and the save key follows the formula's last key at once: what is stored is the text as typed.
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    await clickAt(k, origin, '[role="menu"] [data-id="add-property-formula"]');
    // The dialog puts the focus on its first control as it opens; the fields are clicked after that.
    await k.waitFor(() => !!document.activeElement?.closest('.kor-formula-editor'), { timeout: 15000 });
    await clickAt(k, origin, '.kor-formula-editor input[aria-label="Property name"]');
    await k.waitFor(() => document.activeElement?.matches('.kor-formula-editor input[aria-label="Property name"]') === true, { timeout: 5000 });
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '40', 'Double');
    await k.waitFor(() => document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value === 'Double', { timeout: 10000 });
    await clickAt(k, origin, '.kor-formula-editor__code .cm-content');
    await k.waitFor(() => !!document.activeElement?.closest('.kor-formula-editor__code'), { timeout: 5000 });
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '15', 'prop("Number") * 2');
    xdo('key', 'ctrl+s');
    await k.waitFor(() => !document.querySelector('.kor-formula-editor'), { timeout: 15000 }).catch(async (e) => {
      const state = await k.exec(() => ({
        name: document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value,
        formula: document.querySelector('.kor-formula-editor__code .cm-content')?.textContent,
        status: document.querySelector('.kor-formula-editor [role="status"]')?.textContent,
      }));
      throw new Error(`${e.message}; the dialog shows ${JSON.stringify(state)}`);
    });

    const formula = await k.waitFor(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].find((h) => h.textContent.trim() === 'Double')?.getAttribute('data-column') ?? null, { timeout: 15000 }).catch(async (e) => {
      throw new Error(`${e.message}; the header shows ${JSON.stringify(await headers(k))}`);
    });
    // A Formula cell draws its result (the result display has no tooltip of its own).
    const end = Date.now() + 15000;
    let shown = null;
    while (Date.now() < end && shown?.drawn !== '42') {
      shown = await cellText(k, 'budget.txt', formula);
      if (shown?.drawn !== '42') await sleep(100);
    }
    assert.equal(shown?.drawn, '42', `the evaluated Formula cell shows ${JSON.stringify(shown)}`);
    await screenshot(k, 'formula');
  } finally {
    await k.stop();
  }
});
