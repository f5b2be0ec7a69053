// The saved-views strip above the listing on the real app: a view created from the strip is stored
// for the folder, a second one too, and clicking a pill switches the pane between them; clicking the
// active pill opens its menu (its first row edits the view's name and icon) instead of leaving the
// view. Pills dragged with the real pointer reorder the stored list; in a partial strip the hidden
// views keep their places.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, readdirSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { findFiles } from './lib/files.mjs';
import { saveScreenshot, screenOrigin } from './lib/window.mjs';
import { startPrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let k;
let dir;
let xvfb;

before(async () => {
  // Its own X server: the pointer drags and the typed name need the pointer and the keyboard focus,
  // which windows of tests running alongside would otherwise take.
  xvfb = await startPrivateX();
  k = await startKorvel();
  dir = join(realpathSync(k.root), 'strip');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'a.txt'), 'a');
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), dir);
  await k.waitFor((dir) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.currentPath === dir, { args: [dir], timeout: 10000 });
});

after(async () => {
  await k?.stop();
  xvfb?.kill();
});

const stored = async () => JSON.parse((await k.invoke('get_scope_saved_views_cmd', { scopePath: dir })) ?? '[]');
const strip = '[data-testid="explorer-pane"] [data-tour="saved-view-strip"]';

/** Creates a view through the strip's create button and the Create View dialog. */
async function createFromStrip(name) {
  const clicked = await k.exec((strip) => {
    const button = document.querySelector(`${strip} [data-testid="saved-view-create"]`);
    button?.click();
    return !!button;
  }, strip);
  assert.ok(clicked, 'the strip has a create button');
  await k.waitFor(() => !!document.querySelector('[data-testid="create-view-modal"] input'), { timeout: 5000 });
  await k.exec((name) => {
    const input = document.querySelector('[data-testid="create-view-modal"] input');
    input.value = name;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, name);
  await k.exec(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Create')?.click());
  await k.waitFor((name) => [...document.querySelectorAll('[data-testid="saved-view-pill"]')].some((p) => p.textContent.trim() === name), { args: [name], timeout: 5000 });
}

const pills = () =>
  k.exec((strip) => [...document.querySelectorAll(`${strip} [data-testid="saved-view-pill"]`)].map((p) => ({ name: p.textContent.trim(), active: p.getAttribute('aria-pressed') === 'true' })), strip);

test('views created from the strip are stored, and a pill switches between them', async () => {
  await k.waitFor((strip) => document.querySelector(strip)?.textContent.includes('Create saved view'), { args: [strip], timeout: 10000 });
  await createFromStrip('First');
  let views = await stored();
  assert.deepEqual(views.map((v) => v.name), ['First']);

  await createFromStrip('Second');
  views = await stored();
  assert.deepEqual(views.map((v) => v.name), ['First', 'Second']);
  assert.deepEqual(await pills(), [{ name: 'First', active: false }, { name: 'Second', active: true }]);

  await k.exec((strip) => [...document.querySelectorAll(`${strip} [data-testid="saved-view-pill"]`)].find((p) => p.textContent.trim() === 'First').click(), strip);
  await k.waitFor((id) => window.__KORVEL_PLUGIN_HOST__.core().activePane.activeSavedViewId === id, { args: [views[0].id], timeout: 5000 });
  assert.deepEqual(await pills(), [{ name: 'First', active: true }, { name: 'Second', active: false }]);

  // The active pill opens its menu; the view stays active.
  await k.exec((strip) => document.querySelector(`${strip} [data-testid="saved-view-pill"][aria-pressed="true"]`).click(), strip);
  await k.waitFor(() => [...document.querySelectorAll('[role="menuitem"]')].some((m) => m.textContent.includes('Rename view')), { timeout: 5000 });
  const items = await k.exec(() => [...document.querySelectorAll('[role="menuitem"]')].map((m) => m.getAttribute('aria-label') || m.textContent.trim()));
  assert.deepEqual(items, ['Saved view identity', 'Rename view', 'Duplicate view', 'Add view to subdirectories', 'Delete view']);
  assert.equal(await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.activeSavedViewId), views[0].id);
  await k.exec(() => [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent.includes('Delete view')).click());
  await k.waitFor(() => document.querySelectorAll('[data-testid="saved-view-pill"]').length === 1, { timeout: 5000 });
  assert.deepEqual((await stored()).map((v) => v.name), ['Second']);
});

test('a view copied into the sub-folders from its pill menu reaches each of them once', async () => {
  for (const sub of ['one', 'two']) mkdirSync(join(dir, sub), { recursive: true });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.refresh());
  await k.exec((strip) => document.querySelector(`${strip} [data-testid="saved-view-pill"]`).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })), strip);
  await k.waitFor(() => [...document.querySelectorAll('[role="menuitem"]')].some((m) => m.textContent.includes('Add view to subdirectories')), { timeout: 5000 });
  await k.exec(() => [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent.includes('Add view to subdirectories')).click());
  await k.waitFor(() => document.querySelector('[data-testid="propagate-view-count"]')?.textContent.trim() === '2 folders will receive this view.', { timeout: 10000 });
  await k.exec(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Continue').click());
  await k.waitFor(() => document.querySelector('[data-testid="propagate-view-summary"]')?.textContent.trim() === 'Added: 2', { timeout: 10000 });
  await k.exec(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Close').click());
  for (const sub of ['one', 'two']) {
    const views = JSON.parse((await k.invoke('get_scope_saved_views_cmd', { scopePath: join(dir, sub) })) ?? '[]');
    assert.deepEqual(views.map((v) => v.name), ['Second'], sub);
  }
});

test('the explorer controls follow the bar order and carry their tour marks', async () => {
  const controls = await k.exec(() =>
    [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="view-bar"] [role="group"] button')].map((b) => [b.getAttribute('data-command-id'), b.getAttribute('data-tour')]),
  );
  assert.deepEqual(controls, [
    ['core.view.sortFilter', 'pathbar-sort-filter'],
    ['core.view.configure', 'pathbar-view-config'],
    ['core.search', 'pathbar-search'],
    ['core.view.generalOptions', null],
    ['core.file.new', 'pathbar-new'],
  ]);
});

/** The saved view ids of the folder presentation holding `someId`, as profile.db stores them. */
function storedOrderInDb(someId) {
  const [db] = findFiles(k.root, 'profile.db');
  assert.ok(db, 'the profile store exists');
  const rows = execFileSync('sqlite3', ['-json', '-cmd', '.timeout 5000', db, 'SELECT presentation_json FROM folder_presentations'], { encoding: 'utf8' });
  for (const row of JSON.parse(rows || '[]')) {
    const views = JSON.parse(row.presentation_json).savedViews ?? [];
    if (views.some((v) => v.id === someId)) return views.map((v) => v.id);
  }
  return null;
}

/** The strip's pills on screen: id, name, centre in page coordinates. */
const pillBoxes = () =>
  k.exec(
    (strip) =>
      [...document.querySelectorAll(`${strip} [data-testid="saved-view-pill"]`)].map((p) => {
        const r = p.getBoundingClientRect();
        return { id: p.getAttribute('data-view-id'), name: p.textContent.trim(), x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), left: r.left, right: r.right };
      }),
    strip,
  );

/** Presses on `from`, moves the pointer in steps to `toX` and releases, all through the X server. */
async function dragPill(origin, from, toX) {
  xdo('mousemove', '--sync', String(origin.x + from.x), String(origin.y + from.y));
  await sleep(80);
  xdo('mousedown', '1');
  await sleep(50);
  const step = toX > from.x ? 12 : -12;
  for (let x = from.x; Math.abs(x - toX) > Math.abs(step); x += step) {
    xdo('mousemove', String(origin.x + x), String(origin.y + from.y));
    await sleep(16);
  }
  xdo('mousemove', '--sync', String(origin.x + toX), String(origin.y + from.y));
  await sleep(250);
  xdo('mouseup', '1');
}

test('dragging pills with the pointer reorders the stored views; in a partial strip hidden views keep their slots', { timeout: 90000 }, async () => {
  const template = (await stored())[0];
  const dragDir = join(realpathSync(k.root), 'drag');
  mkdirSync(dragDir, { recursive: true });
  const names = ['Alpha quarterly planning overview', 'Bravo release candidate checklist', 'Charlie design review archive', 'Delta customer feedback digest', 'Echo infrastructure cost report'];
  const views = names.map((name) => ({ ...template, id: randomUUID(), name }));
  const ids = views.map((v) => v.id);
  await k.invoke('set_scope_saved_views_cmd', { scopePath: dragDir, viewsJson: JSON.stringify(views) });
  await k.exec((d) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(d), dragDir);
  await k.waitFor((n) => document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="saved-view-pill"]').length >= 2 && document.querySelector('[data-testid="explorer-pane"] [data-tour="saved-view-strip"]')?.getAttribute('data-layout') === 'partial', { args: [names.length], timeout: 10000 });
  // Let the strip settle on its measured layout before pressing.
  await sleep(400);
  const origin = await screenOrigin(k);
  let shown = await pillBoxes();
  const visible = shown.map((p) => p.id);
  assert.ok(visible.length >= 2 && visible.length < ids.length, `a partial strip: ${JSON.stringify(visible)}`);
  const hidden = ids.filter((id) => !visible.includes(id));

  // The first visible pill goes behind the last visible one.
  const first = shown[0];
  const last = shown.at(-1);
  await dragPill(origin, first, Math.round(last.right - 4));
  const moved = [...visible.slice(1), visible[0]];
  const slots = ids.map((id) => (visible.includes(id) ? null : id));
  const queue = [...moved];
  const expected = slots.map((id) => id ?? queue.shift());
  const until = Date.now() + 10000;
  let order = null;
  while (Date.now() < until) {
    order = JSON.parse((await k.invoke('get_scope_saved_views_cmd', { scopePath: dragDir })) ?? '[]').map((v) => v.id);
    if (order.join() === expected.join()) break;
    await sleep(100);
  }
  assert.deepEqual(order, expected, 'the stored order after the drag');
  for (const id of hidden) assert.equal(order.indexOf(id), ids.indexOf(id), 'a hidden view keeps its slot');
  assert.deepEqual(storedOrderInDb(ids[0]), expected, 'profile.db holds the new order');
  await k.waitFor((want) => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="saved-view-pill"]')].map((p) => p.getAttribute('data-view-id')).join() === want, { args: [moved.join()], timeout: 5000 });
  await saveScreenshot(k, 'saved-views-strip', 'after-drag');

  // A drag that ends outside the strip stores nothing.
  shown = await pillBoxes();
  xdo('mousemove', '--sync', String(origin.x + shown[0].x), String(origin.y + shown[0].y));
  await sleep(80);
  xdo('mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    xdo('mousemove', String(origin.x + shown[0].x + i * 10), String(origin.y + shown[0].y + i * 25));
    await sleep(16);
  }
  await sleep(200);
  xdo('mouseup', '1');
  await sleep(500);
  assert.deepEqual(storedOrderInDb(ids[0]), expected, 'a cancelled drag leaves the order');
  assert.deepEqual((await pillBoxes()).map((p) => p.id), moved);
});

test("a pill menu's identity row renames the view and sets its icon", { timeout: 60000 }, async () => {
  const dragDir = join(realpathSync(k.root), 'drag');
  const before = JSON.parse((await k.invoke('get_scope_saved_views_cmd', { scopePath: dragDir })) ?? '[]');
  const shown = await pillBoxes();
  const target = shown[0];
  const origin = await screenOrigin(k);
  xdo('mousemove', '--sync', String(origin.x + target.x), String(origin.y + target.y));
  await sleep(80);
  xdo('click', '3');
  await k.waitFor(() => !!document.querySelector('[role="menu"] [aria-label="Saved view identity"] input[aria-label="Saved view name"]'), { timeout: 5000 });
  const input = await k.exec(() => {
    const r = document.querySelector('[role="menu"] input[aria-label="Saved view name"]').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  xdo('mousemove', '--sync', String(origin.x + input.x), String(origin.y + input.y));
  await sleep(80);
  xdo('click', '1');
  await k.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Saved view name', { timeout: 5000 });
  xdo('key', 'ctrl+a');
  xdo('type', '--delay', '20', 'Renamed in menu');
  xdo('key', 'Return');
  const named = async () => JSON.parse((await k.invoke('get_scope_saved_views_cmd', { scopePath: dragDir })) ?? '[]').find((v) => v.id === target.id);
  let end = Date.now() + 10000;
  while (Date.now() < end && (await named())?.name !== 'Renamed in menu') await sleep(100);
  assert.equal((await named())?.name, 'Renamed in menu');

  // The icon: chosen in the picker of the same row, stored at once.
  await k.exec(() => document.querySelector('[role="menu"] [aria-label="Saved view identity"] .icon-picker-trigger button').click());
  await k.waitFor(() => document.querySelectorAll('[aria-label="Select icon"] [role="option"]').length > 0, { timeout: 30000 });
  await k.exec(() => {
    const search = document.querySelector('[aria-label="Select icon"] input[placeholder="Search icons..."]');
    search.value = 'star';
    search.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await k.waitFor(() => {
    const found = [...document.querySelectorAll('[aria-label="Select icon"] [role="option"]')].map((b) => b.dataset.iconId);
    return found.length > 0 && found.every((id) => id.includes('star'));
  }, { timeout: 10000 });
  const picked = await k.exec(() => {
    const option = document.querySelector('[aria-label="Select icon"] [role="option"]');
    option.click();
    return option.dataset.iconId;
  });
  end = Date.now() + 10000;
  while (Date.now() < end && (await named())?.icon !== picked) await sleep(100);
  assert.equal((await named())?.icon, picked);
  await saveScreenshot(k, 'saved-views-strip', 'identity-row');
  xdo('key', 'Escape');
  await k.waitFor((id) => document.querySelector(`[data-testid="saved-view-pill"][data-view-id="${id}"]`)?.textContent.trim() === 'Renamed in menu', { args: [target.id], timeout: 5000 });
  // Nothing else changed: the order and the other views stay.
  const after = JSON.parse((await k.invoke('get_scope_saved_views_cmd', { scopePath: dragDir })) ?? '[]');
  assert.deepEqual(after.map((v) => v.id), before.map((v) => v.id));
  assert.deepEqual(after.filter((v) => v.id !== target.id), before.filter((v) => v.id !== target.id));
});
