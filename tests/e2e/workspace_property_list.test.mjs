// The property list of the inspector's File panel and the property flows in the real app: properties
// of several types are added from the Details header's Add Property menu (real clicks through the X
// server), a value is typed into the list with real keys, a row is dragged to the top, one more property
// is added from the list's own footer, and two two-way
// Relations are deleted from Configure view's property page, one keeping the paired property and one
// removing both. Every step is checked through the read commands.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder as open, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { until } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'workspace-property-list', name);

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

test('properties are added, edited and reordered in the property list, and two-way Relations deleted by either choice', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const tasks = join(home, 'Tasks');
  const people = join(home, 'People');
  mkdirSync(tasks, { recursive: true });
  mkdirSync(people, { recursive: true });
  writeFileSync(join(tasks, 'plan.md'), '# plan\n');
  writeFileSync(join(tasks, 'todo.md'), '# todo\n');
  writeFileSync(join(people, 'ana.txt'), 'Ana\n');
  const props = async (path = tasks) => k.invoke('get_properties_cmd', { workspacePath: path });
  try {
    await open(k, tasks);
    execFileSync(FIXTURE, [join(k.home, '.korvel'), people], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    const origin = await screenOrigin(k);

    // Add Property from the Details header: Number first (the folder becomes a Workspace Folder), then
    // Text and Checkbox.
    for (const [type, label] of [['number', 'Number'], ['text', 'Text'], ['boolean', 'Checkbox']]) {
      await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
      await k.waitFor(() => document.querySelector('[role="menu"] [data-testid="add-property-menu"]') !== null, { timeout: 5000 });
      if (type === 'number') await screenshot(k, 'menu');
      await clickAt(k, origin, `[role="menu"] [data-id="add-property-${type}"]`);
      await until(`the ${label} property`, async () => (await k.invoke('is_workspace_cmd', { path: tasks })) && (await props()).some((p) => p.type === type && p.displayName === label));
    }
    const byType = Object.fromEntries((await props()).map((p) => [p.type, p]));

    // Select plan.md: the inspector's File panel lists the properties.
    await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/plan.md"]');
    await k.waitFor(() => document.querySelectorAll('[data-testid="inspector-properties"] [data-page-property-id]').length >= 3, { timeout: 15000 }).catch(async (e) => {
      await screenshot(k, 'no-list');
      throw e;
    });
    const shownOrder = () => k.exec(() => [...document.querySelectorAll('[data-testid="inspector-properties"] [data-page-property-id]')].map((r) => r.getAttribute('data-page-property-id')));
    const stored = (await props()).map((p) => p.id);
    assert.deepEqual(await shownOrder(), stored);

    // Type a value into the Text row with real keys; Enter commits it.
    const textField = `[data-testid="inspector-properties"] [data-page-property-id="${byType.text.id}"] input`;
    await clickAt(k, origin, textField);
    await k.waitFor((sel) => document.activeElement === document.querySelector(sel), { args: [textField], timeout: 5000 });
    xdo('type', '--delay', '20', 'hello list');
    xdo('key', 'Return');
    await until('the typed text stored', async () => (await k.invoke('get_file_property_value_cmd', { workspacePath: tasks, filePath: join(tasks, 'plan.md'), propertyId: byType.text.id }))?.valueText === 'hello list').catch(async (e) => {
      await screenshot(k, 'typed-text-missing');
      const state = await k.exec((id) => ({
        field: document.querySelector(`[data-testid="inspector-properties"] [data-page-property-id="${id}"] input`)?.value ?? null,
        active: document.activeElement?.outerHTML.slice(0, 200) ?? null,
      }), byType.text.id);
      throw new Error(`${e.message}; ${JSON.stringify(state)}`);
    });
    // The Checkbox row writes true.
    await clickAt(k, origin, `[data-testid="inspector-properties"] [data-page-property-id="${byType.boolean.id}"] .property-row__value input, [data-testid="inspector-properties"] [data-page-property-id="${byType.boolean.id}"] .property-row__value [role="checkbox"]`);
    await until('the checkbox stored', async () => (await k.invoke('get_file_property_value_cmd', { workspacePath: tasks, filePath: join(tasks, 'plan.md'), propertyId: byType.boolean.id }))?.valueBoolean === true);
    await screenshot(k, 'edited');

    // Drag the Checkbox row (the last) above the first row with the real pointer.
    const last = await centre(k, `[data-testid="inspector-properties"] [data-page-property-id="${byType.boolean.id}"] .property-row__label`);
    const first = await centre(k, `[data-testid="inspector-properties"] [data-page-property-id="${stored[0]}"] .property-row__label`);
    xdo('mousemove', '--sync', String(origin.x + last.x), String(origin.y + last.y));
    xdo('mousedown', '1');
    for (let i = 1; i <= 10; i++) {
      xdo('mousemove', '--sync', String(origin.x + last.x), String(Math.round(origin.y + last.y + ((first.y - 8 - last.y) * i) / 10)));
      await sleep(30);
    }
    await sleep(100);
    xdo('mouseup', '1');
    const expected = [byType.boolean.id, ...stored.filter((id) => id !== byType.boolean.id)];
    await until('the new order stored', async () => JSON.stringify((await props()).map((p) => p.id)) === JSON.stringify(expected));
    await until('the list in the new order', async () => JSON.stringify(await shownOrder()) === JSON.stringify(expected));

    // The list's own Add Property footer opens the menu above it; URL is added and listed.
    await clickAt(k, origin, '[data-testid="inspector-properties"] [data-testid="property-list-add"]');
    await k.waitFor(() => document.querySelector('[role="menu"] [data-testid="add-property-menu"]') !== null, { timeout: 5000 });
    await clickAt(k, origin, '[role="menu"] [data-id="add-property-url"]');
    const url = await until('the URL property', async () => (await props()).find((p) => p.type === 'url'));
    await k.waitFor((id) => document.querySelector(`[data-testid="inspector-properties"] [data-page-property-id="${id}"]`) !== null, { args: [url.id], timeout: 10000 });

    // Two two-way Relations to People, made through the pane's workspace manager.
    const pair = (name, back) =>
      k.exec(
        async (people, name, back) => {
          const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
          const p = await ws.createRelationProperty({ targetWorkspacePath: people, displayName: name, counterpartDisplayName: back, direction: 'two-way' });
          return p ? { id: p.id, counterpartId: p.config?.relationCounterpartPropertyId } : ws.lastPropertyMutationError;
        },
        people,
        name,
        back,
      );
    const owners = await pair('Owners', 'Owned tasks');
    const reviewers = await pair('Reviewers', 'Reviewed tasks');
    assert.ok(owners?.counterpartId && reviewers?.counterpartId, JSON.stringify({ owners, reviewers }));

    const deleteFromConfigure = async (id, choice) => {
      await k.exec((id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.panels.openConfigurePropertyView(id), id);
      await clickAt(k, origin, `[data-testid="schema-editor-pane"][data-property-id="${id}"] [data-testid="schema-editor-delete"]`);
      await k.waitFor(() => document.querySelector('[data-modal-id] [data-relation-delete-choice]') !== null, { timeout: 10000 });
      await clickAt(k, origin, '[data-modal-id] [data-relation-delete-choice]');
      await k.waitFor(() => document.querySelector('[role="listbox"] [role="option"][data-value="none"]') !== null, { timeout: 5000 });
      const text = await k.exec(
        () => `${document.querySelector('[data-modal-id] [data-relation-delete-choice]').closest('[data-modal-id]').textContent} ${document.querySelector('[role="option"][data-value="none"]').closest('[role="listbox"]').textContent}`,
      );
      await clickAt(k, origin, `[role="listbox"] [role="option"][data-value="${choice}"]`);
      await screenshot(k, `delete-${choice}`);
      await clickAt(k, origin, '[data-modal-id] .standard-modal__buttons button:last-child');
      return text;
    };

    // Delete Owners only: the People side stays, one-way.
    const text = await deleteFromConfigure(owners.id, 'counterpart');
    assert.match(text, /Delete Owners only/);
    assert.match(text, /Owned tasks becomes one-way/);
    await until('Owners gone', async () => !(await props()).some((p) => p.id === owners.id));
    const kept = (await props(people)).find((p) => p.id === owners.counterpartId);
    assert.ok(kept, 'the paired property stays');
    assert.notEqual(kept.config?.relationDirection, 'two-way');

    // Delete both Reviewers properties.
    await deleteFromConfigure(reviewers.id, 'none');
    await until('Reviewers gone on both sides', async () => !(await props()).some((p) => p.id === reviewers.id) && !(await props(people)).some((p) => p.id === reviewers.counterpartId));
    await screenshot(k, 'deleted');
  } finally {
    await k.stop();
  }
});
