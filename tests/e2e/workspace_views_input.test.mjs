// A Workspace Folder's saved views, cards, filters and cell editors on the real app, driven with the
// real pointer and keys through the X server (xdotool): a saved view's property columns survive going
// into a sub-folder and back (in the window and in the store), the cards of a grid view show dates and
// times as the Details cells do, a filter on a status property narrows the listing (an entry without a
// value fails "is" and passes "is not"), a Date cell takes an end date (an empty one too), a press
// anywhere on a Time cell starts in the hours, switching Details → Boards → Calendar → Details keeps
// the columns the view shows, a click on an option row away from its chip chooses it, the Add property button stays
// clickable in long and wide listings (scrolled both ways with the wheel), and after a restart the tab
// active at start shows its views.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, clickPoint, saveScreenshot, screenOrigin, steadyCentre } from './lib/window.mjs';
import { startPrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (name) => saveScreenshot(k, 'workspace-views-input', name);

let xvfb;
let k;
let origin;
let folder;
/** Property ids by name. */
const props = {};
const options = {};
const DUE = new Date(2026, 2, 10).getTime();

const pane = '[data-testid="explorer-pane"]';
const row = (name) => `${pane} [data-testid="file-row"][data-path$="/${name}"]`;
const cell = (name, prop) => `${row(name)} [data-column="prop_${props[prop]}"] [data-details-cell]`;
const storedViews = async () => (await k.invoke('get_saved_views_cmd', { path: folder })) ?? [];
const visibleIn = (view) => (view.columnConfig ?? []).filter((c) => c.visible).map((c) => c.id);
const headers = () => k.exec((p) => [...document.querySelectorAll(`${p} [data-testid="column-header"]`)].map((h) => h.textContent.trim()), pane);
const cellValue = (file, prop) => k.invoke('get_file_property_value_cmd', { workspacePath: folder, filePath: join(folder, file), propertyId: props[prop] });
const key = (...names) => xdo('key', '--delay', '80', ...names);

async function waitForPath(path) {
  await k.waitFor((p, path) => document.querySelector(`${p} [data-testid="file-list"]`)?.getAttribute('data-loaded-path') === path, { args: [pane, path], timeout: 20000 });
}

/** Waits until the pane shows the header labels `want` (in order), reporting what it shows. */
async function waitForHeaders(want, what) {
  await k
    .waitFor((p, want) => JSON.stringify([...document.querySelectorAll(`${p} [data-testid="column-header"]`)].map((h) => h.textContent.trim())) === want, { args: [pane, JSON.stringify(want)], timeout: 15000 })
    .catch(async (e) => {
      throw new Error(`${what}: ${e.message}; the headers are ${JSON.stringify(await headers())}`);
    });
}

async function clickPill(name) {
  await k.waitFor(
    (p, name) => {
      const pill = [...document.querySelectorAll(`${p} [data-testid="saved-view-pill"]`)].find((e) => e.textContent.trim() === name);
      pill?.setAttribute('data-e2e-pill', name);
      return !!pill;
    },
    { args: [pane, name], timeout: 10000 },
  );
  await clickAt(k, origin, `[data-e2e-pill="${name}"]`);
}

async function waitStored(file, prop, ok, what) {
  const end = Date.now() + 15000;
  let last;
  while (Date.now() < end) {
    last = await cellValue(file, prop);
    if (ok(last)) return last;
    await sleep(150);
  }
  throw new Error(`${what}: stored ${JSON.stringify(last)}`);
}

async function setUp(home) {
  folder = join(home, 'Folio');
  mkdirSync(join(folder, 'sub'), { recursive: true });
  writeFileSync(join(folder, 'alpha.txt'), 'a\n');
  writeFileSync(join(folder, 'beta.txt'), 'b\n');
  writeFileSync(join(folder, 'sub', 'inner.txt'), 'i\n');
  mkdirSync(join(home, 'Other'), { recursive: true });
  await k.invoke('init_workspace_cmd', { path: join(home, 'Other'), name: 'Other' });
  await k.invoke('init_workspace_cmd', { path: folder, name: 'Folio' });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries());
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), folder);
  await waitForPath(folder);
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.propertyDefsKnown === true, { timeout: 15000 });
  const made = await k.exec(async () => {
    const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
    const out = { props: {}, options: {} };
    for (const [name, type] of [['Stage', 'status'], ['Due', 'date'], ['Spent', 'time'], ['Tags', 'tags']]) {
      const p = await ws.createProperty(name, type);
      if (!p) throw new Error(`${type}: ${ws.lastPropertyMutationError}`);
      out.props[name] = p.id;
    }
    for (const name of ['Draft', 'Shipped']) {
      if (!(await ws.addPropertyOption(out.props.Stage, name, { kind: 'theme', token: 'blue' }))) throw new Error(`option ${name}`);
    }
    for (const o of ws.getProperty(out.props.Stage).config.options) out.options[o.value] = o.id;
    return out;
  });
  Object.assign(props, made.props);
  Object.assign(options, made.options);
  const set = (file, prop, value) =>
    k.exec((path, name, id, value) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.setPropertyValue(path, name, id, value), join(folder, file), file, props[prop], value);
  assert.equal(await set('alpha.txt', 'Stage', { valueText: options.Shipped }), true);
  assert.equal(await set('beta.txt', 'Stage', { valueText: options.Draft }), true);
  assert.equal(await set('alpha.txt', 'Due', { valueDate: DUE }), true);
  assert.equal(await set('alpha.txt', 'Spent', { valueNumber: 9000 }), true);
  // Two saved views showing every property column: a table and a grid.
  const columns = [
    { id: 'name', visible: true, width: 260, order: 0 },
    ...['Stage', 'Due', 'Spent', 'Tags'].map((n, i) => ({ id: `prop_${props[n]}`, visible: true, width: 150, order: i + 1 })),
  ];
  // Through the window's saved-views service, as the strip stores them (it keeps the window's cache).
  for (const [id, name, viewMode] of [['v-table', 'Table', 'details'], ['v-cards', 'Cards', 'thumbnails']])
    await k.exec((dir, view) => window.__KORVEL_PLUGIN_HOST__.core().savedViews.saveView(dir, view, dir), folder, { id, name, viewMode, columnConfig: columns });
  // The pane binds the folder again, as it would on arriving at it.
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(`${dir}/sub`), folder);
  await waitForPath(join(folder, 'sub'));
  await k.exec(() => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.back());
  await waitForPath(folder);
}

before(async () => {
  xvfb = await startPrivateX();
  k = await startKorvel();
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await setUp(realpathSync(k.home));
  origin = await screenOrigin(k);
});

after(async () => {
  await k?.stop();
  xvfb?.kill();
});

const PROPERTY_HEADERS = ['Name', 'Stage', 'Due', 'Spent', 'Tags'];

test('a saved view keeps its property columns when the pane goes into a sub-folder and back', async () => {
  await waitForHeaders(PROPERTY_HEADERS, 'the Table view on arrival');
  for (const round of [1, 2]) {
    // Into the sub-folder by a double click on its row, back with Alt+Left.
    const at = await steadyCentre(k, `${row('sub')} [data-column="name"]`, { maxHalfWidth: 30 });
    xdo('mousemove', '--sync', String(origin.x + at.x), String(origin.y + at.y));
    await sleep(80);
    xdo('click', '--repeat', '2', '--delay', '60', '1');
    await waitForPath(join(folder, 'sub'));
    await sleep(300);
    key('alt+Left');
    await waitForPath(folder);
    await waitForHeaders(PROPERTY_HEADERS, `round ${round}: the Table view after Back`);
    await sleep(800);
    const views = await storedViews();
    assert.deepEqual(
      visibleIn(views.find((v) => v.id === 'v-table')),
      ['name', ...['Stage', 'Due', 'Spent', 'Tags'].map((n) => `prop_${props[n]}`)],
      `round ${round}: the stored view keeps its columns`,
    );
  }
});

test('grid cards show a date and a time as the Details cells do, not as stored numbers', async () => {
  const detailsDue = await k.waitFor((s) => document.querySelector(s)?.textContent.trim() || null, { args: [cell('alpha.txt', 'Due')], timeout: 10000 });
  await clickPill('Cards');
  try {
  const caption = await k
    .waitFor(
      () => {
        const tile = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-caption-tile]')].find((t) => t.textContent.includes('alpha'));
        return tile && tile.textContent.includes('02:30:00') ? tile.textContent : null;
      },
      { timeout: 15000 },
    )
    .catch(async (e) => {
      await screenshot('cards');
      throw new Error(`${e.message}; the tiles read ${JSON.stringify(await k.exec(() => [...document.querySelectorAll('[data-caption-tile]')].map((t) => t.textContent.trim())))}`);
    });
  assert.ok(caption.includes(detailsDue), `the card shows the date as Details does (${detailsDue}): ${caption}`);
  assert.ok(!caption.includes(String(DUE)) && !caption.includes('9000'), `no stored number on the card: ${caption}`);
  } finally {
    await clickPill('Table');
  }
  await waitForHeaders(PROPERTY_HEADERS, 'back in the Table view');
});

const shownRows = () => k.exec((p) => [...document.querySelectorAll(`${p} [data-testid="file-row"]`)].map((r) => r.getAttribute('data-path').split('/').pop()), pane);

/** Chooses `label` in the list a select of the Sort panel opened. */
async function chooseListOption(label) {
  await k.waitFor((label) => [...document.querySelectorAll('[role="listbox"] [role="option"]')].some((o) => o.textContent.trim() === label), { args: [label] });
  await k.exec((label) => {
    for (const o of document.querySelectorAll('[data-e2e-option]')) o.removeAttribute('data-e2e-option');
    [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((o) => o.textContent.trim() === label).setAttribute('data-e2e-option', '1');
  }, label);
  await clickAt(k, origin, '[data-e2e-option="1"]');
}

test('a filter on a status property, set from Sort & filter, narrows the listing: an entry without a value fails "is" and passes "is not"', async () => {
  await clickAt(k, origin, `${pane} [data-explorer-configuration-trigger="sort-filter"]`);
  const panel = '[data-testid="explorer-configuration-panel"][aria-label="Sort"]';
  try {
    await clickAt(k, origin, `${panel} [data-group-id="root"] .kor-filter-tree__actions button`);
    await clickAt(k, origin, `${panel} [data-testid="filter-row"] [aria-label="Filter field"]`);
    const offered = await k.waitFor(() => {
      const list = [...document.querySelectorAll('[role="listbox"] [role="option"]')].map((o) => o.textContent.trim());
      return list.length > 0 ? list : null;
    });
    assert.ok(['Stage', 'Due', 'Spent', 'Tags'].every((n) => offered.includes(n)), `the field list offers the properties: ${JSON.stringify(offered)}`);
    await k.exec(() => [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((o) => o.textContent.trim() === 'Stage').setAttribute('data-e2e', 'field-stage'));
    await clickAt(k, origin, '[data-e2e="field-stage"]');
    await clickAt(k, origin, `${panel} [data-testid="filter-row"] [aria-label="Filter value"]`);
    await k.waitFor(() => [...document.querySelectorAll('[role="listbox"] [role="option"]')].some((o) => o.textContent.trim() === 'Shipped'));
    await k.exec(() => [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((o) => o.textContent.trim() === 'Shipped').setAttribute('data-e2e', 'value-done'));
    await clickAt(k, origin, '[data-e2e="value-done"]');
    // The folder has no Stage: "is Shipped" hides it with the Draft file.
    await k
      .waitFor((p) => JSON.stringify([...document.querySelectorAll(`${p} [data-testid="file-row"]`)].map((r) => r.getAttribute('data-path').split('/').pop())) === JSON.stringify(['alpha.txt']), { args: [pane], timeout: 10000 })
      .catch(async (e) => {
        await screenshot('filter');
        const seen = await k.exec((id) => {
          const pane = window.__KORVEL_PLUGIN_HOST__.core().activePane;
          const ws = pane.view.sortContext().workspace;
          return {
            filter: pane.view.filter.filterGroup,
            cells: pane.fileSystem.files.map((f) => [f.name, ws?.cell(f, id) ?? null, pane.workspace.getPropertyValueState(f.path, id)]),
          };
        }, props.Stage);
        throw new Error(`${e.message}; ${JSON.stringify(seen)}`);
      });
    // "is not Shipped" keeps what has another Stage and what has none.
    await clickAt(k, origin, `${panel} [data-testid="filter-row"] [aria-label="Filter operator"]`);
    await chooseListOption('is not');
    await k.waitFor((p) => document.querySelectorAll(`${p} [data-testid="file-row"]`).length === 2, { args: [pane], timeout: 10000 }).catch(() => {});
    assert.deepEqual(await shownRows(), ['sub', 'beta.txt']);
  } finally {
    // The filter is taken off again with its remove button.
    if (await k.exec((s) => !!document.querySelector(s), `${panel} [data-testid="filter-row"]`)) await clickAt(k, origin, `${panel} [data-testid="filter-row"] [aria-label="Remove filter"]`);
    await k.waitFor((p) => document.querySelectorAll(`${p} [data-testid="file-row"]`).length === 3, { args: [pane], timeout: 10000 });
    key('Escape');
    await sleep(300);
  }
});

const END_SWITCH = '[role="switch"][data-e2e="end-date"]';

/** Marks the open picker's "End date" switch as END_SWITCH. */
async function findEndSwitch() {
  await k.waitFor(() => {
    const s = [...document.querySelectorAll('[role="switch"]')].find((e) => e.textContent.includes('End date'));
    s?.setAttribute('data-e2e', 'end-date');
    return !!s;
  });
}

/** Turns "End date" on with a click and waits for it to stay on. */
async function switchEndDateOn(what) {
  await clickAt(k, origin, END_SWITCH);
  await k.waitFor((s) => document.querySelector(s)?.getAttribute('aria-checked') === 'true', { args: [END_SWITCH], timeout: 5000 }).catch(async (e) => {
    await screenshot(what);
    throw new Error(`"End date" did not stay on (${what}): ${e.message}`);
  });
}

/** Clicks the days of the shown month, one after the other. */
async function pickDays(days) {
  for (const day of days) {
    await k.exec((day) => {
      for (const d of document.querySelectorAll('[data-e2e-day]')) d.removeAttribute('data-e2e-day');
      [...document.querySelectorAll('.kor-date-picker__day')].find((d) => d.textContent.trim() === day && !d.className.includes('outside'))?.setAttribute('data-e2e-day', day);
    }, day);
    await clickAt(k, origin, `[data-e2e-day="${day}"]`);
  }
}

test('a Date cell of the table takes an end date', async () => {
  await clickAt(k, origin, cell('alpha.txt', 'Due'));
  const endSwitch = END_SWITCH;
  await findEndSwitch();
  // The switch draws its track on the popover, not only its knob.
  const colours = await k.exec((s) => {
    const knob = document.querySelector(`${s} .kor-date-picker__knob`);
    let panel = knob.parentElement;
    while (panel && getComputedStyle(panel).backgroundColor.replace(/\s/g, '').match(/rgba\(\d+,\d+,\d+,0\)|transparent/)) panel = panel.parentElement;
    return { knob: getComputedStyle(knob).backgroundColor, panel: panel ? getComputedStyle(panel).backgroundColor : null, shadow: getComputedStyle(knob).boxShadow };
  }, endSwitch);
  assert.ok(colours.knob !== colours.panel || colours.shadow !== 'none', `the switch track stands out: ${JSON.stringify(colours)}`);
  await switchEndDateOn('end-date');
  await pickDays(['10', '14']);
  const stored = await waitStored('alpha.txt', 'Due', (v) => typeof v?.valueDateEnd === 'number', 'the Due cell has an end date');
  assert.equal(new Date(stored.valueDate).getDate(), 10);
  assert.equal(new Date(stored.valueDateEnd).getDate(), 14);
  key('Escape');
  await sleep(300);
});

test('an empty Date cell takes an end date: with "End date" on, the first day picked is the start and the second the end', async () => {
  assert.equal(await cellValue('beta.txt', 'Due'), null, 'the cell starts empty');
  await clickAt(k, origin, cell('beta.txt', 'Due'));
  await findEndSwitch();
  await switchEndDateOn('empty-end-date');
  // The picker shows the current month on an empty cell.
  await pickDays(['3', '7']);
  const stored = await waitStored('beta.txt', 'Due', (v) => typeof v?.valueDateEnd === 'number', 'the empty Due cell got an end date');
  const now = new Date();
  assert.deepEqual([new Date(stored.valueDate).getDate(), new Date(stored.valueDateEnd).getDate(), new Date(stored.valueDate).getMonth()], [3, 7, now.getMonth()]);
  key('Escape');
  await sleep(300);
});

test('a press on any field of an empty Time cell starts in the hours: 02, Tab, 30 stores 9,000 seconds', async () => {
  const spent = cell('beta.txt', 'Spent');
  const clear = () =>
    k.exec((path, id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.setPropertyValue(path, 'beta.txt', id, {}), join(folder, 'beta.txt'), props.Spent);
  const leave = async () => {
    // The focus leaves the cell with a click on another row.
    await clickAt(k, origin, `${row('alpha.txt')} [data-column="name"]`);
    await k.waitFor((s) => !document.querySelector(s)?.contains(document.activeElement), { args: [spent], timeout: 5000 });
  };
  try {
    for (const field of ['Hours', 'Minutes', 'Seconds']) {
      await clear();
      await waitStored('beta.txt', 'Spent', (v) => v === null || v?.valueNumber === undefined, 'the Time cell was cleared');
      const at = await steadyCentre(k, `${spent} input[aria-label="${field}"]`);
      await clickPoint(k, origin, at, { required: `the ${field} field` });
      const focused = await k.exec(() => document.activeElement?.getAttribute('aria-label'));
      assert.equal(focused, 'Hours', `a press on ${field} puts the caret in the hours`);
      key('0', '2', 'Tab', '3', '0', 'Tab');
      await waitStored('beta.txt', 'Spent', (v) => v?.valueNumber === 9000, `typed after a press on ${field}`);
      await leave();
    }
  } finally {
    await leave();
    await clear();
  }
});

test('switching Details → Boards → Calendar → Details keeps the columns the saved view shows', async () => {
  const trigger = `${pane} [data-explorer-configuration-trigger="view"]`;
  const panel = '[data-testid="explorer-configuration-panel"]';
  const modeButton = (name) => `${panel} .kor-configure-view__mode[title="${name}"]`;
  const visibility = async (action, labels) => {
    await clickAt(k, origin, `${panel} .kor-configure-view__nav`);
    for (const label of labels) await clickAt(k, origin, `${panel} [aria-label="${action} ${label}"]`);
    await clickAt(k, origin, `${panel} [aria-label="Back"]`);
    await k.waitFor((p) => !!document.querySelector(`${p} .kor-configure-view__modes`), { args: [panel] });
  };
  const WITH_BUILTINS = [...PROPERTY_HEADERS, 'Format', 'Created'];
  await clickAt(k, origin, trigger);
  await k.waitFor((p) => !!document.querySelector(`${p} .kor-configure-view__modes`), { args: [panel] });
  try {
    await visibility('Show', ['Format', 'Created']);
    await waitForHeaders(WITH_BUILTINS, 'Format and Created shown');
    const storedShown = async () => visibleIn((await storedViews()).find((v) => v.id === 'v-table'));
    const end = Date.now() + 10000;
    while (!(await storedShown()).includes('created') && Date.now() < end) await sleep(150);
    for (const [name, mode] of [['Boards', 'boards'], ['Calendar', 'calendar'], ['Details', 'details']]) {
      await clickAt(k, origin, modeButton(name));
      await k.waitFor((mode) => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode === mode, { args: [mode], timeout: 10000 });
      await sleep(400);
    }
    await waitForHeaders(WITH_BUILTINS, 'back in Details');
    await sleep(800);
    assert.deepEqual(await storedShown(), ['name', ...['Stage', 'Due', 'Spent', 'Tags'].map((n) => `prop_${props[n]}`), 'fileType', 'created'], 'the stored view keeps them');
  } finally {
    if ((await headers()).includes('Format')) await visibility('Hide', ['Format', 'Created']);
    key('Escape');
    await sleep(300);
  }
  await waitForHeaders(PROPERTY_HEADERS, 'Format and Created hidden again');
});

test('a click on an option row away from its chip chooses the option', async () => {
  await clickAt(k, origin, cell('beta.txt', 'Stage'));
  const target = await k.waitFor((id) => {
    const r = document.querySelector(`[data-option-row="${id}"]`);
    if (!r) return null;
    const chip = r.querySelector('.kor-option-row__chip-button').getBoundingClientRect();
    const box = r.getBoundingClientRect();
    // Between the chip's right edge and the row's controls.
    return { x: Math.round(chip.right + (box.right - chip.right) / 3), y: Math.round(box.top + box.height / 2) };
  }, { args: [options.Shipped], timeout: 10000 });
  await clickPoint(k, origin, target, { required: 'the option row' });
  await waitStored('beta.txt', 'Stage', (v) => v?.valueText === options.Shipped, 'the row click chose Shipped');
  key('Escape');
  await sleep(300);
});

test('Create Relation Property: the target select opens with ArrowDown and chooses with Enter', async () => {
  const dialog = '[role="dialog"][aria-label="Create Relation Property"]';
  const list = '.kor-select-layer [role="listbox"]';
  await clickAt(k, origin, `${pane} [data-testid="details-add-property"]`);
  await clickAt(k, origin, '[role="menu"] [data-id="add-property-relation"]');
  const trigger = `${dialog} button[data-relation-target]`;
  try {
    await clickAt(k, origin, trigger);
    await k.waitFor((l) => document.querySelectorAll(`${l} [role="option"]`).length >= 2, { args: [list], timeout: 10000 });
    // The list has the keyboard: Escape closes it (the dialog stays), ArrowDown opens it again, Down moves, Enter chooses.
    await k.exec(() => {
      window.__klog = [];
      const who = (el) => (el ? `${el.tagName}.${String(el.className).split(' ')[0]}${el.getAttribute?.('role') ? '[' + el.getAttribute('role') + ']' : ''}` : 'null');
      const hl = () => document.querySelector('.kor-select-layer [data-highlighted="true"]')?.textContent?.trim().slice(0, 20) ?? '-';
      document.addEventListener('keydown', (e) => window.__klog.push(`${performance.now().toFixed(0)} kd ${e.key} on ${who(e.target)} active ${who(document.activeElement)} hl ${hl()}`), true);
      document.addEventListener('keyup', (e) => window.__klog.push(`${performance.now().toFixed(0)} ku ${e.key} hl ${hl()}`), true);
      document.addEventListener('focusin', (e) => window.__klog.push(`${performance.now().toFixed(0)} focusin ${who(e.target)}`), true);
      document.addEventListener('mouseover', (e) => window.__klog.push(`${performance.now().toFixed(0)} mouseover ${who(e.target)}`), true);
      new MutationObserver(() => window.__klog.push(`${performance.now().toFixed(0)} hl now ${hl()}`)).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-highlighted'] });
    });
    key('Escape');
    await k.waitFor((l, d) => !document.querySelector(l) && !!document.querySelector(d), { args: [list, dialog], timeout: 5000 }).catch(async (e) => {
      await screenshot('relation-select-escape');
      throw new Error(`Escape did not close the list alone: ${e.message}; focus on ${await k.exec(() => document.activeElement?.outerHTML.slice(0, 160))}`);
    });
    key('Down');
    await k.waitFor((l) => !!document.querySelector(`${l} [role="option"]`), { args: [list], timeout: 5000 }).catch(async (e) => {
      await screenshot('relation-select');
      throw new Error(`ArrowDown did not open the list: ${e.message}; focus on ${await k.exec(() => document.activeElement?.outerHTML.slice(0, 160))}`);
    });
    key('Down', 'Return');
    await k
      .waitFor((t, l) => !document.querySelector(l) && (document.querySelector(t)?.textContent ?? '').includes('Other'), { args: [trigger, list], timeout: 5000 })
      .catch(async (e) => {
        throw new Error(`Enter did not choose Other: ${e.message}; the select reads ${JSON.stringify(await k.exec((t) => document.querySelector(t)?.textContent, trigger))}; log ${JSON.stringify(await k.exec(() => window.__klog), null, 1)}`);
      });
  } finally {
    for (let i = 0; i < 3 && (await k.exec((d) => !!document.querySelector(d), dialog)); i++) {
      key('Escape');
      await sleep(400);
    }
  }
});

test('the Add property button stays whole and clickable in a long listing with a long row of columns', async () => {
  // A long listing: the vertical scrollbar takes its width from the header's right end.
  for (let i = 0; i < 60; i++) writeFileSync(join(folder, `zz-${String(i).padStart(2, '0')}.txt`), `${i}\n`);
  await k.waitFor((p) => document.querySelector(`${p} [data-testid="details-view"]`)?.scrollHeight > document.querySelector(`${p} [data-testid="details-view"]`)?.clientHeight, { args: [pane], timeout: 20000 });
  await sleep(500);
  let box = await k.exec((p) => {
    const b = document.querySelector(`${p} [data-testid="details-add-property"]`).getBoundingClientRect();
    const view = document.querySelector(`${p} [data-testid="details-view"]`);
    const v = view.getBoundingClientRect();
    return { left: b.left, right: b.right, viewRight: v.left + view.clientWidth };
  }, pane);
  assert.ok(box.right <= box.viewRight + 0.5, `the button lies clear of the vertical scrollbar: ${JSON.stringify(box)}`);
  await clickAt(k, origin, `${pane} [data-testid="details-add-property"]`).catch(async (e) => {
    await screenshot('add-property-long');
    const hit = await k.exec((p) => {
      const b = document.querySelector(`${p} [data-testid="details-add-property"]`).getBoundingClientRect();
      return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.outerHTML.slice(0, 200);
    }, pane);
    throw new Error(`${e.message}; ${JSON.stringify(box)}; the point hits ${hit}`);
  });
  await k.waitFor(() => !!document.querySelector('[role="menu"] [data-id="add-property-number"]'), { timeout: 5000 });
  key('Escape');
  await sleep(300);

  // Wide columns, so the row of columns runs far past the window (in the short listing again).
  for (let i = 0; i < 60; i++) rmSync(join(folder, `zz-${String(i).padStart(2, '0')}.txt`));
  await k.waitFor((p) => document.querySelectorAll(`${p} [data-testid="file-row"]`).length === 3, { args: [pane], timeout: 20000 });
  await k.exec((ids) => {
    const pane = window.__KORVEL_PLUGIN_HOST__.core().activePane;
    for (const id of ids) pane.columns.setColumnWidth(id, 700);
  }, ['Stage', 'Due', 'Spent', 'Tags'].map((n) => `prop_${props[n]}`));
  await sleep(800);
  box = await k.exec((p) => {
    const b = document.querySelector(`${p} [data-testid="details-add-property"]`).getBoundingClientRect();
    const view = document.querySelector(`${p} [data-testid="details-view"]`);
    const v = view.getBoundingClientRect();
    return { left: b.left, right: b.right, viewRight: v.left + view.clientWidth };
  }, pane);
  assert.ok(box.right <= box.viewRight + 0.5 && box.left >= 0, `the button lies inside the visible area: ${JSON.stringify(box)}`);
  await clickAt(k, origin, `${pane} [data-testid="details-add-property"]`);
  await k.waitFor(() => !!document.querySelector('[role="menu"] [data-id="add-property-number"]'), { timeout: 5000 });
  key('Escape');
  await sleep(300);
});

test('the Add property button stays whole and clickable in a long listing scrolled sideways past very wide columns', async () => {
  // The wide columns of the test before stay; a long listing again, so both scrollbars show.
  for (let i = 0; i < 60; i++) writeFileSync(join(folder, `zw-${String(i).padStart(2, '0')}.txt`), `${i}\n`);
  const view = `${pane} [data-testid="details-view"]`;
  await k.waitFor((v) => {
    const e = document.querySelector(v);
    return !!e && e.scrollHeight > e.clientHeight && e.scrollWidth > e.clientWidth + 1000;
  }, { args: [view], timeout: 20000 });
  await sleep(500);
  const body = await steadyCentre(k, row('zw-02.txt'), { maxHalfWidth: 200 });
  const scrolled = () => k.exec((v) => ({ left: document.querySelector(v).scrollLeft, top: document.querySelector(v).scrollTop, maxLeft: document.querySelector(v).scrollWidth - document.querySelector(v).clientWidth }), view);
  /** The wheel over the listing (6/7: sideways, 5: down), until the listing has moved. */
  const wheel = async (button, times, moved) => {
    xdo('mousemove', '--sync', String(origin.x + body.x), String(origin.y + body.y));
    await sleep(100);
    xdo('click', '--repeat', String(times), '--delay', '40', button);
    await k.waitFor(moved, { args: [view], timeout: 5000 }).catch(async (e) => {
      throw new Error(`the wheel did not scroll the listing: ${e.message}; ${JSON.stringify(await scrolled())}`);
    });
    await sleep(400);
  };
  const check = async (what) => {
    const box = await k.exec((p, v) => {
      const b = document.querySelector(`${p} [data-testid="details-add-property"]`).getBoundingClientRect();
      const e = document.querySelector(v);
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      const right = document.elementFromPoint(b.right - 3, b.top + b.height / 2);
      const ok = (h) => !!h?.closest('[data-testid="details-add-property"]');
      return { left: b.left, right: b.right, top: b.top, viewLeft: r.left, viewRight: r.left + e.clientWidth, viewTop: r.top, centre: ok(hit), rightEdge: ok(right), hit: hit?.outerHTML.slice(0, 160) };
    }, pane, view);
    assert.ok(box.left >= box.viewLeft && box.right <= box.viewRight + 0.5 && box.top >= box.viewTop - 0.5, `${what}: the button lies inside the visible listing: ${JSON.stringify(box)}`);
    assert.ok(box.centre && box.rightEdge, `${what}: the button answers across its width: ${JSON.stringify(box)}`);
    await clickAt(k, origin, `${pane} [data-testid="details-add-property"]`);
    await k.waitFor(() => !!document.querySelector('[role="menu"] [data-id="add-property-number"]'), { timeout: 5000 }).catch(async (e) => {
      await screenshot('add-property-sideways');
      throw new Error(`${what}: no menu: ${e.message}; ${JSON.stringify(box)}`);
    });
    key('Escape');
    await k.waitFor(() => !document.querySelector('[role="menu"] [data-id="add-property-number"]'), { timeout: 5000 });
    await sleep(300);
  };
  try {
    // Sideways until the Name column is out of sight, and down the long listing.
    await wheel('7', 6, (v) => document.querySelector(v).scrollLeft > 300);
    await wheel('5', 3, (v) => document.querySelector(v).scrollTop > 0);
    const at = await scrolled();
    assert.ok(at.left < at.maxLeft - 100, `the listing is scrolled partway: ${JSON.stringify(at)}`);
    await check('partway');
    // To the far end of the row of columns.
    await wheel('7', 40, (v) => {
      const e = document.querySelector(v);
      return e.scrollLeft >= e.scrollWidth - e.clientWidth - 1;
    });
    await check('at the far end');
  } finally {
    for (let i = 0; i < 60; i++) rmSync(join(folder, `zw-${String(i).padStart(2, '0')}.txt`));
  }
});

test('after a restart the Workspace Folder tab active at start shows its views and their columns', async () => {
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().layouts.scheduleSave());
  await sleep(2500);
  const root = k.root;
  await k.stop({ keepRoot: true });
  k = await startKorvel({ root });
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await waitForPath(folder);
  const pills = await k
    .waitFor(() => {
      const names = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="saved-view-pill"]')].map((p) => p.textContent.trim());
      return names.length >= 2 ? names : null;
    }, { timeout: 20000 })
    .catch(async (e) => {
      await screenshot('restart-views');
      throw new Error(`the views are hidden at start: ${e.message}`);
    });
  assert.deepEqual(pills, ['Table', 'Cards']);
  await waitForHeaders(PROPERTY_HEADERS, 'the Table view at start');
});
