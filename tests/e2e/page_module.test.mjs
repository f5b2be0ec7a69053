// The Page panel in the real app: in a Workspace Folder the selected file's Page shows its title, its
// properties and its note body; text typed into the body with real keys is autosaved to the note
// (read back through the note command); a Markdown file's Page body is the file itself; a renamed
// title renames the file; an item outside any Workspace Folder shows its empty state with "Open
// Page", which indexes it and opens its page tab.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder as open, saveScreenshot, screenOrigin, clickAt } from './lib/window.mjs';
import { until } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenshot = (k, name) => saveScreenshot(k, 'page-module', name);

await usePrivateX();

/** Shows the Page panel in the right dock. */
const revealPage = (k) => k.exec(() => void window.__KORVEL_PLUGIN_HOST__.core().modules.revealModule('korvel.module.page', { position: 'right' }));

/** What the Page panel shows: its empty state, or the title, the property rows and the body's kind. */
const panel = (k) =>
  k.exec(() => {
    const root = document.querySelector('[data-page-module]');
    if (!root) return null;
    const surface = root.querySelector('[data-page-surface]');
    const empty = root.querySelector('.kor-empty-state, [class*="empty"]');
    return {
      surface: !!surface,
      path: surface?.getAttribute('data-page-path') ?? null,
      body: surface?.getAttribute('data-page-body') ?? null,
      title: root.querySelector('input[aria-label="Page title"]')?.value ?? null,
      properties: [...root.querySelectorAll('[data-page-property-id]')].map((r) => r.getAttribute('data-page-property-id')),
      text: (surface ? root.querySelector('[data-testid="page-body"]') : empty)?.textContent.replace(/\s+/g, ' ').trim() ?? '',
      openPage: !!root.querySelector('[data-testid="page-open"]'),
    };
  });

const selectRow = (k, origin, name) => clickAt(k, origin, `[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/${name}"]`);

test('the Page panel shows a member\'s title, properties and note; typing autosaves the note; the title renames the file', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const folder = join(home, 'Projects');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'report.txt'), 'numbers\n');
  writeFileSync(join(folder, 'plan.md'), '# Plan\n\nFirst step\n');
  writeFileSync(join(folder, 'big.md'), `# Big\n\n${'x'.repeat(80)}\n`.repeat(26000));
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await k.invoke('init_workspace_cmd', { path: folder, name: 'Projects' });
    await open(k, folder);
    // The pane has read the workspace before a property is made (a property made while the first
    // catalog load is on its way is not in the pane's list until the next load).
    await until('the workspace loaded in the pane', async () =>
      k.exec(() => {
        const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
        return ws.isInWorkspace && ws.propertyDefsKnown && ws.files.length >= 3;
      }),
    );
    // One Text property with a value on report.txt, written through the pane's manager.
    const propertyId = await k.exec(async (file) => {
      const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
      const p = await ws.createProperty('Owner', 'text');
      if (!p) return null;
      const ok = await ws.setPropertyValue(file, 'report.txt', p.id, { valueText: 'Ana' });
      return ok ? p.id : null;
    }, join(folder, 'report.txt'));
    assert.ok(propertyId, 'the property and its value are written');
    await revealPage(k);
    const origin = await screenOrigin(k);

    // Nothing selected yet.
    await until('the empty Page panel', async () => (await panel(k))?.text.includes('Select an item'));

    // A member: title without… (extensions are shown by default), the property row and the note body.
    await selectRow(k, origin, 'report.txt');
    const shown = await until('the Page of report.txt', async () => {
      const p = await panel(k);
      return p?.surface && p.path === join(folder, 'report.txt') && p.properties.includes(propertyId) && p.body === 'note' ? p : null;
    }).catch(async (e) => {
      await screenshot(k, 'no-page');
      const state = await k.exec((file, id) => {
        const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
        return { properties: ws.properties.map((p) => p.id), cell: ws.getPropertyValueState(file, id), fileId: ws.fileIdForPath(file) ?? null, config: ws.pageConfig };
      }, join(folder, 'report.txt'), propertyId);
      throw new Error(`${e.message}; ${JSON.stringify(await panel(k))}; ${JSON.stringify(state)}`);
    });
    assert.equal(shown.title, 'report.txt');
    await k.waitFor(() => !!document.querySelector('[data-page-module] [data-testid="page-body"] [contenteditable="true"]'), { timeout: 15000 });
    await screenshot(k, 'member');

    // Type into the note body with real keys; the autosave writes the note.
    await clickAt(k, origin, '[data-page-module] [data-testid="page-body"] [contenteditable="true"]');
    await k.waitFor(() => !!document.activeElement?.closest('[data-page-module] [data-testid="page-body"]'), { timeout: 5000 });
    xdo('type', '--delay', '30', 'Quarterly numbers');
    const note = { workspacePath: folder, filePath: join(folder, 'report.txt') };
    await until('the note saved', async () => String((await k.invoke('get_file_note_cmd', note)) ?? '').includes('Quarterly numbers'), 20000).catch(async (e) => {
      await screenshot(k, 'note-not-saved');
      throw e;
    });
    await screenshot(k, 'note-saved');

    // A Markdown member's body is the file itself.
    await selectRow(k, origin, 'plan.md');
    const md = await until('the Page of plan.md', async () => {
      const p = await panel(k);
      return p?.surface && p.path === join(folder, 'plan.md') && p.body === 'markdown' && p.text.includes('First step') ? p : null;
    });
    assert.equal(md.title, 'plan.md');

    // A Markdown file above the edit limit shows why it cannot be edited.
    await selectRow(k, origin, 'big.md');
    await until('the size limit text', async () => {
      const p = await panel(k);
      return p?.path === join(folder, 'big.md') && p.text.includes('Body exceeds the 1.0 MB edit limit');
    });
    await selectRow(k, origin, 'plan.md');
    await until('the Page of plan.md again', async () => (await panel(k))?.text.includes('First step'));

    // Rename through the title: select all, type the new name, Enter.
    await clickAt(k, origin, '[data-page-module] input[aria-label="Page title"]');
    await k.waitFor(() => document.activeElement?.matches('[data-page-module] input[aria-label="Page title"]') === true, { timeout: 5000 });
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '30', 'roadmap.md');
    xdo('key', 'Return');
    await until('plan.md renamed', async () => existsSync(join(folder, 'roadmap.md')) && !existsSync(join(folder, 'plan.md')));
    assert.equal(readFileSync(join(folder, 'roadmap.md'), 'utf8'), '# Plan\n\nFirst step\n');
    await until('the renamed row listed', async () => k.exec(() => !!document.querySelector('[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/roadmap.md"]')));
    await screenshot(k, 'renamed');
  } finally {
    await k.stop();
  }
});

test('an item outside a Workspace Folder shows its empty state, and Open Page indexes it and opens its page tab', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const folder = join(home, 'Loose');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'draft.txt'), 'draft\n');
  try {
    await open(k, folder);
    await revealPage(k);
    const origin = await screenOrigin(k);
    await selectRow(k, origin, 'draft.txt');
    const p = await until('the empty state with Open Page', async () => {
      const s = await panel(k);
      return s && !s.surface && s.text.includes('Not in a workspace folder') && s.openPage ? s : null;
    });
    assert.match(p.text, /Pages are available for items inside a workspace folder\./);
    await screenshot(k, 'outside');

    await clickAt(k, origin, '[data-page-module] [data-testid="page-open"]');
    await until('the folder made a Workspace Folder', async () => k.invoke('is_workspace_cmd', { path: folder })).catch(async (e) => {
      await screenshot(k, 'open-page-failed');
      const shown = await k.exec(() => ({
        disabled: document.querySelector('[data-testid="page-open"]')?.disabled ?? null,
        alerts: [...document.querySelectorAll('[role="alert"], [role="status"]')].map((a) => a.textContent.trim()).filter(Boolean),
      }));
      throw new Error(`${e.message}; ${JSON.stringify(shown)}`);
    });
    const files = await until('draft.txt indexed', async () => {
      const list = await k.invoke('get_workspace_files_cmd', { path: folder });
      return Array.isArray(list) && list.some((f) => f.path === join(folder, 'draft.txt')) ? list : null;
    });
    assert.ok(files.length >= 1);
    // Its page tab opens in the centre area, and the panel then stands aside.
    const tab = await until('the page tab', async () =>
      k.exec(() => {
        const core = window.__KORVEL_PLUGIN_HOST__.core();
        const t = core.center.presentedTabs.find((x) => x.moduleInstance?.type === 'korvel.module.page-tab');
        return t ? t.moduleInstance.state : null;
      }),
    );
    assert.equal(tab.subjectPath, join(folder, 'draft.txt'));
    await screenshot(k, 'page-tab');
  } finally {
    await k.stop();
  }
});
