// The Property Browser on the real app: two Workspace Folders get global tags, ratings and calendar
// dates, the user opens the module from its tab beside the Navigator (real clicks through the X
// server), sees the members of both folders by tag, by rating and by calendar date, changes the
// calendar grouping, opens a result in a file tab, a row's context menu and Open Page button work, and
// the command bar brings the module back.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder, saveScreenshot, screenOrigin, clickAt } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'property-browser', name);

await usePrivateX();


/** The module's groups: label (from the header's accessible label), count, and the rows when open. */
const groups = (k) =>
  k.exec(() =>
    [...document.querySelectorAll('[data-testid="property-browser"] [data-nav-group]')].map((g) => {
      const header = g.querySelector('button[aria-expanded]');
      return {
        label: header.getAttribute('aria-label'),
        count: header.querySelector('.kor-property-browser__count')?.textContent.trim(),
        rows: [...g.querySelectorAll('.kor-nav-row')].map((r) => r.getAttribute('aria-label')),
      };
    }),
  );

async function waitForGroups(k, expected, what) {
  const end = Date.now() + 15000;
  let last;
  while (Date.now() < end) {
    last = await groups(k);
    try {
      assert.deepEqual(last, expected);
      return;
    } catch {
      await sleep(100);
    }
  }
  assert.deepEqual(last, expected, what);
}

/** Waits until workspace access answers (it is set when the application becomes Ready). */
async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  const until = Date.now() + 15000;
  for (;;) {
    try {
      await k.invoke('get_property_browser_projection_cmd');
      return;
    } catch (e) {
      if (!/unavailable until Ready/.test(String(e.message)) || Date.now() > until) throw e;
      await sleep(200);
    }
  }
}

const group = (id) => `[data-testid="property-browser"] [data-nav-group="property-browser-group-${encodeURIComponent(id)}"] > button`;
const row = (path, groupId) => `[data-testid="property-browser"] [data-nav-group="property-browser-group-${encodeURIComponent(groupId)}"] [data-property-browser-file="${path}"] .kor-nav-row`;

test('the Property Browser lists the tagged, rated and scheduled members of every Workspace Folder and opens them', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const alpha = join(home, 'Alpha');
  const beta = join(home, 'Beta');
  mkdirSync(alpha, { recursive: true });
  mkdirSync(beta, { recursive: true });
  writeFileSync(join(alpha, 'plan.md'), '# Plan\n');
  writeFileSync(join(alpha, 'draft.txt'), 'draft\n');
  writeFileSync(join(beta, 'notes.txt'), 'notes\n');
  writeFileSync(join(beta, 'report.md'), '# Report\n');
  const gamma = join(home, 'Gamma');
  mkdirSync(gamma, { recursive: true });
  writeFileSync(join(gamma, 'old.txt'), 'old\n');
  try {
    await ready(k);
    const urgent = '00000000-0000-4000-8000-0000000000a1';
    const later = '00000000-0000-4000-8000-0000000000b2';
    await k.invoke('upsert_global_tag_cmd', { request: { tagId: urgent, label: 'Urgent', colorJson: '{"kind":"theme","token":"red"}' } });
    await k.invoke('upsert_global_tag_cmd', { request: { tagId: later, label: 'Later' } });
    for (const [root, name] of [[alpha, 'Alpha'], [beta, 'Beta']]) {
      await k.invoke('init_workspace_cmd', { path: root, name });
      for (const [n, type] of [['Tags', 'tags'], ['Rating', 'rating'], ['Calendar', 'calendar']])
        await k.invoke('create_property_cmd', { workspacePath: root, name: n, displayName: n, propertyType: type });
    }
    const set = (filePath, propertyId, value) =>
      k.invoke('set_file_property_value_cmd', { workspacePath: filePath.slice(0, filePath.lastIndexOf('/')), filePath, filename: filePath.split('/').pop(), propertyId, value });
    // Today as an all-day value (the UTC midnight of the local day), and a timed value in three days.
    const { today, soon } = await k.exec(() => {
      const d = new Date();
      const later = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 3, 10, 30);
      return { today: Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()), soon: later.getTime() };
    });
    await set(join(alpha, 'plan.md'), 'tags', { selectedOptions: [urgent] });
    await set(join(alpha, 'plan.md'), 'rating', { valueNumber: 5 });
    await set(join(alpha, 'plan.md'), 'calendar', { valueDate: today });
    await set(join(beta, 'notes.txt'), 'tags', { selectedOptions: [urgent, later] });
    await set(join(beta, 'notes.txt'), 'rating', { valueNumber: 3 });
    await set(join(beta, 'report.md'), 'calendar', { valueDate: soon, valueDateIncludeTime: true });
    // A third Workspace Folder keeps its data in the home tree and then loses its folder: its member
    // is still listed, as unavailable.
    await k.invoke('init_workspace_cmd', { path: gamma, name: 'Gamma' });
    await k.invoke('create_property_cmd', { workspacePath: gamma, name: 'Tags', displayName: 'Tags', propertyType: 'tags' });
    await set(join(gamma, 'old.txt'), 'tags', { selectedOptions: [later] });
    await k.invoke('store_workspace_in_home_cmd', { path: gamma });
    rmSync(gamma, { recursive: true, force: true });

    // The last value is written in the window, through the pane that shows Alpha: its notice makes
    // the cached snapshot stale, so the module shows all of the above.
    await openFolder(k, alpha);
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.properties.some((p) => p.id === 'rating'), { timeout: 15000 });
    const written = await k.exec((file) => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.setPropertyValue(file, 'draft.txt', 'rating', { valueNumber: 4 }), join(alpha, 'draft.txt'));
    assert.equal(written, true);

    // The module's tab sits beside the Navigator's in the left dock.
    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-dock="left"] .kor-module-tabbar__tab[aria-label="Property Browser"]');
    await k.waitFor(() => document.querySelector('[data-testid="property-browser"]')?.getAttribute('data-ready') === 'true', { timeout: 15000 });

    // Tags: one group per tag, members of both folders, the colour on the tag's chip.
    await waitForGroups(k, [
      { label: 'Later, collapsed', count: '2', rows: [] },
      { label: 'Urgent, collapsed', count: '2', rows: [] },
    ], 'the tag groups');
    assert.equal(
      await k.exec(() => document.querySelector('[data-nav-group="property-browser-group-tag%3AUrgent"] [data-option-chip]')?.getAttribute('style')?.includes('--option-red') ?? null),
      true,
    );
    await clickAt(k, origin, group('tag:Urgent'));
    await clickAt(k, origin, group('tag:Later'));
    await waitForGroups(k, [
      { label: 'Later, expanded', count: '2', rows: ['notes.txt, Beta', 'old.txt, Gamma, unavailable'] },
      { label: 'Urgent, expanded', count: '2', rows: ['notes.txt, Beta', 'plan.md, Alpha'] },
    ], 'the open tag groups');
    assert.deepEqual(
      await k.exec((path) => {
        const r = document.querySelector(`[data-property-browser-file="${path}"] .kor-nav-row`);
        return [r.classList.contains('kor-nav-row--dimmed'), r.querySelector('.kor-property-browser__workspace')?.getAttribute('title')];
      }, join(gamma, 'old.txt')),
      [true, 'Gamma · Unavailable'],
    );
    await screenshot(k, 'tags');

    // Ratings, five stars first.
    await clickAt(k, origin, '[data-testid="property-browser"] [data-property-browser-tab="ratings"]');
    await waitForGroups(k, [
      { label: '★★★★★, collapsed', count: '1', rows: [] },
      { label: '★★★★, collapsed', count: '1', rows: [] },
      { label: '★★★, collapsed', count: '1', rows: [] },
    ], 'the rating groups');
    await clickAt(k, origin, group('rating:4'));
    await waitForGroups(k, [
      { label: '★★★★★, collapsed', count: '1', rows: [] },
      { label: '★★★★, expanded', count: '1', rows: ['draft.txt, Alpha'] },
      { label: '★★★, collapsed', count: '1', rows: [] },
    ], 'the open four-star group');

    // Calendar, relative to today; rows carry their date under the name.
    await clickAt(k, origin, '[data-testid="property-browser"] [data-property-browser-tab="calendar"]');
    await waitForGroups(k, [
      { label: 'Today, collapsed', count: '1', rows: [] },
      { label: 'Next 7 days, collapsed', count: '1', rows: [] },
    ], 'the relative calendar groups');
    await clickAt(k, origin, group('calendar:relative:next-7'));
    const detail = await k.waitFor(
      (path) => document.querySelector(`[data-property-browser-file="${path}"] .kor-property-browser__detail`)?.textContent.trim() ?? null,
      { args: [join(beta, 'report.md')], timeout: 5000 },
    );
    assert.match(detail, / · Beta$/);
    await screenshot(k, 'calendar');

    // Another grouping: by month, from the drop-down.
    await clickAt(k, origin, '[data-testid="property-browser"] button[title="Group Calendar items"], [data-testid="property-browser"] .kor-property-browser__grouping button');
    await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"], [role="menu"] [role="menuitemradio"]')].some((i) => i.textContent.trim() === 'Month'), { timeout: 5000 });
    const month = await k.exec(() => {
      const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"], [role="menu"] [role="menuitemradio"]')].find((i) => i.textContent.trim() === 'Month');
      item.setAttribute('data-e2e-month', '');
      return true;
    });
    assert.ok(month);
    await clickAt(k, origin, '[data-e2e-month]');
    const monthLabels = await k.exec((dates) => [...new Set(dates.map((ms) => new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' }).format(new Date(ms))))], [
      (await k.exec(() => new Date().setHours(0, 0, 0, 0))),
      soon,
    ]);
    await waitForGroups(k, monthLabels.map((l) => ({ label: `${l}, collapsed`, count: monthLabels.length === 1 ? '2' : '1', rows: [] })), 'the month groups');
    // The preferences are kept in the plugin store.
    const pluginData = join(k.home, '.korvel', 'state', 'plugin-data.json');
    const end = Date.now() + 5000;
    let prefs = null;
    while (Date.now() < end) {
      try {
        prefs = JSON.parse(readFileSync(pluginData, 'utf8'))['korvel.module.property-browser:preferences'] ?? null;
      } catch {}
      if (prefs?.calendarGrouping === 'month') break;
      await sleep(100);
    }
    assert.equal(prefs?.activeTab, 'calendar');
    assert.equal(prefs?.calendarGrouping, 'month');
    assert.deepEqual(prefs?.expanded['calendar:relative'], ['calendar:relative:next-7']);
    // Back on the relative grouping, its open group is open again.
    await clickAt(k, origin, '[data-testid="property-browser"] .kor-property-browser__grouping button');
    await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].some((i) => i.textContent.trim() === 'Relative'), { timeout: 5000 });
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((i) => i.textContent.trim() === 'Relative').setAttribute('data-e2e-relative', ''));
    await clickAt(k, origin, '[data-e2e-relative]');
    await waitForGroups(k, [
      { label: 'Today, collapsed', count: '1', rows: [] },
      { label: 'Next 7 days, expanded', count: '1', rows: ['report.md, Beta'] },
    ], 'the relative groups again');

    // Back on Tags, the Urgent group is still open: a click on plan.md opens it in a file tab.
    await clickAt(k, origin, '[data-testid="property-browser"] [data-property-browser-tab="tags"]');
    await clickAt(k, origin, row(join(alpha, 'plan.md'), 'tag:Urgent'));
    await k.waitFor((path) => !!document.querySelector(`[data-page-tab-path="${path}"]`), { args: [join(alpha, 'plan.md')], timeout: 15000 });
    // The row of the file shown in the active tab is highlighted.
    await k.waitFor((path) => document.querySelector(`[data-nav-group="property-browser-group-tag%3AUrgent"] [data-property-browser-file="${path}"] .kor-nav-row`)?.classList.contains('kor-nav-row--active'), {
      args: [join(alpha, 'plan.md')],
      timeout: 5000,
    });
    await screenshot(k, 'opened');

    // Open Page on notes.txt opens it as well (in its page tab).
    await clickAt(k, origin, `${row(join(beta, 'notes.txt'), 'tag:Urgent')} [data-property-browser-open-page]`);
    await k.waitFor((path) => !!document.querySelector(`[data-page-tab-path="${path}"]`), { args: [join(beta, 'notes.txt')], timeout: 15000 });

    // A right click on a row opens the file menu for that path.
    await clickAt(k, origin, row(join(beta, 'notes.txt'), 'tag:Urgent'), '3');
    await k.waitFor(() => document.querySelectorAll('[role="menu"] [role="menuitem"]').length > 0, { timeout: 5000 });
    xdo('key', 'Escape');
    await k.waitFor(() => !document.querySelector('[role="menu"]'), { timeout: 5000 });

    // With the Navigator in front again, the command bar brings the module back.
    await clickAt(k, origin, '[data-dock="left"] .kor-module-tabbar__tab[aria-label="Navigator"]');
    await k.waitFor(() => !document.querySelector('[data-testid="property-browser"]'), { timeout: 5000 });
    xdo('key', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'), { timeout: 5000 });
    xdo('type', '--delay', '30', 'Show Property Browser');
    await k.waitFor(() => document.querySelector('[data-command-bar] [data-row-index="0"]')?.dataset.commandId === 'korvel.propertyBrowser.show', { timeout: 5000 });
    xdo('key', 'Return');
    await k.waitFor(() => document.querySelector('[data-testid="property-browser"]')?.getAttribute('data-ready') === 'true', { timeout: 10000 });
  } finally {
    await k.stop();
  }
});
