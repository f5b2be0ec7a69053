// A Page tab restored at start on the real app: its Tags and relation values read as stored from the
// first moments, without the user switching tabs (before, the Tags showed "Empty" and a relation to
// another Workspace Folder "(Not found)" until the global tags and the known folders arrived).
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, openFolder, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();

/** What the shown Page's property rows draw, by label. */
const pageRows = (k) =>
  k.exec(() => {
    const page = document.querySelector('[data-page-tab][data-page-tab-mode="page"]');
    if (!page) return null;
    return Object.fromEntries([...page.querySelectorAll('.property-row')].map((r) => [r.querySelector('.property-row__label')?.textContent.trim(), r.querySelector('.property-row__value')?.textContent.replace(/\s+/g, ' ').trim()]));
  });

test('a Page tab restored at start shows its Tags and its relation to another Workspace Folder as stored', async () => {
  let k = await startKorvel();
  const home = realpathSync(k.home);
  const folder = join(home, 'Projects');
  const acme = join(home, 'Acme');
  mkdirSync(folder, { recursive: true });
  mkdirSync(acme, { recursive: true });
  writeFileSync(join(folder, 'plan.md'), '# Plan\n');
  writeFileSync(join(acme, 'contact.md'), '# Contact\n');
  const plan = join(folder, 'plan.md');
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await k.invoke('init_workspace_cmd', { path: acme, name: 'Acme' });
    await k.invoke('init_workspace_cmd', { path: folder, name: 'Projects' });
    await k.invoke('reconcile_workspace_cmd', { path: acme });
    await k.invoke('reconcile_workspace_cmd', { path: folder });
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries());
    await openFolder(k, folder);
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.propertyDefsKnown === true, { timeout: 15000 });
    const made = await k.exec(async (acme) => {
      const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
      const tags = await ws.createProperty('Tags', 'tags');
      if (!tags || !(await ws.addPropertyOption(tags.id, 'urgent', { kind: 'theme', token: 'red' }))) throw new Error(`tags: ${ws.lastPropertyMutationError}`);
      const tag = ws.getProperty(tags.id).config.options.find((o) => o.value === 'urgent');
      const links = await ws.createRelationProperty({ targetWorkspacePath: acme, displayName: 'Client', direction: 'one-way' });
      if (!links) throw new Error(`relation: ${ws.lastPropertyMutationError}`);
      return { tags: tags.id, tag: tag.id, links: links.id, targetWorkspaceId: ws.getProperty(links.id).config.targetWorkspaceId };
    }, acme);
    const found = await k.invoke('search_relation_targets_cmd', { request: { targetWorkspaceId: made.targetWorkspaceId, query: 'contact', limit: 10 } });
    const f = found.files.find((x) => x.filename === 'contact.md');
    const written = await k.exec(
      async (plan, made, target) => {
        const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
        return {
          tags: await ws.setPropertyValue(plan, 'plan.md', made.tags, { selectedOptions: [made.tag] }),
          links: await ws.setFileRelations(plan, 'plan.md', made.links, [target]),
        };
      },
      plan,
      made,
      { targetWorkspaceId: made.targetWorkspaceId, workspacePath: acme, fileId: f.id, filePath: f.path, filename: f.filename },
    );
    assert.deepEqual(written, { tags: true, links: true });
    await k.exec((p) => {
      const core = window.__KORVEL_PLUGIN_HOST__.core();
      return core.openPageTab({ subjectPath: p, contentMode: 'file', originatingPaneId: core.activePane.id }).then(() => true);
    }, plan);
    await k.waitFor(() => document.querySelector('[data-page-tab] [data-preview-destination="page"]') !== null, { timeout: 15000 });
    await clickAt(k, await screenOrigin(k), '[data-page-tab] [data-page-tab-mode="page"]');
    const before = await k.waitFor(async () => {
      const page = document.querySelector('[data-page-tab][data-page-tab-mode="page"][data-page-tab-ready="true"]');
      return page && page.textContent.includes('urgent') && page.textContent.includes('contact') ? true : null;
    }, { timeout: 20000 }).catch(async (e) => {
      await saveScreenshot(k, 'page-tab-restore', 'before');
      const el = await k.exec(() => { const p = document.querySelector('[data-page-tab]'); return p ? `${p.getAttribute('data-page-tab-mode')} ${p.getAttribute('data-page-tab-ready')} ${p.textContent.replace(/\s+/g, ' ').slice(0, 400)}` : 'no page tab'; });
      throw new Error(`${e.message}; ${el}`);
    });
    assert.ok(before);
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().layouts.scheduleSave());
    await sleep(2500);
  } finally {
    await k.stop({ keepRoot: true });
  }

  k = await startKorvel({ root: k.root });
  try {
    // The page tab is the active tab at start: it is read as it comes up, no tab is switched.
    await k.waitFor(() => document.querySelector('[data-page-tab][data-page-tab-mode="page"][data-page-tab-ready="true"]') !== null, { timeout: 30000 });
    let rows;
    const end = Date.now() + 15000;
    while (Date.now() < end) {
      rows = await pageRows(k);
      if (rows?.Tags?.includes('urgent') && rows?.Client?.includes('contact') && !rows.Client.includes('Not found')) break;
      await sleep(100);
    }
    await saveScreenshot(k, 'page-tab-restore', 'restored');
    assert.ok(rows?.Tags?.includes('urgent'), `the Tags row shows the tag: ${JSON.stringify(rows)}`);
    assert.ok(rows?.Client?.includes('contact') && !rows.Client.includes('Not found'), `the relation reads as found: ${JSON.stringify(rows)}`);
    // …and stays so.
    await sleep(1500);
    const later = await pageRows(k);
    assert.ok(later.Tags.includes('urgent') && !later.Client.includes('Not found'), JSON.stringify(later));
  } finally {
    await k.stop();
  }
});
