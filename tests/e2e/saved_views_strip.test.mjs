// The saved-views strip above the listing on the real app: a view created from the strip is stored
// for the folder, a second one too, and clicking a pill switches the pane between them; clicking the
// active pill opens its menu instead of leaving the view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
let dir;

before(async () => {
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
  const items = await k.exec(() => [...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent.trim()));
  assert.deepEqual(items, ['Rename view', 'Duplicate view', 'Add view to subdirectories', 'Delete view']);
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
