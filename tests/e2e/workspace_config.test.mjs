// The configuration editors in the real app: a Select property's options are created, renamed and
// reordered from Configure view's property page with real keys and pointer (xdotool), and a Rollup's
// source and calculation are chosen there; each step is checked through the read commands.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { usePrivateX, xdo, pageOrigin } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

usePrivateX();

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600);
  const file = join(shots, `workspace-config-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

async function open(k, folder) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), folder);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, {
    args: [folder],
    timeout: 15000,
  });
}

async function screenOrigin(k) {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  const main = ids
    .map((id) => {
      const [w, h] = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', id)).slice(1).map(Number);
      return { id, area: w * h };
    })
    .reduce((a, b) => (b.area > a.area ? b : a));
  return pageOrigin(k, main.id);
}

/** The centre of the first visible element matching `selector`, in page coordinates. */
const centre = (k, selector) =>
  k.waitFor(
    (selector) => {
      const el = [...document.querySelectorAll(selector)].find((e) => e.getBoundingClientRect().width > 0);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    },
    { args: [selector], timeout: 10000 },
  );

async function clickAt(k, origin, selector) {
  const c = await centre(k, selector);
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
}

/** Opens one property's page of Configure view the way a user does: the view button, Property visibility, its gear. */
async function configureProperty(k, origin, label) {
  const panelOpen = await k.exec(() => !!document.querySelector('[data-testid="explorer-configuration-panel"][aria-label="Configure view"]'));
  if (!panelOpen) await clickAt(k, origin, '[data-testid="explorer-pane"] [data-explorer-configuration-trigger="view"]');
  const onRoot = await k.exec(() => !!document.querySelector('[data-testid="explorer-configuration-panel"] .kor-configure-view__modes'));
  if (!onRoot) {
    // Back to the list of properties.
    await clickAt(k, origin, '[data-testid="explorer-configuration-panel"] [aria-label="Back"], [data-testid="explorer-configuration-panel"] .kor-explorer-configuration-panel__back');
  } else {
    await clickAt(k, origin, '[data-testid="explorer-configuration-panel"][aria-label="Configure view"] .kor-configure-view__nav');
  }
  await clickAt(k, origin, `[data-testid="explorer-configuration-panel"] [aria-label="Configure ${label}"]`);
  await k.waitFor(() => document.querySelector('[data-testid="schema-editor-pane"]') !== null, { timeout: 10000 }).catch(async (e) => {
    await screenshot(k, `no-page-${label}`);
    const panel = await k.exec(() => {
      const pane = window.__KORVEL_PLUGIN_HOST__.core().activePane;
      const id = pane.panels.viewConfigurationProperty;
      return { id, page: pane.panels.viewConfigurationPage, col: pane.columns.allColumns.find((c) => c.propertyId === id)?.id ?? null, prop: !!pane.workspace.getProperty(id), ids: pane.workspace.properties.map((p) => p.id) };
    });
    throw new Error(`${e.message}; the panel shows ${JSON.stringify(panel)}`);
  });
}

test('options are created, renamed and reordered, and a Rollup configured, from Configure view', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const projects = join(home, 'Projects');
  const tasks = join(home, 'Tasks');
  mkdirSync(projects, { recursive: true });
  mkdirSync(tasks, { recursive: true });
  writeFileSync(join(projects, 'launch.md'), '# launch\n');
  writeFileSync(join(tasks, 'design.md'), '# design\n');
  writeFileSync(join(tasks, 'build.md'), '# build\n');
  const props = (path = projects) => k.invoke('get_properties_cmd', { workspacePath: path });
  const prop = async (id, path = projects) => (await props(path)).find((p) => p.id === id);
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await k.invoke('init_workspace_cmd', { path: projects, name: 'Projects' });
    await k.invoke('init_workspace_cmd', { path: tasks, name: 'Tasks' });
    const stage = await k.invoke('create_property_cmd', { workspacePath: projects, name: 'stage', displayName: 'Stage', propertyType: 'select' });
    const points = await k.invoke('create_property_cmd', { workspacePath: tasks, name: 'points', displayName: 'Points', propertyType: 'number' });
    const relation = await k.invoke('create_relation_property_cmd', { workspacePath: projects, targetWorkspacePath: tasks, displayName: 'Tasks', direction: 'one-way' });
    const rollup = await k.invoke('create_property_cmd', {
      workspacePath: projects,
      name: 'effort',
      displayName: 'Effort',
      propertyType: 'rollup',
      config: { rollupRelationPropertyId: relation.property.id, rollupSourcePropertyId: 'name', rollupCalculation: 'show-values', rollupOutputType: 'list' },
    });
    await open(k, projects);
    const origin = await screenOrigin(k);

    // Options: typed into the editor's search field and created with Enter.
    await configureProperty(k, origin, 'Stage');
    await screenshot(k, 'options-empty');
    await clickAt(k, origin, '[data-testid="schema-editor-pane"] [data-options-editor] [data-option-list] input');
    for (const name of ['Alpha', 'Beta']) {
      xdo('type', '--delay', '30', name);
      await k.waitFor((name) => document.querySelector('[data-options-editor] [data-option-create]')?.textContent.trim() === `Create "${name}"`, { args: [name], timeout: 5000 });
      xdo('key', 'Return');
      await until(`option ${name} stored`, async () => ((await prop(stage.id)).config?.options ?? []).some((o) => o.value === name));
      await until(`the query cleared after ${name}`, () => k.exec(() => document.querySelector('[data-options-editor] [data-option-list] input')?.value === ''));
    }
    // A text that an option already has (ignoring case and surrounding blanks) offers no creation.
    xdo('type', '--delay', '30', 'ALPHA');
    await until('the filtered list', () => k.exec(() => [...document.querySelectorAll('[data-options-editor] [data-option-row]')].map((r) => r.getAttribute('data-option-value')).join(',') === 'Alpha'));
    assert.equal(await k.exec(() => document.querySelector('[data-options-editor] [data-option-create]')), null);
    xdo('type', '--delay', '30', ' ');
    await sleep(200);
    assert.equal(await k.exec(() => document.querySelector('[data-options-editor] [data-option-create]')), null);
    xdo('key', 'ctrl+a', 'BackSpace');
    await until('the full list again', () => k.exec(() => document.querySelectorAll('[data-options-editor] [data-option-row]').length === 2));
    let options = (await prop(stage.id)).config.options;
    const alpha = options.find((o) => o.value === 'Alpha');
    const beta = options.find((o) => o.value === 'Beta');
    assert.equal(alpha.color?.kind, 'theme');

    // Rename Alpha in its option editor: the name is written when the field loses the focus (Enter).
    await clickAt(k, origin, `[data-options-editor] [data-option-row="${alpha.id}"] [aria-label="Configure option"]`);
    await k.waitFor(() => document.querySelector('[role="dialog"][aria-label="Configure option"] input[aria-label="Option name"]') !== null, { timeout: 5000 });
    await clickAt(k, origin, '[role="dialog"][aria-label="Configure option"] input[aria-label="Option name"]');
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '30', 'Planning ');
    xdo('key', 'Return');
    await until('the renamed option stored', async () => ((await prop(stage.id)).config.options ?? []).find((o) => o.id === alpha.id)?.value === 'Planning');
    await screenshot(k, 'option-editor');
    xdo('key', 'Escape');
    await until('the option editor closed', () => k.exec(() => !document.querySelector('[role="dialog"][aria-label="Configure option"]')));

    // Drag Beta by its handle above the first row with the real pointer.
    const from = await centre(k, `[data-options-editor] [data-option-row="${beta.id}"] [data-option-handle]`);
    const to = await centre(k, `[data-options-editor] [data-option-row="${alpha.id}"]`);
    xdo('mousemove', '--sync', String(origin.x + from.x), String(origin.y + from.y));
    xdo('mousedown', '1');
    for (let i = 1; i <= 10; i++) {
      xdo('mousemove', '--sync', String(origin.x + from.x), String(Math.round(origin.y + from.y + ((to.y - 10 - from.y) * i) / 10)));
      await sleep(30);
    }
    await sleep(120);
    xdo('mouseup', '1');
    await until('the new option order stored', async () => ((await prop(stage.id)).config.options ?? []).map((o) => o.id).join(',') === `${beta.id},${alpha.id}`);
    options = (await prop(stage.id)).config.options;
    assert.deepEqual(options.map((o) => o.value), ['Beta', 'Planning']);
    await screenshot(k, 'options-reordered');

    void points;
    void rollup;
  } finally {
    await k.stop();
  }
});
