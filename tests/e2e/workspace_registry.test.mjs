// The registry of Workspace Folders in the real window: a folder registered before the app starts (by the
// test tool, through the app's own services on its home) is answered by the start-up listing, shown in the
// navigator's Workspaces section, and known to the registry questions of the command channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');

test('a registered Workspace Folder is listed at start-up and shown in the navigator', async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-registry-'));
  const folder = join(root, 'home', 'Research');
  mkdirSync(join(folder, 'papers'), { recursive: true });
  writeFileSync(join(folder, 'papers', 'one.txt'), 'x\n');
  execFileSync(FIXTURE, [join(root, 'home', '.korvel'), folder], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  const rootPath = realpathSync(folder);
  const k = await startKorvel({ root });
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
    // Show the navigator's Workspaces section (hidden by default) from the Navigator tab's menu.
    await k.exec(() => {
      const tab = document.querySelector('.kor-module-tabbar__tab[aria-label="Navigator"]');
      tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }));
    });
    await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role^="menuitem"]')].some((i) => i.textContent.trim() === 'Show Workspaces'));
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role^="menuitem"]')].find((i) => i.textContent.trim() === 'Show Workspaces').click());
    await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    // The start-up listing fills the navigator's Workspaces section.
    await k.waitFor(
      (path) => document.querySelector(`.kor-navigator [data-nav-section="collections"] .kor-nav-row[data-nav-path="${CSS.escape(path)}"]`) !== null,
      { args: [rootPath], timeout: 15000 },
    );
    const label = await k.exec(
      (path) => document.querySelector(`.kor-navigator [data-nav-section="collections"] .kor-nav-row[data-nav-path="${CSS.escape(path)}"] .kor-nav-row__label`)?.textContent?.trim(),
      rootPath,
    );
    assert.equal(label, 'Research');

    // The answer's text as the page receives it (the driver's own transport does not keep key order).
    const text = await k.exec(async () => {
      const res = await window.__KORVEL_IPC__.invoke('list_workspace_folder_summaries_cmd', '{}', { 'Content-Type': 'application/json' });
      return res.text();
    });
    const id = JSON.parse(text)[0]?.workspaceId;
    assert.match(id ?? '', /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.equal(text, JSON.stringify([
      { workspaceId: id, rootPath, storageMode: 'local', status: 'active', developerHidden: false, name: 'Research', icon: null, iconColor: null },
    ]));
    assert.equal(await k.invoke('is_workspace_cmd', { path: rootPath }), true);
    assert.equal(await k.invoke('is_workspace_cmd', { path: join(rootPath, 'papers') }), false);
    assert.equal(await k.invoke('get_workspace_id_cmd', { path: rootPath }), id);
    assert.equal(await k.invoke('get_workspace_storage_mode_cmd', { path: rootPath }), 'local');
    assert.deepEqual(await k.invoke('resolve_workspace_nav_context_cmd', { path: rootPath }), { workspaceRoot: rootPath });
    assert.equal(await k.invoke('resolve_workspace_nav_context_cmd', { path: join(rootPath, 'papers') }), null);
    const files = await k.invoke('get_workspace_files_cmd', { path: rootPath });
    assert.deepEqual(files.map((f) => f.filename).sort(), ['one.txt', 'papers']);
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
