// Every property kind edited from the File panel's property list with the keyboard alone, on the real
// app (xdotool under a private X server): the list is the keyboard road to a file's values (a Details
// cell has none). The pointer selects the file and puts the focus on the first value; from there Tab
// and Shift+Tab move between the values and each is edited with keys only. Every value is read back
// through the app's own command.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, openFolder, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { startPrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (name) => saveScreenshot(k, 'workspace-property-list-keys', name);
const key = (...names) => xdo('key', '--delay', '80', ...names);
const typeText = (text) => xdo('type', '--delay', '50', text);

let xvfb;
let k;
let origin;
let folder;
let targets;
/** Property ids by label. */
const props = {};
const file = () => join(folder, 'alpha.txt');
const LABELS = [
  ['Notes', 'text'], ['Site', 'url'], ['Amount', 'number'], ['Done', 'boolean'], ['Rating', 'rating'], ['Spent', 'time'],
  ['Due', 'date'], ['Calendar', 'calendar'], ['Kind', 'select'], ['Stage', 'status'], ['Colours', 'multi-select'], ['Tags', 'tags'], ['Links', 'relation'],
];

const stored = (label) => k.invoke('get_file_property_value_cmd', { workspacePath: folder, filePath: file(), propertyId: props[label] });

async function waitStored(label, ok, what) {
  const end = Date.now() + 10000;
  let last;
  while (Date.now() < end) {
    last = await stored(label);
    if (ok(last)) return last;
    await sleep(100);
  }
  await screenshot(label.toLowerCase());
  throw new Error(`${what}: stored ${JSON.stringify(last)}; the focus is on ${await focusText()}`);
}

const focusText = () =>
  k.exec(() => {
    const a = document.activeElement;
    const row = a?.closest('.property-row');
    return `${a?.tagName}.${String(a?.className).split(' ')[0]} [${a?.getAttribute('aria-label') ?? ''}] in row ${row?.querySelector('.property-row__label')?.textContent.trim() ?? '-'}`;
  });

/** Where the focus is, against the row labelled `label`: -1 before it, 0 in its value, 1 after it, null outside the list. */
const focusAgainst = (label) =>
  k.exec((label) => {
    // The list the focus is in, else the one on screen.
    const el = document.activeElement?.closest('.kor-property-list') ?? [...document.querySelectorAll('.kor-property-list')].find((l) => l.getBoundingClientRect().width > 0);
    const rows = el ? [...el.querySelectorAll('.property-row')] : [];
    const target = rows.findIndex((r) => r.querySelector('.property-row__label')?.textContent.trim() === label);
    const a = document.activeElement;
    const row = a?.closest('.property-row');
    const at = row ? rows.indexOf(row) : -1;
    if (target < 0 || at < 0) return { target, at: null };
    if (at === target) return { target, at: a.closest('.property-row__value') ? 0 : -1 };
    return { target, at: at < target ? -1 : 1 };
  }, label);

/** Moves the focus with Tab or Shift+Tab until it is in the value of the row labelled `label`. */
async function tabTo(label) {
  for (let i = 0; i < 40; i++) {
    const { target, at } = await focusAgainst(label);
    assert.ok(target >= 0, `a row for ${label}: the rows are ${JSON.stringify(await k.exec(() => [...document.querySelectorAll('.kor-property-list .property-row__label')].map((l) => l.textContent.trim())))}`);
    assert.notEqual(at, null, `the focus is in the property list on the way to ${label}: ${await focusText()}`);
    if (at === 0) return;
    key(at > 0 ? 'shift+Tab' : 'Tab');
    await sleep(60);
  }
  throw new Error(`Tab never reached ${label}: the focus is on ${await focusText()}`);
}

const active = (selector) => k.exec((s) => !!document.activeElement?.matches(s), selector);

before(async () => {
  xvfb = await startPrivateX();
  k = await startKorvel();
  const home = realpathSync(k.home);
  folder = join(home, 'Cells');
  targets = join(home, 'Targets');
  mkdirSync(folder, { recursive: true });
  mkdirSync(targets, { recursive: true });
  writeFileSync(join(folder, 'alpha.txt'), 'a\n');
  writeFileSync(join(targets, 'target-one.md'), '# one\n');
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.invoke('init_workspace_cmd', { path: targets, name: 'Targets' });
  await k.invoke('init_workspace_cmd', { path: folder, name: 'Cells' });
  await k.invoke('reconcile_workspace_cmd', { path: targets });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries());
  await openFolder(k, folder);
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.propertyDefsKnown === true, { timeout: 15000 });
  Object.assign(
    props,
    await k.exec(
      async (targets, labels) => {
        const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
        const out = {};
        for (const [label, type] of labels) {
          const p = type === 'relation' ? await ws.createRelationProperty({ targetWorkspacePath: targets, displayName: label, direction: 'one-way' }) : await ws.createProperty(label, type);
          if (!p) throw new Error(`${type}: ${ws.lastPropertyMutationError}`);
          out[label] = p.id;
        }
        for (const [label, names] of [['Kind', ['Draft', 'Final']], ['Stage', ['Open', 'Closed']], ['Colours', ['Red', 'Blue']]])
          for (const name of names) if (!(await ws.addPropertyOption(out[label], name, { kind: 'theme', token: 'blue' }))) throw new Error(`option ${name}`);
        return out;
      },
      targets,
      LABELS,
    ),
  );
  origin = await screenOrigin(k);
  // The pointer selects the file; the File panel lists its properties.
  await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/alpha.txt"] [data-column="name"]');
  await k.waitFor((n) => document.querySelectorAll('.kor-property-list .property-row').length >= n, { args: [LABELS.length], timeout: 15000 });
  // …and puts the focus on the first value; from here on only keys.
  await clickAt(k, origin, '.kor-property-list .property-row__value input');
  await k.waitFor(() => !!document.activeElement?.closest('.kor-property-list .property-row__value'), { timeout: 5000 });
});

after(async () => {
  await k?.stop();
  xvfb?.kill();
});

const optionIds = (label) =>
  k.exec((id) => Object.fromEntries((window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.getProperty(id)?.config?.options ?? []).map((o) => [o.value, o.id])), props[label]);

// Enter saves and leaves the field (the focus with it); Tab saves and moves on to the next value.
test('text and URL: typed, Tab saves and moves on', async () => {
  for (const [label, text] of [['Notes', 'hello world'], ['Site', 'https://example.com/a']]) {
    await tabTo(label);
    typeText(text);
    key('Tab');
    await waitStored(label, (v) => v?.valueText === text, label);
  }
});

test('number: typed, Tab saves', async () => {
  await tabTo('Amount');
  typeText('42.5');
  key('Tab');
  await waitStored('Amount', (v) => v?.valueNumber === 42.5, 'the number');
});

test('checkbox: Space turns it on', async () => {
  await tabTo('Done');
  key('space');
  await waitStored('Done', (v) => v?.valueBoolean === true, 'the checkbox');
});

test('rating: the arrow keys set the stars', async () => {
  await tabTo('Rating');
  key('Right', 'Right', 'Right');
  await waitStored('Rating', (v) => v?.valueNumber > 0, 'the rating');
});

test('time: hours and minutes typed into the fields', async () => {
  await tabTo('Spent');
  typeText('2');
  key('Tab');
  typeText('30');
  key('Tab');
  await waitStored('Spent', (v) => v?.valueNumber === 9000, 'the time');
});

test('date and calendar: Enter opens the picker with the focus in it, Tab reaches a day, Enter picks it', async () => {
  for (const label of ['Due', 'Calendar']) {
    await tabTo(label);
    key('Return');
    await k.waitFor(() => !!document.activeElement?.closest('.kor-popover'), { timeout: 5000 }).catch(async (e) => {
      await screenshot(`${label}-picker`);
      throw new Error(`${label}: the picker has no focus: ${e.message}; the focus is on ${await focusText()}`);
    });
    for (let i = 0; i < 12 && !(await active('.kor-popover .kor-date-picker__day')); i++) {
      key('Tab');
      await sleep(60);
    }
    assert.ok(await active('.kor-popover .kor-date-picker__day'), `${label}: Tab reaches the days: ${await focusText()}`);
    key('Return');
    await waitStored(label, (v) => typeof v?.valueDate === 'number', label);
    key('Escape');
    // The picker closes and gives the focus back to its field.
    await k.waitFor(() => !document.querySelector('.kor-popover') && !!document.activeElement?.closest('.kor-property-list .property-row__value'), { timeout: 5000 }).catch(async (e) => {
      throw new Error(`${label}: after Escape ${e.message}; the focus is on ${await focusText()}`);
    });
  }
});

test('select and status: Enter opens the options; typed, Down and Enter choose', async () => {
  for (const [label, want] of [['Kind', 'Draft'], ['Stage', 'Open']]) {
    const ids = await optionIds(label);
    await tabTo(label);
    key('Return');
    await k.waitFor(() => !!document.activeElement?.matches('.kor-option-list__input'), { timeout: 5000 });
    typeText(want);
    key('Down', 'Return');
    await waitStored(label, (v) => v?.valueText === ids[want], label);
    key('Escape');
    await sleep(300);
  }
});

test('multi-select and tags: typed, Down and Enter choose an option; Enter creates a new tag', async () => {
  const ids = await optionIds('Colours');
  await tabTo('Colours');
  key('Return');
  await k.waitFor(() => !!document.activeElement?.matches('.kor-option-list__input'), { timeout: 5000 });
  typeText('Red');
  key('Down', 'Return');
  await waitStored('Colours', (v) => JSON.stringify(v?.selectedOptions) === JSON.stringify([ids.Red]), 'the multi-select');
  key('Escape');
  await sleep(300);
  await tabTo('Tags');
  key('Return');
  await k.waitFor(() => !!document.activeElement?.matches('.kor-option-list__input'), { timeout: 5000 });
  typeText('urgent');
  key('Return');
  await waitStored('Tags', (v) => (v?.selectedOptions ?? []).length === 1, 'a new tag');
  key('Escape');
  await sleep(300);
});

test('relation: Enter opens the picker, a typed search, Tab to a candidate and Enter choose it', async () => {
  await tabTo('Links');
  key('Return');
  await k.waitFor(() => !!document.activeElement?.matches('.kor-relation-list__input'), { timeout: 5000 }).catch(async (e) => {
    await screenshot('relation-picker');
    throw new Error(`the relation picker has no focus: ${e.message}; the focus is on ${await focusText()}`);
  });
  typeText('target');
  await k.waitFor(() => !!document.querySelector('.kor-relation-list__candidate'), { timeout: 10000 });
  for (let i = 0; i < 6 && !(await active('.kor-relation-list__candidate')); i++) {
    key('Tab');
    await sleep(60);
  }
  assert.ok(await active('.kor-relation-list__candidate'), `Tab reaches a candidate: ${await focusText()}`);
  key('Return');
  await waitStored('Links', (v) => (v?.relations ?? []).length === 1, 'the relation');
  key('Escape');
});
