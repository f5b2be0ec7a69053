// Page tabs on the real app: a file of a plain folder opens in a page tab in File mode; the Page
// button (clicked through X) makes the folder a Workspace Folder, indexes the file and shows its Page
// in the same tab; renaming the file in the explorer (F2, typed through X) leaves the tab on the same
// member and the tab follows the new name; opening the Page again, also under another path, focuses
// that tab; after a restart the layout brings the tab back in Page mode, bound to its member.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder as open, saveScreenshot, screenOrigin, clickAt } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'page-tab', name);

await usePrivateX();


/** The page tabs of the window: centre tab id, module state, and whether it is the active tab. */
const pageTabs = (k) =>
  k.exec(() => {
    const core = window.__KORVEL_PLUGIN_HOST__.core();
    return core.tabsArray
      .filter((t) => t.moduleInstance?.type === 'korvel.module.page-tab')
      .map((t) => ({ id: t.id, state: JSON.parse(JSON.stringify(t.moduleInstance.state)), active: core.activeTab?.id === t.id }));
  });

/** What the shown page tab draws: its path, mode, readiness and the Page title field. */
const shownTab = (k) =>
  k.exec(() => {
    const el = document.querySelector('[data-page-tab]');
    if (!el) return null;
    return {
      path: el.getAttribute('data-page-tab-path'),
      mode: el.getAttribute('data-page-tab-mode'),
      ready: el.getAttribute('data-page-tab-ready'),
      title: el.querySelector('input[aria-label="Page title"]')?.value ?? null,
      unavailable: el.textContent.includes('Page unavailable'),
    };
  });

async function waitForShown(k, expected, what) {
  const end = Date.now() + 20000;
  let last;
  while (Date.now() < end) {
    last = await shownTab(k);
    if (last && Object.entries(expected).every(([key, value]) => last[key] === value)) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: the page tab shows ${JSON.stringify(last)}; tabs ${JSON.stringify(await pageTabs(k))}`);
}

async function storedPageTabs(k) {
  const catalog = await k.invoke('list_work_environment_catalog_cmd');
  const text = await k.invoke('get_layout_snapshot_cmd', { layoutId: catalog.activeLayoutId });
  const snapshot = JSON.parse(text);
  const center = snapshot.center ?? snapshot;
  return (center.tabs ?? []).filter((t) => t.kind === 'module' && t.module?.type === 'korvel.module.page-tab').map((t) => t.module.state);
}

test('a file tab turns into its Page, follows a rename by member identity, is focused by Open Page and keeps Page mode after a restart', async () => {
  let k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Plans');
  mkdirSync(folder, { recursive: true });
  const plan = join(folder, 'plan.txt');
  const renamed = join(folder, 'roadmap.txt');
  writeFileSync(plan, 'first line of the plan\n');
  writeFileSync(join(folder, 'other.txt'), 'other\n');
  let member;
  try {
    await open(k, folder);
    assert.equal(await k.invoke('is_workspace_cmd', { path: folder }), false);
    const origin = await screenOrigin(k);

    // The file opens in File mode, as a path tab.
    await k.exec(
      (p) => {
        const core = window.__KORVEL_PLUGIN_HOST__.core();
        return core.openPageTab({ subjectPath: p, contentMode: 'file', originatingPaneId: core.activePane.id }).then(() => true);
      },
      plan,
    );
    await waitForShown(k, { path: plan, mode: 'file' }, 'File mode');
    await k.waitFor(() => document.querySelector('[data-page-tab] [data-preview-destination="page"]') !== null, { timeout: 15000 });
    let tabs = await pageTabs(k);
    assert.equal(tabs.length, 1);
    assert.equal(tabs[0].state.workspaceId, undefined);
    const tabId = tabs[0].id;
    await screenshot(k, 'file-mode');

    // Page: the folder becomes a Workspace Folder, the file a member, and the same tab shows its Page.
    await clickAt(k, origin, '[data-page-tab] [data-page-tab-mode="page"]');
    await waitForShown(k, { path: plan, mode: 'page', ready: 'true', title: 'plan.txt' }, 'the Page of plan.txt');
    assert.equal(await k.invoke('is_workspace_cmd', { path: folder }), true);
    tabs = await pageTabs(k);
    assert.equal(tabs.length, 1, 'still one page tab');
    assert.equal(tabs[0].id, tabId, 'the same tab');
    member = tabs[0].state;
    assert.equal(member.workspaceRootPath, folder);
    assert.match(member.fileId, /[0-9a-f-]{36}/);
    assert.ok(member.workspaceId);
    await screenshot(k, 'page-mode');

    // Typing into the Page body (real keys) edits the member's note: the Page button shows the unsaved
    // dot until the autosave has written it. An observer records the dot, however short it shows.
    const body = '[data-page-tab] [data-testid="page-body"] [contenteditable="true"]';
    await k.waitFor((s) => !!document.querySelector(s), { args: [body], timeout: 15000 });
    await k.exec(() => {
      window.__pageTabDotSeen = false;
      const seen = () => (window.__pageTabDotSeen ||= !!document.querySelector('[data-page-tab] [data-page-tab-note-dirty]'));
      window.__pageTabDotObserver = new MutationObserver(seen);
      window.__pageTabDotObserver.observe(document.body, { subtree: true, childList: true });
    });
    await clickAt(k, origin, body);
    await k.waitFor(() => !!document.activeElement?.closest('[data-page-tab] [data-testid="page-body"]'), { timeout: 5000 });
    xdo('type', '--delay', '30', 'Milestones');
    const note = { workspacePath: folder, filePath: plan };
    await k.waitFor(() => window.__pageTabDotSeen === true, { timeout: 10000 });
    const saveEnd = Date.now() + 20000;
    while (Date.now() < saveEnd && !String((await k.invoke('get_file_note_cmd', note)) ?? '').includes('Milestones')) await sleep(200);
    assert.match(String((await k.invoke('get_file_note_cmd', note)) ?? ''), /Milestones/);
    await k.waitFor(() => !document.querySelector('[data-page-tab] [data-page-tab-note-dirty]'), { timeout: 10000 });
    await k.exec(() => window.__pageTabDotObserver.disconnect());

    // Rename in the explorer: F2 on the row, a new name typed through X.
    const explorer = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.find((t) => t.isFileExplorer)?.id);
    await k.exec((id) => window.__KORVEL_PLUGIN_HOST__.core().switchToTab(id), explorer);
    await k.waitFor(() => !!document.querySelector('[data-testid="explorer-pane"] [data-testid="file-row"]'), { timeout: 10000 });
    await clickAt(k, origin, `[data-testid="explorer-pane"] [data-testid="file-row"][data-path="${plan}"] [data-column="size"]`);
    await k.waitFor((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedPaths ? [...window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedPaths].includes(p) : false, { args: [plan], timeout: 5000 });
    xdo('key', 'F2');
    await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'rename-input', { timeout: 5000 });
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '30', 'roadmap.txt');
    xdo('key', 'Return');
    await k.waitFor((p) => [...document.querySelectorAll('[data-testid="file-row"]')].some((r) => r.getAttribute('data-path') === p), { args: [renamed], timeout: 15000 });

    // The tab keeps its member and follows the new name.
    await k.waitFor((p) => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.some((t) => t.moduleInstance?.state?.subjectPath === p), { args: [renamed], timeout: 15000 });
    tabs = await pageTabs(k);
    assert.equal(tabs.length, 1);
    assert.deepEqual(
      { id: tabs[0].id, fileId: tabs[0].state.fileId, workspaceId: tabs[0].state.workspaceId, mode: tabs[0].state.contentMode },
      { id: tabId, fileId: member.fileId, workspaceId: member.workspaceId, mode: 'page' },
    );

    // Open Page for the renamed file focuses the same tab; so does an open of the same member under another path.
    await k.exec(
      (o) => window.__KORVEL_PLUGIN_HOST__.core().openPageTab(o).then(() => true),
      { workspaceId: member.workspaceId, workspaceRootPath: folder, fileId: member.fileId, subjectPath: renamed, subjectIsDir: false },
    );
    await waitForShown(k, { path: renamed, mode: 'page', ready: 'true', title: 'roadmap.txt' }, 'the renamed Page');
    await k.exec((id) => window.__KORVEL_PLUGIN_HOST__.core().switchToTab(id), explorer);
    await k.exec(
      (o) => window.__KORVEL_PLUGIN_HOST__.core().openPageTab(o).then(() => true),
      { workspaceId: member.workspaceId, workspaceRootPath: folder, fileId: member.fileId, subjectPath: join(folder, 'stale-name.txt'), subjectIsDir: false },
    );
    tabs = await pageTabs(k);
    assert.equal(tabs.length, 1, 'no second tab for the same member');
    assert.equal(tabs[0].active, true, 'the page tab is focused');
    // The tab binds again and takes the member's real path back.
    await waitForShown(k, { path: renamed, mode: 'page', ready: 'true' }, 'the member path after an open under a stale path');
    await screenshot(k, 'renamed');

    // The layout stores the tab in Page mode with its member.
    const end = Date.now() + 15000;
    let stored = [];
    while (Date.now() < end) {
      stored = await storedPageTabs(k);
      if (stored.length === 1 && stored[0].subjectPath === renamed && stored[0].contentMode === 'page') break;
      await sleep(200);
    }
    assert.equal(stored.length, 1, `stored page tabs ${JSON.stringify(stored)}`);
    assert.deepEqual(
      { path: stored[0].subjectPath, mode: stored[0].contentMode, fileId: stored[0].fileId, legacy: 'metadataSectionCollapsed' in stored[0] },
      { path: renamed, mode: 'page', fileId: member.fileId, legacy: false },
    );
  } finally {
    await k.stop({ keepRoot: true });
  }

  // After a restart the tab comes back in Page mode, bound to its member.
  k = await startKorvel({ root: k.root });
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    const id = await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__?.core?.().tabsArray.find((t) => t.moduleInstance?.type === 'korvel.module.page-tab')?.id ?? null, { timeout: 20000 });
    await k.exec((id) => window.__KORVEL_PLUGIN_HOST__.core().switchToTab(id), id);
    await waitForShown(k, { path: renamed, mode: 'page', ready: 'true', title: 'roadmap.txt' }, 'the restored Page');
    const [tab] = await pageTabs(k);
    assert.equal(tab.state.fileId, member.fileId);

    // File mode from the restored tab, through X.
    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-page-tab] [data-page-tab-mode="file"]');
    await waitForShown(k, { path: renamed, mode: 'file' }, 'File mode after the restart');
    await k.waitFor(() => document.querySelector('[data-page-tab] [data-preview-destination="page"]') !== null, { timeout: 15000 });
    await screenshot(k, 'restored-file-mode');
  } finally {
    await k.stop();
  }
});

test('a page tab whose member left the catalog shows "Page unavailable" with Close Tab', async () => {
  const k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Gone');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'kept.txt'), 'kept\n');
  try {
    await open(k, folder);
    const origin = await screenOrigin(k);
    const schema = await k.invoke('init_workspace_cmd', { path: folder, name: 'Gone' });
    const workspaceId = schema?.workspaceId ?? (await k.invoke('get_workspace_id_cmd', { path: folder }));
    await k.exec(
      (o) => window.__KORVEL_PLUGIN_HOST__.core().openPageTab(o).then(() => true),
      { workspaceId, workspaceRootPath: folder, fileId: '00000000-0000-4000-8000-000000000000', subjectPath: join(folder, 'kept.txt'), subjectIsDir: false },
    );
    await waitForShown(k, { mode: 'page', unavailable: true }, 'Page unavailable');
    await clickAt(k, origin, '[data-page-tab] .kor-page-tab__close');
    await k.waitFor(() => !window.__KORVEL_PLUGIN_HOST__.core().tabsArray.some((t) => t.moduleInstance?.type === 'korvel.module.page-tab'), { timeout: 10000 });
  } finally {
    await k.stop();
  }
});

test('Page on a file in a subfolder of a Workspace Folder indexes it there instead of making the subfolder one', async () => {
  const k = await startKorvel();
  const outer = join(realpathSync(k.home), 'Outer');
  const sub = join(outer, 'drafts');
  mkdirSync(sub, { recursive: true });
  const file = join(sub, 'draft.txt');
  writeFileSync(file, 'draft\n');
  try {
    await open(k, outer);
    await k.invoke('init_workspace_cmd', { path: outer, name: 'Outer' });
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries().then(() => true));
    const origin = await screenOrigin(k);
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().openFileTab(p).then(() => true), file);
    await waitForShown(k, { path: file, mode: 'file' }, 'File mode');
    // File options: "Compact properties" is on by default and its toggle is stored with the tab.
    await clickAt(k, origin, '[data-page-tab] [data-page-tab-options] button');
    await k.waitFor(() => document.querySelector('[role="menu"] [data-id="file-metadata-compact-properties"]') !== null, { timeout: 5000 });
    await clickAt(k, origin, '[role="menu"] [data-id="file-metadata-compact-properties"]');
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.some((t) => t.moduleInstance?.state?.metadataCompactProperties === false), { timeout: 5000 });
    xdo('key', 'Escape');
    await k.waitFor(() => document.querySelector('[role="menu"]') === null, { timeout: 5000 });
    await clickAt(k, origin, '[data-page-tab] [data-page-tab-mode="page"]');
    await waitForShown(k, { path: file, mode: 'page', ready: 'true', title: 'draft.txt' }, 'the Page of the draft');
    const [tab] = await pageTabs(k);
    assert.equal(tab.state.workspaceRootPath, outer);
    assert.equal(await k.invoke('is_workspace_cmd', { path: sub }), false, 'the subfolder stays an ordinary folder');
  } finally {
    await k.stop();
  }
});

test('"Open Page" in the context menu of a file in a Workspace Folder, right after Open, opens its Page', async () => {
  const k = await startKorvel();
  const folder = join(realpathSync(k.home), 'Notes');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'idea.txt');
  writeFileSync(file, 'idea\n');
  try {
    await open(k, folder);
    await k.invoke('init_workspace_cmd', { path: folder, name: 'Notes' });
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries().then(() => true));
    const origin = await screenOrigin(k);
    // A real right click on the file's row.
    const row = '[data-testid="explorer-pane"] [data-testid="file-row"][data-path="' + file.replace(/"/g, '\\"') + '"]';
    await k.waitFor((s) => document.querySelector(s) !== null, { args: [row], timeout: 15000 });
    const c = await k.exec((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: Math.round(r.left + Math.min(60, r.width / 2)), y: Math.round(r.top + r.height / 2) };
    }, row);
    xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
    await sleep(80);
    xdo('click', '3');
    const rows = await k.waitFor(() => {
      const items = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.textContent.trim());
      return items.length > 0 ? items : null;
    }, { timeout: 10000 });
    const at = rows.findIndex((r) => r.startsWith('Open Page'));
    assert.ok(at >= 0, `rows: ${JSON.stringify(rows)}`);
    assert.ok(rows.slice(0, at).some((r) => r.startsWith('Open')), `"Open Page" follows the open rows: ${JSON.stringify(rows)}`);
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((i) => i.textContent.trim().startsWith('Open Page')).click());
    await waitForShown(k, { path: file, mode: 'page', ready: 'true', title: 'idea.txt' }, 'the Page from the context menu');
    const [tab] = await pageTabs(k);
    assert.equal(tab.state.workspaceRootPath, folder);
    assert.ok(tab.state.fileId, 'bound to its member');
  } finally {
    await k.stop();
  }
});
