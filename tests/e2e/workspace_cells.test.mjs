// The cell editors of the Details view on the real app: a Workspace Folder with one property of every
// editable type. Inline cells are kept out of the tab order and no keyboard road leads into a Details
// cell, so each test puts the focus on its cell by script (`focusCell`) and then edits it with real key
// presses through the X server (xdotool); the stored value is read back through the app's own command.
// The keyboard road to a property's value is the File panel's property list, not these cells. Typing
// a space in a text cell keeps the space and the editor (the row must not take the key). The Time
// cell's empty picker is drawn only under the pointer or the focus, and its fields take the keys
// without the pointer.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { startPrivateX, xdo, pageOrigin } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let xserver;
let k;
let origin;
let folder;
let targets;
const file = () => join(folder, 'alpha.txt');
/** Property ids by type. */
const props = {};

async function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600);
  const path = join(shots, `workspace-cells-${name}.png`);
  writeFileSync(path, await k.screenshot());
  console.log(`screenshot: ${path}`);
}

async function screenOrigin() {
  let ids = [];
  for (let i = 0; i < 50 && ids.length === 0; i++) {
    try {
      ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
    } catch {
      await sleep(200);
    }
  }
  if (ids.length === 0) throw new Error(`no visible korvel window on ${process.env.DISPLAY}`);
  const main = ids
    .map((id) => {
      const [w, h] = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', id)).slice(1).map(Number);
      return { id, area: w * h };
    })
    .reduce((a, b) => (b.area > a.area ? b : a));
  return pageOrigin(k, main.id);
}

const key = (...names) => xdo('key', '--delay', '60', ...names);
const typeText = (text) => xdo('type', '--delay', '50', text);

/** The stored value of alpha.txt's cell, as the native half answers it. */
const stored = (type) => k.invoke('get_file_property_value_cmd', { workspacePath: folder, filePath: file(), propertyId: props[type] });

async function waitStored(type, expected, what) {
  const end = Date.now() + 10000;
  let last;
  while (Date.now() < end) {
    last = await stored(type);
    if (JSON.stringify(expected(last) ? 'ok' : last) === '"ok"') return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: stored ${JSON.stringify(last)}`);
}

/** Puts the keyboard focus on alpha.txt's cell of a property by script (no key leads there), in view. */
async function focusCell(type, selector = '[data-details-cell]') {
  const ok = await k.waitFor(
    (column, selector) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/alpha.txt'));
      const target = row?.querySelector(`[data-column="${column}"] ${selector}`);
      if (!target) return null;
      target.scrollIntoView({ block: 'nearest', inline: 'center' });
      target.focus();
      return document.activeElement === target;
    },
    { args: [`prop_${props[type]}`, selector], timeout: 10000 },
  );
  assert.ok(ok, `the ${type} cell takes the focus`);
  await sleep(80);
}

/** An option's id by its name, from the property as the pane's manager holds it. */
const optionId = (type, name) =>
  k.exec(
    (id, name) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.getProperty(id)?.config?.options?.find((o) => o.value === name)?.id ?? null,
    props[type],
    name,
  );

const activeIs = (selector) => k.exec((selector) => !!document.activeElement?.matches(selector), selector);

// The private X server is started here, not by a hook of its own: root hooks of a file may start
// together, and the app must see the server's display.
before(async () => {
  xserver = await startPrivateX();
  k = await startKorvel();
  const home = realpathSync(k.home);
  folder = join(home, 'Cells');
  targets = join(home, 'Targets');
  mkdirSync(folder, { recursive: true });
  mkdirSync(targets, { recursive: true });
  writeFileSync(join(folder, 'alpha.txt'), 'a\n');
  writeFileSync(join(folder, 'beta.txt'), 'b\n');
  writeFileSync(join(targets, 'target-one.md'), '# one\n');
  writeFileSync(join(targets, 'target-two.md'), '# two\n');
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.invoke('init_workspace_cmd', { path: targets, name: 'Targets' });
  await k.invoke('init_workspace_cmd', { path: folder, name: 'Cells' });
  // The target folder's members are catalogued as when it was opened once.
  await k.invoke('reconcile_workspace_cmd', { path: targets });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries());
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), folder);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [folder], timeout: 15000 });
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.propertyDefsKnown === true, { timeout: 15000 });

  const created = await k.exec(async (targets) => {
    const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
    const out = {};
    const make = async (label, type) => {
      const p = await ws.createProperty(label, type);
      if (!p) throw new Error(`${type}: ${ws.lastPropertyMutationError}`);
      out[type] = p.id;
    };
    for (const [label, type] of [
      ['Notes', 'text'], ['Site', 'url'], ['Amount', 'number'], ['Done', 'boolean'], ['Rating', 'rating'], ['Spent', 'time'],
      ['Due', 'date'], ['Calendar', 'calendar'], ['Kind', 'select'], ['Stage', 'status'], ['Colours', 'multi-select'], ['Tags', 'tags'],
    ]) await make(label, type);
    for (const [type, names] of [['select', ['Draft', 'Final']], ['status', ['Open', 'Closed']], ['multi-select', ['Red', 'Blue']]])
      for (const name of names) if (!(await ws.addPropertyOption(out[type], name, { kind: 'theme', token: 'blue' }))) throw new Error(`option ${name}`);
    const rel = await ws.createRelationProperty({ targetWorkspacePath: targets, displayName: 'Links', direction: 'one-way' });
    if (!rel) throw new Error(`relation: ${ws.lastPropertyMutationError}`);
    out.relation = rel.id;
    return out;
  }, targets);
  Object.assign(props, created);
  await k.waitFor((id) => !!document.querySelector(`[data-testid="explorer-pane"] [data-testid="column-header"][data-column="prop_${id}"]`), { args: [props.relation], timeout: 15000 });
  origin = await screenOrigin();
});

after(async () => {
  await k?.stop();
  xserver?.kill();
});

test('text: a typed space stays in the field and the editor; Enter saves the text', async () => {
  await focusCell('text');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-details-text-field'), { timeout: 5000 });
  typeText('hello world');
  // Every typed key reaches the field (the page may still be taking them when xdotool returns).
  await k.waitFor(() => document.activeElement?.value === 'hello world', { timeout: 10000 }).catch(async (e) => {
    throw new Error(`${e.message}; the focus is on ${await k.exec(() => `${document.activeElement?.className}: ${document.activeElement?.value}`)}`);
  });
  assert.ok(await activeIs('.kor-details-text-field'), 'the field keeps the focus after the space');
  key('Return');
  await waitStored('text', (v) => v?.valueText === 'hello world', 'the text');
  await k.waitFor(() => !document.querySelector('.kor-details-text-field'), { timeout: 5000 });
  // Enter again edits the text; Escape leaves it as it was.
  await focusCell('text');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-details-text-field'), { timeout: 5000 });
  typeText('x');
  key('Escape');
  await k.waitFor(() => !document.querySelector('.kor-details-text-field'), { timeout: 5000 });
  assert.equal((await stored('text')).valueText, 'hello world');
});

test('url: the address is saved and offers Open link', async () => {
  await focusCell('url');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-details-text-field'), { timeout: 5000 });
  typeText('https://example.com/a b');
  key('Return');
  await waitStored('url', (v) => v?.valueText === 'https://example.com/a b', 'the URL');
  await k.waitFor((id) => !!document.querySelector(`[data-column="prop_${id}"] [aria-label="Open link"]`), { args: [props.url], timeout: 5000 });
});

test('number: "12a" keeps 12, "-" toggles the sign, Enter writes -12; an emptied field writes an absent number', async () => {
  await focusCell('number');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-number-field__input'), { timeout: 5000 });
  typeText('12a');
  key('minus');
  await k.waitFor(() => !!document.querySelector('[data-number-sign]') && document.activeElement?.value === '12', { timeout: 5000 });
  key('Return');
  await waitStored('number', (v) => v?.valueNumber === -12, 'the number');
  await focusCell('number');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-number-field__input'), { timeout: 5000 });
  key('ctrl+a', 'BackSpace', 'Return');
  await waitStored('number', (v) => v === null || v?.valueNumber === undefined, 'the cleared number');
});

test('checkbox: Enter on the cell toggles it', async () => {
  await focusCell('boolean');
  key('Return');
  await waitStored('boolean', (v) => v?.valueBoolean === true, 'the checked box');
  key('Return');
  await waitStored('boolean', (v) => v?.valueBoolean === false, 'the unchecked box');
});

test('rating: End gives five stars, Home clears the rating (absent)', async () => {
  await focusCell('rating', '[role="slider"]');
  key('End');
  await waitStored('rating', (v) => v?.valueNumber === 5, 'five stars');
  key('Home');
  await waitStored('rating', (v) => v === null || v?.valueNumber === undefined, 'no rating');
});

test('time: typed hours, minutes and seconds are saved as seconds', async () => {
  await focusCell('time', 'input[aria-label="Hours"]');
  key('ctrl+a');
  typeText('1');
  key('Tab', 'ctrl+a');
  typeText('2');
  key('Tab', 'ctrl+a');
  typeText('3');
  key('Return');
  await waitStored('time', (v) => v?.valueNumber === 3723, '01:02:03');
});

test('date and calendar: Enter opens the picker on today, Enter picks it; a Calendar day is stored as its UTC midnight', async () => {
  const today = await k.exec(() => {
    const d = new Date();
    return { local: new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), civil: Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) };
  });
  for (const [type, expected] of [['date', today.local], ['calendar', today.civil]]) {
    await focusCell(type);
    key('Return');
    await k.waitFor(() => !!document.activeElement?.closest('[data-details-popover] .kor-date-picker'), { timeout: 5000 });
    if (type === 'date') await screenshot('date-picker');
    key('Return');
    await waitStored(type, (v) => v?.valueDate === expected && v?.valueDateIncludeTime !== true, `the ${type} day`);
    key('Escape');
    await k.waitFor(() => !document.querySelector('[data-details-popover]'), { timeout: 5000 });
  }
});

test('select and status: the option list is searched from the keyboard and a choice closes it', async () => {
  for (const [type, name] of [['select', 'Final'], ['status', 'Closed']]) {
    await focusCell(type);
    key('Return');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-option-list__input'), { timeout: 5000 });
    typeText(name);
    await k.waitFor((name) => document.querySelector('[data-details-popover] [data-option-row]')?.getAttribute('data-option-value') === name, { args: [name], timeout: 5000 });
    key('Down', 'Return');
    const id = await optionId(type, name);
    await waitStored(type, (v) => v?.valueText === id, `the ${type} option`);
    await k.waitFor(() => !document.querySelector('[data-details-popover]'), { timeout: 5000 });
  }
});

test('multi-select and tags: choices toggle and the list stays open; a new tag is created from the search text', async () => {
  await focusCell('multi-select');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-option-list__input'), { timeout: 5000 });
  for (const name of ['Blue', 'Red']) {
    key('ctrl+a');
    typeText(name);
    await k.waitFor((name) => document.querySelector('[data-details-popover] [data-option-row]')?.getAttribute('data-option-value') === name, { args: [name], timeout: 5000 });
    key('Down', 'Return');
  }
  const ids = [await optionId('multi-select', 'Blue'), await optionId('multi-select', 'Red')];
  // The bundle keeps a cell's options as a set (read back in id order).
  await waitStored('multi-select', (v) => JSON.stringify([...(v?.selectedOptions ?? [])].sort()) === JSON.stringify([...ids].sort()), 'Blue and Red');
  assert.ok(await k.exec(() => !!document.querySelector('[data-details-popover]')), 'the list stays open');
  key('Escape');
  await k.waitFor(() => !document.querySelector('[data-details-popover]'), { timeout: 5000 });
  // The chips are drawn in option order (Red was added before Blue).
  await k.waitFor((column) => {
    const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/alpha.txt'));
    return [...(row?.querySelectorAll(`[data-column="${column}"] [data-option-chip]`) ?? [])].map((c) => c.textContent.trim()).join(',') === 'Red,Blue';
  }, { args: [`prop_${props['multi-select']}`], timeout: 5000 });

  await focusCell('tags');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-option-list__input'), { timeout: 5000 });
  typeText('urgent');
  await k.waitFor(() => !!document.querySelector('[data-details-popover] [data-option-create]'), { timeout: 5000 });
  key('Return');
  const tag = await k.waitFor(() => document.querySelector('[data-details-popover] [data-option-value="urgent"]')?.getAttribute('data-option-row') ?? null, { timeout: 10000 });
  await waitStored('tags', (v) => JSON.stringify(v?.selectedOptions) === JSON.stringify([tag]), 'the new tag');
  key('Escape');
  await k.waitFor(() => !document.querySelector('[data-details-popover]'), { timeout: 5000 });
});

test('relation: a target found by search is chosen from the keyboard', async () => {
  await focusCell('relation');
  key('Return');
  await k.waitFor(() => document.activeElement?.classList.contains('kor-relation-list__input'), { timeout: 5000 });
  await k.waitFor(() => document.querySelectorAll('[data-details-popover] [data-relation-candidate]').length === 2, { timeout: 10000 }).catch(async (e) => {
    throw new Error(`${e.message}; the panel shows ${JSON.stringify(await k.exec(() => document.querySelector('[data-details-popover]')?.textContent))}; the property ${JSON.stringify(await k.exec((id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.getProperty(id)?.config, props.relation))}`);
  });
  typeText('two');
  await k.waitFor(() => document.querySelectorAll('[data-details-popover] [data-relation-candidate]').length === 1, { timeout: 10000 });
  await screenshot('relation-panel');
  for (let i = 0; i < 4 && !(await activeIs('[data-relation-candidate]')); i++) key('Tab');
  assert.ok(await activeIs('[data-relation-candidate]'), 'Tab reaches the candidate');
  key('Return');
  await waitStored('relation', (v) => v?.relations?.length === 1 && v.relations[0].filename === 'target-two.md', 'the relation target');
  key('Escape');
  await k.waitFor(() => !document.querySelector('[data-details-popover]'), { timeout: 5000 });
  await k.waitFor((column) => {
    const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/alpha.txt'));
    return row?.querySelector(`[data-column="${column}"] [data-cell-kind="relation"]`)?.textContent.includes('target-two');
  }, { args: [`prop_${props.relation}`], timeout: 5000 });
  await screenshot('cells');
  // The cell's trailing action opens the property's relation configuration.
  await focusCell('relation', '[aria-label="Configure Links"]');
  key('Return');
  await k.waitFor((id) => !!document.querySelector(`[data-edit-property="relation"][data-property-id="${id}"]`), { args: [props.relation], timeout: 5000 });
  key('Escape');
});
