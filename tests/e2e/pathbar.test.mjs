// The path bar on the real app: a typed path (the field opened by clicking the empty area after the
// breadcrumb) navigates, Escape leaves the folder as it was, a missing folder shows "Invalid path"; a deep
// folder collapses its ancestors into "…" whose menu lists them nearest first; a user folder moved by
// the XDG user-dirs file shows its display name and icon; a custom zone too wide for a narrow pane
// hides its separator, then moves items into "More actions" while back, forward, up and the
// breadcrumb stay; an item's menu removes it; a file dragged with the pointer and held over "…" opens
// the collapsed folders and drops into one. The pointer runs on this file's own X server (xdotool).
// Screenshots go to $KORVEL_E2E_SHOTS (default:
// <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { drag } from './lib/page.mjs';
import { usePrivateX, xdo, pageOrigin } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600); // the web view's snapshot trails the last paint
  const file = join(shots, `pathbar-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

await usePrivateX();


/** A point of the page on the screen (the main window's origin, taken once, added). */
let origin = null;
async function onScreen(k, selectorOrFn, ...args) {
  const c = await k.exec(selectorOrFn, ...args);
  assert.ok(c, 'the element is not on screen');
  if (!origin) {
    // Before any drag: a drag adds windows of its own.
    // The largest window of the app: a tooltip is a small window of the same class.
    const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
    const geo = ids.map((id) => {
      const g = xdo('getwindowgeometry', id);
      const [x, y] = /Position: (-?\d+),(-?\d+)/.exec(g).slice(1).map(Number);
      const [w, h] = /Geometry: (\d+)x(\d+)/.exec(g).slice(1).map(Number);
      return { id, x, y, area: w * h };
    });
    const main = geo.reduce((a, b) => (b.area > a.area ? b : a));
    const page = await pageOrigin(k, main.id);
    origin = { x: page.x, y: page.y, id: main.id };
  }
  return { x: origin.x + c.x, y: origin.y + c.y, id: origin.id };
}

const panePath = (k) => k.exec(() => document.querySelector('[data-testid="explorer-pane"]')?.getAttribute('data-path') ?? null);

async function waitForPath(k, path, what) {
  await k.waitFor((p) => document.querySelector('[data-testid="explorer-pane"]')?.getAttribute('data-path') === p, { args: [path], timeout: 10000 }).catch(async () => {
    throw new Error(`timed out waiting for ${what}: the pane shows ${await panePath(k)}`);
  });
}

/** Opens the path field by the empty area after the breadcrumb, types `text` and presses `key`. */
async function typePath(k, text, key = 'Enter') {
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="breadcrumb-empty"]').click());
  await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'path-input');
  const initial = await k.exec(() => ({ value: document.activeElement.value, selected: document.activeElement.selectionEnd - document.activeElement.selectionStart }));
  await k.exec(
    (text, key) => {
      const input = document.activeElement;
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    },
    text,
    key,
  );
  return initial;
}

const breadcrumb = (k) =>
  k.exec(() =>
    [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="breadcrumb"] [data-path]')].map((b) => ({
      path: b.getAttribute('data-path'),
      label: b.getAttribute('aria-label'),
      text: b.textContent.trim(),
      icon: b.getAttribute('data-icon'),
    })),
  );

const menuRows = (k) =>
  k.waitFor(() => {
    const rows = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')];
    return rows.length ? rows.map((r) => ({ id: r.getAttribute('data-id'), label: r.textContent.trim() })) : null;
  });

const closeMenu = (k) =>
  k.exec(async () => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await new Promise((r) => setTimeout(r, 100));
  });

/** The path bar's state: drawn item keys, the ones in "More actions", and hidden separators. */
const barState = (k) =>
  k.exec(() => {
    const bar = document.querySelector('[data-testid="explorer-pane"] [data-testid="path-bar"]');
    return {
      width: bar.clientWidth,
      drawn: [...bar.querySelectorAll('[data-pathbar-item]')].map((e) => e.getAttribute('data-pathbar-item')),
      collapsed: [...bar.querySelectorAll('[data-pathbar-item][data-state="collapsed"]')].map((e) => e.getAttribute('data-pathbar-item')),
      overflowed: (bar.getAttribute('data-overflowed') || '').split(' ').filter(Boolean),
      more: !!bar.querySelector('[data-testid="pathbar-more"]'),
    };
  });

test('path bar: typed paths, collapsed ancestors, folder identity, overflow and item menus', { timeout: 120000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-pathbar-'));
  for (const d of ['home', 'xdg-data', 'xdg-cache', 'xdg-config']) mkdirSync(join(root, d), { recursive: true });
  const home = realpathSync(join(root, 'home'));
  // The user's documents live in "Papers": the user-dirs file says so, and the bar says "Documents".
  writeFileSync(join(root, 'xdg-config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\nXDG_DESKTOP_DIR="$HOME/Desktop"\n');
  const deep = join(home, 'Papers', 'deep', 'a', 'b', 'c', 'd');
  mkdirSync(deep, { recursive: true });
  writeFileSync(join(home, 'Papers', 'plain.txt'), 'x');
  const k = await startKorvel({ root });
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="explorer-pane"] [data-testid="path-bar"]') !== null, { timeout: 30000 });
    await waitForPath(k, home, 'the home folder');

    // The fixed items before anything is configured: back, up and the breadcrumb (forward only once
    // there is somewhere to go forward to).
    let bar = await barState(k);
    assert.deepEqual(bar.drawn, ['cmd:core.nav.back', 'cmd:core.nav.forward', 'cmd:core.nav.up', 'breadcrumb']);
    assert.equal(await k.exec(() => !!document.querySelector('[data-testid="explorer-pane"] [data-testid="nav-forward"]')), false);

    // A typed path navigates; the field starts with the current folder selected.
    const initial = await typePath(k, '~/Papers/deep/a/b/c/d');
    assert.equal(initial.value, home);
    assert.equal(initial.selected, home.length);
    await waitForPath(k, deep, 'the typed path');
    assert.equal(await k.exec(() => document.querySelector('[data-testid="path-input"]')), null);

    // A deep folder: the root's icon, "…", the last items; the menu lists the rest nearest first,
    // the moved documents folder under its display name.
    const crumbs = await breadcrumb(k);
    assert.equal(crumbs[0].path, '/');
    assert.equal(crumbs[0].text, '', 'the root shows its icon only');
    assert.equal(crumbs[crumbs.length - 1].path, deep);
    assert.ok(crumbs.length <= 3, `collapsed: ${JSON.stringify(crumbs)}`);
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="breadcrumb-ellipsis"]').click());
    const collapsed = await menuRows(k);
    const tailFirst = crumbs[1].path;
    const parentOfTail = tailFirst.slice(0, tailFirst.lastIndexOf('/'));
    assert.equal(collapsed[0].id, `pathbar-breadcrumb:${parentOfTail}`);
    const docsRow = collapsed.find((r) => r.id === `pathbar-breadcrumb:${join(home, 'Papers')}`);
    assert.equal(docsRow?.label, 'Documents');
    await screenshot(k, 'collapsed-menu');
    // A row navigates there.
    await k.exec((id) => document.querySelector(`[role="menu"] [data-id="${id}"]`).click(), docsRow.id);
    await waitForPath(k, join(home, 'Papers'), 'the collapsed row');

    // The documents folder's own crumb: its display name and icon, whatever its folder is called.
    const papers = (await breadcrumb(k)).find((c) => c.path === join(home, 'Papers'));
    assert.equal(papers.text, 'Documents');
    assert.equal(papers.icon, 'ostrelan-mono:file-outline');

    // Clicking a segment navigates; back and forward follow.
    const homeCrumb = (await breadcrumb(k)).find((c) => c.path === home);
    if (homeCrumb) {
      await k.exec((p) => document.querySelector(`[data-testid="explorer-pane"] [data-testid="breadcrumb"] [data-path="${p}"]`).click(), home);
      await waitForPath(k, home, 'the home crumb');
      await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="nav-back"]').click());
      await waitForPath(k, join(home, 'Papers'), 'back');
      await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="nav-forward"]').click());
      await waitForPath(k, home, 'forward');
    }

    // A middle click on Back opens the previous folder in a new tab; this pane's history stays.
    const before = await k.exec(() => {
      const c = window.__KORVEL_PLUGIN_HOST__.core();
      return { tabs: c.tabsArray.length, index: c.activePane.navigation.historyIndex, length: c.activePane.navigation.history.length };
    });
    if (before.index > 0) {
      const previous = await k.exec(() => {
        const n = window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation;
        return n.history[n.historyIndex - 1];
      });
      await k.exec(() =>
        document.querySelector('[data-testid="explorer-pane"] [data-testid="nav-back"]').dispatchEvent(new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 })),
      );
      await k.waitFor((n) => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.length === n, { args: [before.tabs + 1], timeout: 5000 });
      const opened = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.map((t) => t.pane?.navigation.currentPath));
      assert.ok(opened.includes(previous), `a tab at ${previous}: ${JSON.stringify(opened)}`);
      await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"]') !== null);
      // Back in the first tab, its history is as it was.
      await k.exec(() => {
        const c = window.__KORVEL_PLUGIN_HOST__.core();
        c.switchToTab(c.tabsArray[0].id);
      });
      await waitForPath(k, home, 'the first tab again');
      const after = await k.exec(() => {
        const n = window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation;
        return { index: n.historyIndex, length: n.history.length };
      });
      assert.deepEqual(after, { index: before.index, length: before.length });
      await k.exec(() => {
        const c = window.__KORVEL_PLUGIN_HOST__.core();
        c.closeTab(c.tabsArray[c.tabsArray.length - 1].id);
      });
      await k.waitFor((n) => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.length === n, { args: [before.tabs], timeout: 5000 });
    }

    // Escape cancels: nothing changes.
    await typePath(k, '/', 'Escape');
    await k.waitFor(() => document.querySelector('[data-testid="path-input"]') === null);
    await sleep(300);
    assert.equal(await panePath(k), home);

    // A folder that does not exist: the alert says why and the pane stays.
    await typePath(k, join(home, 'nope'));
    const alert = await k.waitFor(() => document.querySelector('.kor-modal-layer--top')?.textContent.replace(/\s+/g, ' ').trim() || null);
    assert.match(alert, /Invalid path/);
    assert.match(alert, /Directory does not exist/);
    await screenshot(k, 'invalid-path');
    await k.exec(() => [...document.querySelectorAll('.kor-modal-layer--top button')].at(-1).click());
    await k.waitFor(() => document.querySelector('.kor-modal-layer') === null);
    assert.equal(await panePath(k), home);
    // A file is no folder either.
    await typePath(k, join(home, 'Papers', 'plain.txt'));
    const fileAlert = await k.waitFor(() => document.querySelector('.kor-modal-layer--top')?.textContent.replace(/\s+/g, ' ').trim() || null);
    assert.match(fileAlert, /Invalid path/);
    await k.exec(() => [...document.querySelectorAll('.kor-modal-layer--top button')].at(-1).click());
    await k.waitFor(() => document.querySelector('.kor-modal-layer') === null);

    // A custom zone: commands, a separator and the view-mode group.
    await k.exec(() =>
      window.__KORVEL_PLUGIN_HOST__.core().config.setPathBarConfigV3({
        version: 3,
        items: [
          { type: 'command', commandId: 'core.search', config: { showLabel: true } },
          { type: 'separator' },
          { type: 'command', commandId: 'core.file.new', config: { showLabel: true } },
          { type: 'command', commandId: 'core.clipboard.paste', config: { showLabel: true } },
          { type: 'builtinButtonGroup', preset: 'viewMode' },
          { type: 'command', commandId: 'core.nav.refresh' },
        ],
        customGroups: [],
      }),
    );
    await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="pathbar-view-mode-group"]') !== null);
    await sleep(400);
    bar = await barState(k);
    assert.equal(bar.overflowed.length, 0, `a wide pane shows everything: ${JSON.stringify(bar)}`);
    assert.ok(bar.drawn.includes('sep:5'));
    await screenshot(k, 'custom-zone');

    // Narrow the pane: the separator goes, then labels, then items move into "More actions".
    await k.exec(() => {
      const pane = document.querySelector('[data-testid="explorer-pane"]');
      pane.style.maxWidth = '440px';
    });
    await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="pathbar-more"]') !== null, { timeout: 5000 });
    await sleep(300);
    bar = await barState(k);
    for (const key of ['cmd:core.nav.back', 'cmd:core.nav.up', 'breadcrumb']) assert.ok(bar.drawn.includes(key), `${key} stays: ${JSON.stringify(bar)}`);
    assert.ok(!bar.drawn.includes('sep:5'), 'the separator is hidden first');
    assert.ok(!bar.overflowed.includes('sep:5'), 'a hidden separator is not in the menu');
    assert.ok(bar.overflowed.length > 0);
    for (const key of bar.overflowed) assert.ok(!['cmd:core.nav.back', 'cmd:core.nav.forward', 'cmd:core.nav.up', 'breadcrumb'].includes(key));
    // Lowest priority first: the new-item menu (45) leaves before search (90).
    if (bar.overflowed.includes('cmd:core.search')) assert.ok(bar.overflowed.includes('cmd:core.file.new'));
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="pathbar-more"]').click());
    const more = await menuRows(k);
    assert.ok(more.length > 0);
    await screenshot(k, 'overflow');
    await closeMenu(k);

    // Widening again brings everything back.
    await k.exec(() => (document.querySelector('[data-testid="explorer-pane"]').style.maxWidth = ''));
    await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="pathbar-more"]') === null, { timeout: 5000 });

    // The view-mode group: one button per registered view, the current one pressed; another switches.
    const groupButtons = await k.exec(() =>
      [...document.querySelectorAll('[data-testid="pathbar-view-mode-group"] button')].map((b) => ({ label: b.getAttribute('aria-label'), pressed: b.getAttribute('aria-pressed') === 'true' })),
    );
    // (Collection-only views, such as Boards, are offered only in a folder with properties.)
    const views = await k.exec(() => {
      const core = window.__KORVEL_PLUGIN_HOST__.core();
      const ctx = { pane: core.activePane, hasPropertySchema: core.activePane.hasPropertySchema };
      return core.commands.getCommand('core.view.mode').children.filter((c) => !c.when || c.when(ctx)).length;
    });
    assert.equal(groupButtons.length, views);
    assert.equal(groupButtons.filter((b) => b.pressed).length, 1);
    assert.match(groupButtons.find((b) => b.pressed).label, /^Details/);
    if (groupButtons.length > 1) {
      await k.exec(() => [...document.querySelectorAll('[data-testid="pathbar-view-mode-group"] button')].find((b) => b.getAttribute('aria-pressed') !== 'true').click());
      await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode !== 'details', { timeout: 5000 });
    }
    // Its menu swaps it, in place, for the drop-down.
    await k.exec(() => {
      const g = document.querySelector('[data-testid="pathbar-view-mode-group"]');
      const r = g.getBoundingClientRect();
      g.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4, button: 2 }));
    });
    const itemMenu = await menuRows(k);
    assert.deepEqual(itemMenu.map((r) => r.label), ['Edit Path Bar', 'Show as dropdown', 'Remove']);
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((r) => r.textContent.trim() === 'Show as dropdown').click());
    await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="view-mode-button"]') !== null, { timeout: 5000 });
    const swapped = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().config.pathBarConfigV3.items[4]);
    assert.deepEqual(swapped, { type: 'command', commandId: 'core.view.mode', alternate: 'builtin:viewMode', config: { showLabel: false } });

    // Remove an item through its menu; the fixed items offer only "Edit Path Bar".
    await k.exec(() => {
      const b = document.querySelector('[data-testid="explorer-pane"] [data-testid="path-bar"] [data-command-id="core.search"]');
      const r = b.getBoundingClientRect();
      b.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4, button: 2 }));
    });
    await menuRows(k);
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((r) => r.textContent.trim() === 'Remove').click());
    await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="path-bar"] [data-command-id="core.search"]') === null, { timeout: 5000 });
    assert.equal(await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().config.pathBarConfigV3.items.some((i) => i.commandId === 'core.search')), false);
    await k.exec(() => {
      const b = document.querySelector('[data-testid="explorer-pane"] [data-testid="nav-up"]');
      const r = b.getBoundingClientRect();
      b.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4, button: 2 }));
    });
    assert.deepEqual((await menuRows(k)).map((r) => r.label), ['Edit Path Bar']);
    await closeMenu(k);
    await screenshot(k, 'final');
  } finally {
    await k.stop();
  }
});


const centreOf = (selector) => {
  const b = document.querySelector(selector)?.getBoundingClientRect();
  return b ? { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) } : null;
};

test('the Path Bar settings page: a command dragged from the palette appears in the main window', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="path-bar"]') !== null, { timeout: 30000 });
    const main = await k.request('GET', '/window');
    // "Edit Path Bar" from the bar's own menu opens the settings at this page.
    await k.exec(() => {
      const b = document.querySelector('[data-testid="explorer-pane"] [data-testid="nav-up"]');
      const r = b.getBoundingClientRect();
      b.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4, button: 2 }));
    });
    await menuRows(k);
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((r) => r.textContent.trim() === 'Edit Path Bar').click());
    let settings;
    for (let i = 0; i < 150 && !settings; i++) {
      settings = (await k.request('GET', '/window/handles')).find((h) => h !== main);
      if (!settings) await sleep(100);
    }
    assert.ok(settings, 'the settings window did not open');
    await k.request('POST', '/window', { handle: settings });
    await k.waitFor(() => document.querySelector('[data-settings-category="toolbar"] [data-testid="toolbar-palette"] [data-palette-command="core.search"]') !== null, { timeout: 30000 });
    // The palette offers no fixture, no shell chrome and no retired command.
    const offered = await k.exec(() => [...document.querySelectorAll('[data-palette-command]')].map((e) => e.getAttribute('data-palette-command')));
    for (const id of ['core.nav.back', 'core.nav.forward', 'core.nav.up', 'core.settings.open']) assert.ok(!offered.includes(id), `${id} is offered`);
    assert.match(await k.exec(() => document.querySelector('[data-testid="toolbar-layout-zone"]').textContent), /Drop items here/);

    const from = await k.exec(centreOf, '[data-palette-command="core.search"]');
    const to = await k.exec(centreOf, '[data-testid="toolbar-layout-zone"] .kor-toolbar-zone__items');
    await drag(k, from, to);
    await k.waitFor(() => document.querySelector('[data-testid="toolbar-layout-zone"] [data-chip-type="command"]') !== null, { timeout: 5000 });
    // Dropped, selected, and gone from the palette.
    await k.waitFor(() => document.querySelector('[data-testid="toolbar-item-detail"]') !== null, { timeout: 5000 });
    assert.equal(await k.exec(() => !!document.querySelector('[data-palette-command="core.search"]')), false);
    await sleep(300);
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, 'pathbar-settings.png'), await k.screenshot());

    // The main window follows the saved layout.
    await k.request('POST', '/window', { handle: main });
    await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="path-bar"] [data-command-id="core.search"]') !== null, { timeout: 10000 });
  } finally {
    await k.stop();
  }
});

test('a file held over "…" opens the collapsed folders and drops into one', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const deep = join(home, 'Box', 'deep', 'a', 'b', 'c');
    mkdirSync(deep, { recursive: true });
    writeFileSync(join(deep, 'note.txt'), 'n');
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="explorer-pane"] [data-testid="path-bar"]') !== null, { timeout: 30000 });
    await waitForPath(k, home, 'the home folder');
    await typePath(k, deep);
    await waitForPath(k, deep, 'the deep folder');
    await k.waitFor(() => document.querySelector('[data-testid="file-row"][data-path$="/note.txt"]') !== null);

    const row = await onScreen(k, () => {
      const r = document.querySelector('[data-testid="file-row"][data-path$="/note.txt"]').getBoundingClientRect();
      return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };
    });
    const ellipsis = await onScreen(k, centreOf, '[data-testid="explorer-pane"] [data-testid="breadcrumb-ellipsis"]');
    xdo('windowfocus', '--sync', row.id);
    xdo('mousemove', '--sync', String(row.x), String(row.y));
    xdo('mousedown', '1');
    for (let i = 1; i <= 8; i++) {
      xdo('mousemove', '--sync', String(Math.round(row.x + ((ellipsis.x - row.x) * i) / 8)), String(Math.round(row.y + ((ellipsis.y - row.y) * i) / 8)));
      await sleep(40);
    }
    // Held there, the collapsed menu opens with its folders as drop targets.
    const target = join(home, 'Box');
    await k.waitFor((p) => document.querySelector(`[role="menu"] [data-breadcrumb-drop="${p}"]`) !== null, { args: [target], timeout: 5000 });
    const rowPoint = await onScreen(k, (p) => {
      const r = document.querySelector(`[role="menu"] [data-breadcrumb-drop="${p}"]`).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }, target);
    // Into the menu by a path that stays near it.
    xdo('mousemove', '--sync', String(rowPoint.x), String(ellipsis.y + 12));
    await sleep(60);
    xdo('mousemove', '--sync', String(rowPoint.x), String(rowPoint.y));
    await sleep(100);
    xdo('mousemove', '--sync', String(rowPoint.x + 1), String(rowPoint.y));
    await k.waitFor((p) => document.querySelector(`[data-breadcrumb-drop="${p}"]`)?.classList.contains('kor-file-drop-highlight'), { args: [target], timeout: 5000 });
    await screenshot(k, 'drag-into-collapsed');
    xdo('mouseup', '1');
    for (let i = 0; i < 100 && !existsSync(join(target, 'note.txt')); i++) await sleep(100);
    assert.ok(existsSync(join(target, 'note.txt')), 'the file was moved into the collapsed folder');
    assert.ok(!existsSync(join(deep, 'note.txt')));
    assert.equal(await panePath(k), deep, 'dropping does not navigate');
  } finally {
    await k.stop();
  }
});
