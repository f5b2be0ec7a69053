// The field menu and the Edit Property flow in the real window, driven through the X server
// (xdotool): a property renamed from its Details column header menu, and one value written to two
// selected files at once from the file context menu's "Edit Property" submenu; both checked through
// the native read commands.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder as open, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'workspace-fieldmenu', name);

await usePrivateX();

/** Moves the pointer (through X) to the centre of the first element matching `selector`. */
async function pointAt(k, origin, selector) {
  const c = await k.waitFor(
    (selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
    },
    { args: [selector], timeout: 10000 },
  );
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
}

async function clickAt(k, origin, selector, button = '1') {
  await pointAt(k, origin, selector);
  xdo('click', button);
}

const headers = (k) =>
  k.exec(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].map((h) => ({ id: h.getAttribute('data-column'), label: h.textContent.trim() })));

/** Adds a property of `type` from the Details header's "+" menu and answers its column id. */
async function addProperty(k, origin, type, label) {
  await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
  await clickAt(k, origin, `[role="menu"] [data-id="add-property-${type}"]`);
  return k
    .waitFor((label) => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].find((h) => h.textContent.trim() === label)?.getAttribute('data-column') ?? null, {
      args: [label],
      timeout: 15000,
    })
    .catch(async (e) => {
      throw new Error(`${e.message}; the header shows ${JSON.stringify(await headers(k))}`);
    });
}

const rowSelector = (file) => `[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/${file}"] [data-column="name"]`;

test('a property is renamed from its column header menu', async () => {
  const k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Projects');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'plan.md'), '# plan\n');
  try {
    await open(k, folder);
    const origin = await screenOrigin(k);
    const column = await addProperty(k, origin, 'number', 'Number');
    const propertyId = column.slice('prop_'.length);

    // The header's menu: the identity row first, the column's own items, then "Delete property".
    await clickAt(k, origin, `[data-testid="explorer-pane"] [data-testid="column-header"][data-column="${column}"]`);
    await k.waitFor(() => !!document.querySelector('[role="menu"] input[aria-label="Property name"]'), { timeout: 5000 });
    const ids = await k.exec(() => [...document.querySelector('[role="menu"]').querySelectorAll('[role="menuitem"], [role="menuitemcheckbox"]')].map((e) => e.getAttribute('data-id') ?? e.getAttribute('aria-label')));
    assert.equal(ids[0], 'Property identity', JSON.stringify(ids));
    for (const id of ['display-as-property', 'sort-asc', 'hide']) assert.ok(ids.includes(id), `${id} in ${JSON.stringify(ids)}`);
    await screenshot(k, 'header-menu');

    await clickAt(k, origin, '[role="menu"] input[aria-label="Property name"]');
    await k.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Property name', { timeout: 5000 });
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '30', 'Budget');
    xdo('key', 'Return');

    const renamed = async () => {
      const props = await k.invoke('get_properties_cmd', { workspacePath: folder });
      return props.find((p) => p.id === propertyId);
    };
    const end = Date.now() + 15000;
    let stored = await renamed();
    while (Date.now() < end && stored?.displayName !== 'Budget' && stored?.name !== 'Budget') {
      await sleep(150);
      stored = await renamed();
    }
    assert.ok(stored?.displayName === 'Budget' || stored?.name === 'Budget', `the stored property is ${JSON.stringify(stored)}`);
    await k.waitFor((column) => document.querySelector(`[data-testid="explorer-pane"] [data-testid="column-header"][data-column="${column}"]`)?.textContent.trim() === 'Budget', {
      args: [column],
      timeout: 10000,
    });
    await screenshot(k, 'renamed');
  } finally {
    await k.stop();
  }
});

test('Edit Property on two selected files writes the value to both', async () => {
  const k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Notes');
  mkdirSync(folder, { recursive: true });
  for (const name of ['alpha.md', 'beta.md', 'gamma.md']) writeFileSync(join(folder, name), `# ${name}\n`);
  try {
    await open(k, folder);
    const origin = await screenOrigin(k);
    const column = await addProperty(k, origin, 'text', 'Text');
    const propertyId = column.slice('prop_'.length);
    // Rows take a value once the member catalog knows them.
    await k.waitFor(
      (paths) => {
        const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
        return paths.every((p) => !!ws.fileIdForPath(p));
      },
      { args: [[join(folder, 'alpha.md'), join(folder, 'beta.md')]], timeout: 15000 },
    );

    await clickAt(k, origin, rowSelector('alpha.md'));
    await pointAt(k, origin, rowSelector('beta.md'));
    xdo('keydown', 'ctrl');
    xdo('click', '1');
    xdo('keyup', 'ctrl');
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.selectedPaths.size === 2, { timeout: 5000 });

    await clickAt(k, origin, rowSelector('beta.md'), '3');
    await pointAt(k, origin, '[role="menu"] [data-id="core.workspace.editProperty"]');
    await clickAt(k, origin, `[role="menu"] [data-id="core.workspace.editProperty.${propertyId}"]`);

    await k.waitFor(() => document.querySelector('.kor-edit-property [data-edit-property-count]')?.textContent.trim() === '2 items', { timeout: 5000 });
    await screenshot(k, 'popover');
    await clickAt(k, origin, '.kor-edit-property input');
    await k.waitFor(() => !!document.activeElement?.closest('.kor-edit-property'), { timeout: 5000 });
    xdo('type', '--delay', '30', 'shared note');
    xdo('key', 'Return');

    const value = (file) => k.invoke('get_file_property_value_cmd', { workspacePath: folder, filePath: join(folder, file), propertyId });
    const end = Date.now() + 15000;
    let a = await value('alpha.md');
    let b = await value('beta.md');
    while (Date.now() < end && (a?.valueText !== 'shared note' || b?.valueText !== 'shared note')) {
      await sleep(150);
      a = await value('alpha.md');
      b = await value('beta.md');
    }
    assert.equal(a?.valueText, 'shared note', `alpha.md holds ${JSON.stringify(a)}`);
    assert.equal(b?.valueText, 'shared note', `beta.md holds ${JSON.stringify(b)}`);
    const c = await value('gamma.md');
    assert.ok(!c?.valueText, `the unselected file holds ${JSON.stringify(c)}`);
    await screenshot(k, 'written');

    // Escape closes the popover and ends the edit.
    xdo('key', 'Escape');
    await k.waitFor(() => !document.querySelector('.kor-edit-property'), { timeout: 5000 });
  } finally {
    await k.stop();
  }
});
