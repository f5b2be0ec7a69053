// The configuration editors in the real app: a Select property's options are created, renamed and
// reordered from Configure view's property page with real keys and pointer (xdotool), and a Rollup's
// source and calculation are chosen there; each step is checked through the read commands.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder as open, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { until } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'workspace-config', name);

await usePrivateX();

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
  const panel = '[data-testid="explorer-configuration-panel"][aria-label="Configure view"]';
  if (!(await k.exec((sel) => !!document.querySelector(sel), panel))) await clickAt(k, origin, '[data-testid="explorer-pane"] [data-explorer-configuration-trigger="view"]');
  const page = await k.waitFor(
    (sel) => {
      const p = document.querySelector(sel);
      if (!p) return null;
      if (p.querySelector('.kor-configure-view__modes')) return 'root';
      if (p.querySelector('[data-testid="schema-editor-pane"]')) return 'property';
      return p.querySelector('.kor-configure-view__section') ? 'properties' : null;
    },
    { args: [panel], timeout: 10000 },
  );
  if (page === 'root') await clickAt(k, origin, `${panel} .kor-configure-view__nav`);
  if (page === 'property') await clickAt(k, origin, `${panel} [aria-label="Back"]`);
  await clickAt(k, origin, `${panel} [aria-label="Configure ${label}"]`);
  await k.waitFor((label) => document.querySelector('[data-testid="schema-editor-pane"] [data-testid="schema-editor-name"]')?.value === label, { args: [label], timeout: 10000 }).catch(async (e) => {
    await screenshot(k, `no-page-${label}`);
    throw e;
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
    await until('the typed query', () => k.exec(() => document.querySelector('[data-options-editor] [data-option-list] input')?.value === 'ALPHA'));
    await until('the filtered list', () => k.exec(() => [...document.querySelectorAll('[data-options-editor] [data-option-row]')].map((r) => r.getAttribute('data-option-value')).join(',') === 'Alpha'));
    assert.equal(await k.exec(() => document.querySelector('[data-options-editor] [data-option-create]')), null);
    xdo('type', '--delay', '30', ' ');
    await until('the typed blank', () => k.exec(() => document.querySelector('[data-options-editor] [data-option-list] input')?.value === 'ALPHA '));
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
    // The editor takes the focus on its next frame; the click comes after that.
    await k.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Option name', { timeout: 5000 });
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

    // A Rollup over the Tasks Relation: launch.md links both tasks, whose Points are 3 and 4.
    for (const [file, n] of [['design.md', 3], ['build.md', 4]]) {
      await k.invoke('set_file_property_value_cmd', { workspacePath: tasks, filePath: join(tasks, file), filename: file, propertyId: points.id, value: { valueNumber: n } });
    }
    const taskFiles = await k.invoke('get_workspace_files_cmd', { path: tasks });
    assert.equal(taskFiles.length, 2);
    const targets = taskFiles.map((f) => ({ workspacePath: tasks, fileId: f.id, filePath: join(tasks, f.filename), filename: f.filename }));
    await k.invoke('set_file_relations_cmd', { workspacePath: projects, filePath: join(projects, 'launch.md'), filename: 'launch.md', propertyId: relation.property.id, targets });

    await configureProperty(k, origin, 'Effort');
    await k.waitFor((id) => document.querySelector(`[data-rollup-config="${id}"] [data-rollup-source]`)?.disabled === false, { args: [rollup.id], timeout: 10000 });
    const choose = async (trigger, value) => {
      await clickAt(k, origin, `[data-rollup-config="${rollup.id}"] [${trigger}]`);
      await clickAt(k, origin, `.kor-select-layer [role="option"][data-value="${value}"]`);
    };
    await clickAt(k, origin, `[data-rollup-config="${rollup.id}"] [data-rollup-source]`);
    const sources = await k.exec(() => [...document.querySelectorAll('.kor-select-layer [role="option"]')].map((o) => o.textContent.trim()));
    assert.deepEqual(sources, ['Name', 'Points']);
    await clickAt(k, origin, `.kor-select-layer [role="option"][data-value="${points.id}"]`);
    await until('the source stored', async () => (await prop(rollup.id)).config?.rollupSourcePropertyId === points.id);
    await choose('data-rollup-calculation', 'sum');
    await until('the calculation stored', async () => (await prop(rollup.id)).config?.rollupCalculation === 'sum');
    const config = (await prop(rollup.id)).config;
    assert.equal(config.rollupRelationPropertyId, relation.property.id);
    assert.equal(config.rollupOutputType, 'number');
    const launch = (await k.invoke('get_workspace_files_cmd', { path: projects })).find((f) => f.filename === 'launch.md');
    const workspaceId = await k.invoke('get_workspace_id_cmd', { path: projects });
    const cells = await k.invoke('get_workspace_cells_cmd', { request: { workspaceId, cells: [{ fileId: launch.id, propertyId: rollup.id }], demand: 'presentation', requestRevision: 1 } });
    assert.deepEqual(cells.cells[0].value, { valueNumber: 7 });

    // A number Rollup gets the number display format below its editor: US Dollar from the presets.
    await clickAt(k, origin, `[data-number-display-as="${rollup.id}"] button`);
    await clickAt(k, origin, '[role="menu"] [data-id="display-as-currencies"]');
    await clickAt(k, origin, '[role="menu"] [data-id="display-as-number-currency-usd"]');
    await until('the format stored', async () => (await prop(rollup.id)).config?.displayAs === 'number-currency-usd');
    await screenshot(k, 'rollup');

    // The Relation made two-way: the paired property's name is asked with this folder's name filled in.
    await configureProperty(k, origin, 'Tasks');
    assert.equal(await k.exec(() => document.querySelector('[data-relation-footer]')?.textContent), 'Links to Tasks. The target Workspace Folder cannot be changed after creation.');
    await clickAt(k, origin, '[data-relation-config] [data-relation-config-direction]');
    await clickAt(k, origin, '.kor-select-layer [role="option"][data-value="two-way"]');
    await k.waitFor(() => document.querySelector('[data-relation-counterpart-name]')?.value === 'Projects', { timeout: 10000 });
    await screenshot(k, 'two-way');
    await clickAt(k, origin, '[data-modal-id] .standard-modal__buttons button:last-child');
    await until('the paired property in Tasks', async () => (await prop(relation.property.id)).config?.relationDirection === 'two-way');
    const pairedId = (await prop(relation.property.id)).config.relationCounterpartPropertyId;
    const paired = await prop(pairedId, tasks);
    assert.equal(paired.displayName, 'Projects');
    await k.waitFor(() => document.querySelector('[data-relation-paired]')?.textContent === 'Projects', { timeout: 10000 });

    // Back to one-way, keeping this side: the paired property goes.
    await clickAt(k, origin, '[data-relation-config] [data-relation-config-direction]');
    await clickAt(k, origin, '.kor-select-layer [role="option"][data-value="one-way"]');
    await k.waitFor(() => document.querySelector('[data-relation-keep]') !== null, { timeout: 10000 });
    await clickAt(k, origin, '[data-modal-id] .standard-modal__buttons button:last-child');
    await until('the paired property removed', async () => !(await prop(pairedId, tasks)) && (await prop(relation.property.id)).config?.relationDirection !== 'two-way');

    // A new Rollup from the Details header's Add Property: the Configure Rollup modal names it.
    await clickAt(k, origin, '[data-testid="explorer-configuration-panel"] [aria-label="Close Configure view"]');
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    await clickAt(k, origin, '[role="menu"] [data-id="add-property-rollup"]');
    const modal = '[role="dialog"][aria-label="Configure Rollup"]';
    await k.waitFor((sel) => document.querySelector(`${sel} [data-rollup-source]`)?.disabled === false, { args: [modal], timeout: 10000 });
    await clickAt(k, origin, `${modal} [data-rollup-source]`);
    await clickAt(k, origin, `.kor-select-layer [role="option"][data-value="${points.id}"]`);
    await clickAt(k, origin, `${modal} [data-rollup-calculation]`);
    await clickAt(k, origin, '.kor-select-layer [role="option"][data-value="average"]');
    await screenshot(k, 'configure-rollup');
    await clickAt(k, origin, `${modal} .standard-modal__buttons button:last-child`);
    const created = await until('the new Rollup stored', async () => (await props()).find((p) => p.type === 'rollup' && p.id !== rollup.id));
    assert.equal(created.displayName, 'Average Points');
    assert.deepEqual(
      { r: created.config.rollupRelationPropertyId, s: created.config.rollupSourcePropertyId, c: created.config.rollupCalculation, o: created.config.rollupOutputType },
      { r: relation.property.id, s: points.id, c: 'average', o: 'number' },
    );
  } finally {
    await k.stop();
  }
});
