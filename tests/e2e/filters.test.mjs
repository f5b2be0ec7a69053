// The Sort & filter and Configure view panels in the real window: opened from their toolbar triggers,
// a filter that narrows the listing, a second sort criterion, light dismiss by a press outside (but
// not by a press on an open picker list), and the item size of a sized view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { steadyCentre } from './lib/window.mjs';
import { pageOrigin, startPrivateX, xdo } from './lib/xserver.mjs';

// Pointer and keys go through this file's own X server with xdotool (the user's road: X, GTK, the web
// view, the page), so light dismiss sees real pointer presses.
const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let xvfb;
let k;
let dir;
/** The page's (0, 0) on the screen, found once. */
let origin = null;

function korvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  return ids[ids.length - 1];
}

async function shot(name) {
  mkdirSync(shots, { recursive: true });
  await sleep(350);
  writeFileSync(join(shots, `filters-${name}.png`), await k.screenshot());
}

/** A real click with the pointer on the middle of the first element matching `selector`. */
async function click(selector) {
  // Where the element has settled (no transition moving it) and nothing covers its middle.
  const c = await steadyCentre(k, selector);
  origin ??= await pageOrigin(k, korvelWindow());
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  // The web view takes the motion before the press, as a hand gives it time to.
  await sleep(80);
  xdo('mousedown', '1');
  await sleep(40);
  xdo('mouseup', '1');
  await sleep(150);
}

/** Clicks the field and types into it with the keyboard. */
async function type(selector, text) {
  await click(selector);
  xdo('type', '--delay', '20', text);
  await sleep(120);
}

const shownNames = () =>
  k.exec(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].map((r) => r.getAttribute('data-path').split('/').pop()));

async function waitForNames(expected) {
  const want = JSON.stringify(expected);
  await k
    .waitFor((want) => JSON.stringify([...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].map((r) => r.getAttribute('data-path').split('/').pop())) === want, { args: [want], timeout: 10000 })
    .catch(() => {});
  assert.deepEqual(await shownNames(), expected);
}

const panel = (label) => `[data-testid="explorer-configuration-panel"][aria-label="${label}"]`;
const panelOpen = (label) => k.exec((s) => !!document.querySelector(s), panel(label));

/** Waits for the panel and for its entry transition to end (clicks land where the rows settle). */
async function waitForPanel(label) {
  await k.waitFor((s) => !!document.querySelector(s), { args: [panel(label)], timeout: 5000 });
  await sleep(300);
}

before(async () => {
  xvfb = await startPrivateX();
  k = await startKorvel();
  dir = join(realpathSync(k.root), 'filters');
  mkdirSync(join(dir, 'subfolder'), { recursive: true });
  writeFileSync(join(dir, 'alpha.txt'), 'a');
  writeFileSync(join(dir, 'alpine.md'), 'a'.repeat(4000));
  writeFileSync(join(dir, 'beta.txt'), 'b');
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), dir);
  await waitForNames(['subfolder', 'alpha.txt', 'alpine.md', 'beta.txt']);
  xdo('windowfocus', '--sync', korvelWindow());
});

after(async () => {
  await k?.stop();
  xvfb?.kill();
});

test('Sort & filter: a filter narrows the listing, a second criterion sorts within it, a press outside closes it', async () => {
  await click('[data-testid="explorer-pane"] [data-explorer-configuration-trigger="sort-filter"]');
  await waitForPanel('Sort');

  // "Filter" adds a condition on the first field (Name, "contains"), which keeps everything until a value is typed.
  await click(`${panel('Sort')} [data-group-id="root"] .kor-filter-tree__actions button`);
  await k.waitFor(() => document.querySelectorAll('[data-testid="filter-row"]').length === 1, { timeout: 5000 });
  await waitForNames(['subfolder', 'alpha.txt', 'alpine.md', 'beta.txt']);
  await type(`${panel('Sort')} [data-testid="filter-row"] input`, 'alp');
  await waitForNames(['alpha.txt', 'alpine.md']);

  // A second criterion: "Then by" size, then the first one turned to Size descending orders by size.
  const addSort = await k.exec((s) => [...document.querySelectorAll(`${s} button`)].findIndex((b) => b.textContent.trim() === 'Add sort'), panel('Sort'));
  assert.ok(addSort >= 0, 'no "Add sort" button');
  await k.exec((s, i) => document.querySelectorAll(`${s} button`)[i].setAttribute('data-e2e', 'add-sort'), panel('Sort'), addSort);
  await click('[data-e2e="add-sort"]');
  await k.waitFor(() => document.querySelectorAll('[data-testid="sort-row"]').length === 2, { timeout: 5000 });
  assert.deepEqual(await k.exec(() => [...document.querySelectorAll('[data-testid="sort-row"] .kor-arrangement-connector')].map((e) => e.textContent.trim())), ['Sort by', 'Then by']);
  assert.deepEqual(await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.sort.criteria), [
    { property: 'name', order: 'asc' },
    { property: 'size', order: 'asc' },
  ]);

  // The order picker's list floats outside the panel: choosing in it keeps the panel open.
  await click('[data-testid="sort-row"] [aria-label="Sort order"]');
  await k.waitFor(() => !!document.querySelector('.kor-select__list [data-value="desc"]'), { timeout: 5000 });
  await shot('picker-open');
  await click('.kor-select__list [data-value="desc"]');
  assert.equal(await panelOpen('Sort'), true, 'a press on the picker list closed the panel');
  await waitForNames(['alpine.md', 'alpha.txt']);
  // The trigger is drawn in the accent colour while the listing is arranged.
  assert.equal(await k.exec(() => document.querySelector('[data-explorer-configuration-trigger="sort-filter"]').classList.contains('kor-view-bar__button--accent')), true);
  await shot('sort-filter');

  // A press outside the panel (on the bar's empty part) closes it; the arrangement stays.
  await click('[data-testid="explorer-pane"] [data-testid="view-bar"]');
  await k.waitFor((s) => !document.querySelector(s), { args: [panel('Sort')], timeout: 5000 });
  await waitForNames(['alpine.md', 'alpha.txt']);

  // The trigger toggles: open, then a press on the trigger itself closes it (not light dismiss first).
  await click('[data-explorer-configuration-trigger="sort-filter"]');
  await waitForPanel('Sort');
  await click('[data-explorer-configuration-trigger="sort-filter"]');
  await k.waitFor((s) => !document.querySelector(s), { args: [panel('Sort')], timeout: 5000 });

  // Select All (Ctrl+A on the listing) takes what the filtered listing shows.
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
  xdo('key', 'ctrl+a');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.selectedPaths.size === 2, { timeout: 5000 });
  assert.deepEqual(
    await k.exec(() => [...window.__KORVEL_PLUGIN_HOST__.core().activePane.selectedPaths].map((p) => p.split('/').pop()).sort()),
    ['alpha.txt', 'alpine.md'],
  );
});

test('Configure view: the item size of a sized view is chosen with S, M and L', async () => {
  // A stand-in sized view (the card views register themselves when they are built).
  await k.exec(async () => {
    const host = window.__KORVEL_PLUGIN_HOST__;
    const registered = host.core().commands.getCommand('core.view.mode')?.children?.some((c) => c.id === 'core.view.masonry');
    if (!registered) {
      host.manager.register({
        id: 'e2e.sized-view',
        name: 'Sized view',
        version: '1.0.0',
        providers: [
          {
            type: 'view',
            id: 'masonry',
            name: 'Masonry',
            priority: 30,
            icon: 'material-symbols:dashboard-outline',
            getConfigurationItems: () => [{ type: 'boolean', id: 'compact-properties', label: 'Compact properties', value: false, onchange() {} }],
          },
        ],
      });
      await host.manager.activate('e2e.sized-view');
    }
  });
  await click('[data-testid="explorer-pane"] [data-explorer-configuration-trigger="view"]');
  await waitForPanel('Configure view');
  const modes = await k.exec((s) => [...document.querySelectorAll(`${s} [data-item-id="view-mode"] [role="radio"]`)].map((b) => b.textContent.trim()), panel('Configure view'));
  assert.ok(modes.includes('Details') && modes.includes('Masonry'), `view modes: ${modes}`);
  // Details has no item sizes.
  assert.equal(await k.exec((s) => !!document.querySelector(`${s} [aria-label="Item size"]`), panel('Configure view')), false);

  // The properties page hides and shows a column of the listing, and Back returns to the root page.
  await click(`${panel('Configure view')} .kor-configure-view__nav`);
  await k.waitFor((s) => document.querySelector(`${s} .kor-explorer-config__title`)?.textContent === 'Properties', { args: [panel('Configure view')], timeout: 5000 });
  await click(`${panel('Configure view')} [aria-label="Hide Kind"]`);
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.columns.isColumnVisible('type') === false, { timeout: 5000 });
  await k.waitFor((s) => !!document.querySelector(`${s} [aria-label="Show Kind"]`), { args: [panel('Configure view')], timeout: 5000 });
  await shot('properties');
  await click(`${panel('Configure view')} [aria-label="Show Kind"]`);
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.columns.isColumnVisible('type') === true, { timeout: 5000 });
  await click(`${panel('Configure view')} [aria-label="Back"]`);
  await k.waitFor((s) => document.querySelector(`${s} .kor-explorer-config__title`)?.textContent === 'Configure view', { args: [panel('Configure view')], timeout: 5000 });
  await k.exec((s) => [...document.querySelectorAll(`${s} [role="radio"]`)].find((b) => b.textContent.trim() === 'Masonry').setAttribute('data-e2e', 'masonry'), panel('Configure view'));
  await click('[data-e2e="masonry"]');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode === 'masonry', { timeout: 5000 });
  await k.waitFor((s) => !!document.querySelector(`${s} [aria-label="Item size"]`), { args: [panel('Configure view')], timeout: 5000 });
  await k.exec((s) => [...document.querySelectorAll(`${s} [aria-label="Item size"] button`)].find((b) => b.textContent.trim() === 'M').setAttribute('data-e2e', 'size-m'), panel('Configure view'));
  await click('[data-e2e="size-m"]');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.effectiveItemSize === 92, { timeout: 5000 });
  assert.equal(await k.exec(() => document.querySelector('[data-e2e="size-m"]').getAttribute('aria-pressed')), 'true');
  assert.equal(await k.exec((s) => !!document.querySelector(`${s} [data-item-id="compact-properties"]`), panel('Configure view')), true, "the view's own option is missing");
  await shot('configure-view');
  // Escape closes it and returns the keyboard to the listing.
  await k.exec(() => document.querySelector('[data-e2e="size-m"]').focus());
  xdo('key', 'Escape');
  await k.waitFor((s) => !document.querySelector(s), { args: [panel('Configure view')], timeout: 5000 });
  assert.equal(await k.exec(() => document.activeElement?.getAttribute('data-testid')), 'file-list');
  await k.exec(() => {
    window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'details';
  });
});

test('General options: a switch writes the configuration and changes every pane', async () => {
  await click('[data-testid="explorer-pane"] [data-explorer-configuration-trigger="general-options"]');
  await waitForPanel('General options');
  const before = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().config.foldersFirst);
  await click(`${panel('General options')} [data-item-id="folders-first"]`);
  await k.waitFor((b) => window.__KORVEL_PLUGIN_HOST__.core().config.foldersFirst === !b, { args: [before], timeout: 5000 });
  await click(`${panel('General options')} [data-item-id="folders-first"]`);
  await k.waitFor((b) => window.__KORVEL_PLUGIN_HOST__.core().config.foldersFirst === b, { args: [before], timeout: 5000 });
  await click(`${panel('General options')} [data-testid="explorer-configuration-close"]`);
  await k.waitFor((s) => !document.querySelector(s), { args: [panel('General options')], timeout: 5000 });
});
