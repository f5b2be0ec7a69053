// The view manager on the real app: a folder's entries in the pane's order (folders first, locale
// collation, hidden files left out), the order following a change of the sort, and the view-mode
// menu of the path bar listing the registered views with the current one checked; with more than one
// view, choosing another switches the pane.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
let dir;

before(async () => {
  k = await startKorvel();
  dir = join(realpathSync(k.root), 'views');
  mkdirSync(join(dir, 'Zdir'), { recursive: true });
  for (const name of ['b.txt', 'a10.txt', 'a9.txt', 'Apple.txt', '.hidden']) writeFileSync(join(dir, name), name);
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), dir);
});

after(async () => {
  await k?.stop();
});

/** The names the pane shows, in screen order. */
const shownNames = () =>
  k.exec(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].map((r) => r.getAttribute('data-path').split('/').pop()));

async function waitForNames(expected) {
  const want = JSON.stringify(expected);
  await k.waitFor((want) => JSON.stringify([...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].map((r) => r.getAttribute('data-path').split('/').pop())) === want, { args: [want], timeout: 10000 }).catch(() => {});
  assert.deepEqual(await shownNames(), expected);
}

test('the pane lists its folder in the view manager order and follows a change of the sort', async () => {
  // Names in the page's own locale collation (the POSIX locale orders capitals first), digits as text.
  const files = await k.exec(() => ['b.txt', 'a10.txt', 'a9.txt', 'Apple.txt'].sort(new Intl.Collator(undefined, { usage: 'sort' }).compare));
  assert.ok(files.indexOf('a10.txt') < files.indexOf('a9.txt'));
  await waitForNames(['Zdir', ...files]);
  await k.exec(() => {
    window.__KORVEL_PLUGIN_HOST__.core().activePane.view.sort.order = 'desc';
  });
  await waitForNames(['Zdir', ...[...files].reverse()]);
  await k.exec(() => {
    window.__KORVEL_PLUGIN_HOST__.core().activePane.view.sort.criteria = [];
  });
  await waitForNames(['Zdir', ...files]);
});

test('the view-mode menu lists the registered views and switches the pane', async () => {
  // The views the menu offers here: collection-only ones (Boards) only in a folder with properties.
  const registered = await k.exec(() => {
    const core = window.__KORVEL_PLUGIN_HOST__.core();
    const ctx = { pane: core.activePane, hasPropertySchema: core.activePane.hasPropertySchema };
    return core.commands.getCommand('core.view.mode')?.children?.filter((c) => !c.when || c.when(ctx)).map((c) => c.id) ?? null;
  });
  assert.ok(registered && registered.length > 0, 'no view is registered');
  assert.equal(registered[0], 'core.view.details');
  // The path bar's custom zone starts empty: place the view-mode drop-down there.
  await k.exec(() =>
    window.__KORVEL_PLUGIN_HOST__.core().config.setPathBarConfigV3({ version: 3, items: [{ type: 'command', commandId: 'core.view.mode', config: { showLabel: false } }], customGroups: [] }),
  );
  await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="view-mode-button"]') !== null, { timeout: 5000 });

  const openMenu = async () => {
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="view-mode-button"]').click());
    await k.waitFor(() => document.querySelectorAll('[role="menu"] [role="menuitem"]').length > 0, { timeout: 5000 });
    return k.exec(() =>
      [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => ({ id: i.getAttribute('data-id'), label: (i.querySelector('.kor-overlay-item__label') ?? i).textContent.trim(), checked: !!i.querySelector('.kor-context-menu__check') })),
    );
  };
  const rows = await openMenu();
  assert.deepEqual(rows.map((r) => r.id), registered);
  assert.deepEqual(rows[0], { id: 'core.view.details', label: 'Details View', checked: true });
  assert.ok(rows.slice(1).every((r) => !r.checked));

  if (rows.length === 1) {
    await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    return;
  }
  // Another view: chosen through the menu, the pane and the button follow, and Details comes back.
  const other = rows[1].id;
  await k.exec((id) => document.querySelector(`[role="menu"] [data-id="${id}"]`).click(), other);
  const mode = other.slice('core.view.'.length);
  await k.waitFor((mode) => document.querySelector('[data-testid="explorer-pane"] [data-testid="view-mode-button"]')?.getAttribute('data-view-mode') === mode, { args: [mode], timeout: 5000 });
  assert.equal(await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode), mode);
  const again = await openMenu();
  assert.equal(again.find((r) => r.checked)?.id, other);
  await k.exec(() => document.querySelector('[role="menu"] [data-id="core.view.details"]').click());
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode === 'details', { timeout: 5000 });
});
