// A community plugin reaches a real Workspace Folder through its Workspace Folder section: the test
// makes the folder and the plugin, approves the plugin's "workspace-folders.write" in the native
// dialog and enables it; after a restart the plugin runs, reads the folder's schema, writes values that
// the test reads back through the native commands, opens a member's page, sees the Workspace Folder of
// the pane it is shown in, opens the page of a file in an ordinary folder through the pane (which makes
// the folder a Workspace Folder), and is refused the file section it was not granted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PLUGIN = 'acme.folders';

function pluginFiles(appVersion) {
  const manifest = JSON.stringify({
    id: PLUGIN,
    name: 'Folder Notes',
    version: '1.0.0',
    minAppVersion: appVersion,
    pluginApiVersion: '1.0.0',
    author: 'Blue Harbor Labs',
    description: 'Reads and writes Workspace Folder values.',
    permissions: ['workspace-folders.write'],
  });
  // The plugin hands its two sections to the test, which drives them from the page.
  const main = `export default () => ({
  id: '${PLUGIN}',
  name: 'Folder Notes',
  version: '1.0.0',
  providers: [],
  onActivate(api) { globalThis.__acmeFolders = { workspaceFolders: api.workspaceFolders, files: api.files, explorer: api.explorer }; },
});
`;
  return [['manifest.json', manifest], ['main.js', main]];
}

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  // Workspace access is set when the application becomes Ready; wait for it to answer.
  const until = Date.now() + 15000;
  for (;;) {
    try {
      await k.invoke('get_all_property_values_cmd', { workspacePath: '/' });
    } catch (e) {
      if (/unavailable until Ready/.test(String(e.message)) && Date.now() < until) {
        await sleep(200);
        continue;
      }
    }
    return;
  }
}

/** Answers the native permission dialog with its accept button, as the user's keyboard would. */
async function allowInNativeDialog() {
  for (let i = 0; i < 150; i++) {
    let ids = [];
    try {
      ids = xdo('search', '--onlyvisible', '--name', '^Allow plugin permissions\\?$').split('\n').filter(Boolean);
    } catch {}
    if (ids.length) {
      xdo('windowfocus', '--sync', ids[0]);
      xdo('key', '--clearmodifiers', 'alt+a');
      return;
    }
    await sleep(100);
  }
  throw new Error('the permission dialog did not open');
}

test('a community plugin approved for Workspace Folders reads a schema, writes values that the native side reads back and opens pages', async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  let k;
  try {
    k = await startKorvel({ root });
    await ready(k);
    const appVersion = await k.invoke('get_app_version_cmd');

    // The Workspace Folder, a text property and one member.
    const folder = join(k.home, 'notes');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'a.md'), '# A\n');
    const wsRoot = realpathSync(folder);
    const a = join(wsRoot, 'a.md');
    const schema = await k.invoke('init_workspace_cmd', { path: wsRoot, name: 'Notes' });
    const summary = await k.invoke('create_property_cmd', { workspacePath: wsRoot, name: 'summary', displayName: 'Summary', propertyType: 'text' });
    for (const type of ['tags', 'rating']) await k.invoke('create_property_cmd', { workspacePath: wsRoot, name: type, displayName: type, propertyType: type });
    const memberId = await k.invoke('add_file_to_workspace_cmd', { workspacePath: wsRoot, filePath: a, filename: 'a.md' });

    // The plugin placed by hand, approved in the native dialog and enabled.
    const dir = join(await k.invoke('get_plugins_dir_cmd'), PLUGIN);
    mkdirSync(dir, { recursive: true });
    for (const [name, content] of pluginFiles(appVersion)) writeFileSync(join(dir, name), content);
    const approval = k.invoke('approve_plugin_permissions_cmd', { pluginId: PLUGIN });
    await allowInNativeDialog();
    assert.deepEqual(await approval, ['workspace-folders.write']);
    await k.invoke('set_plugin_enabled_cmd', { pluginId: PLUGIN, enabled: true });
    await k.stop({ keepRoot: true });

    writeFileSync(join(root, 'home', '.korvel', 'config.toml'), '[plugins]\ncommunity_plugins_safe_mode = false\n');
    k = await startKorvel({ root });
    await ready(k);
    await k.waitFor(() => !!globalThis.__acmeFolders, { timeout: 30000 });

    const seen = await k.exec(
      async (wsRoot, a, summaryId) => {
        const { workspaceFolders: ws, files } = globalThis.__acmeFolders;
        const fail = (p) => p.then(() => 'resolved', (e) => `${e.name} ${e.code}: ${e.message}`);
        const known = await ws.listKnown();
        const schema = await ws.getSchema(wsRoot);
        const wrote = await fail(
          ws.setPropertyValues({ path: a }, [
            { propertyId: summaryId, value: 'Written by a plugin' },
            { propertyId: 'rating', value: 4 },
          ]),
        );
        return {
          known,
          frozen: Object.isFrozen(schema) && Object.isFrozen(schema.properties[0]),
          properties: schema.properties.map((p) => [p.id === summaryId ? 'summary' : p.id, p.type, p.derived]),
          isFolder: [await ws.isWorkspaceFolder(wsRoot), await ws.isWorkspaceFolder(`${wsRoot}/..`)],
          wrote,
          summary: await ws.getPropertyValue({ path: a }, summaryId),
          rating: await ws.getRating({ path: a }),
          badRating: await fail(ws.setRating({ path: a }, 5.5)),
          outside: await fail(ws.getRating({ path: '/tmp/elsewhere.md' })),
          filesRefused: await fail(files.readText(a)),
        };
      },
      wsRoot,
      a,
      summary.id,
    );
    assert.deepEqual(seen.known, [{ id: schema.workspaceId, rootPath: wsRoot, name: 'Notes', available: true }]);
    assert.equal(seen.frozen, true);
    assert.deepEqual(
      seen.properties.filter(([id]) => ['tags', 'rating', 'summary'].includes(id)),
      [['tags', 'multi-select', false], ['rating', 'rating', false], ['summary', 'text', false]],
    );
    assert.deepEqual(seen.isFolder, [true, false]);
    assert.equal(seen.wrote, 'resolved');
    assert.equal(seen.summary, 'Written by a plugin');
    assert.equal(seen.rating, 4);
    assert.equal(seen.badRating, 'PluginFileError conflict: Rating must be between 0 and 5');
    assert.equal(seen.outside, 'PluginFileError not-found: Path is not in a known Workspace Folder');
    assert.equal(seen.filesRefused, 'PluginFileError permission-denied: filesystem.read is required');

    // What the plugin wrote is in the store.
    assert.deepEqual(await k.invoke('get_file_property_value_cmd', { workspacePath: wsRoot, filePath: a, propertyId: summary.id }), { valueText: 'Written by a plugin' });
    assert.deepEqual(await k.invoke('get_file_property_value_cmd', { workspacePath: wsRoot, filePath: a, propertyId: 'rating' }), { valueNumber: 4 });

    // The pane facade follows the pane into the Workspace Folder.
    const paneFolder = () => k.exec(() => globalThis.__acmeFolders.explorer.getActivePane()?.workspaceFolder ?? null);
    assert.equal(await paneFolder(), null);
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), wsRoot);
    await k.waitFor((id) => globalThis.__acmeFolders.explorer.getActivePane()?.workspaceFolder?.id === id, { args: [schema.workspaceId], timeout: 20000 });
    assert.deepEqual(await paneFolder(), { id: schema.workspaceId, rootPath: wsRoot, available: true });

    // A file of an ordinary folder: the pane's page action makes the folder a Workspace Folder, then the page opens.
    mkdirSync(join(k.home, 'plain'));
    const plain = realpathSync(join(k.home, 'plain'));
    const loose = join(plain, 'loose.md');
    writeFileSync(loose, '# Loose\n');
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), plain);
    const opened = await k.exec(async (loose) => {
      const pane = globalThis.__acmeFolders.explorer.getActivePane();
      return globalThis.__acmeFolders.workspaceFolders.openPage({ path: loose }, { sourcePaneId: pane.id }).then(() => 'opened', (e) => `${e.code}: ${e.message}`);
    }, loose);
    assert.equal(opened, 'opened');
    assert.equal(await k.invoke('is_workspace_cmd', { path: plain }), true);
    const looseTab = await k.waitFor(
      (p) => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.find((x) => x.moduleInstance?.state?.subjectPath === p)?.moduleInstance.state.workspaceRootPath ?? false,
      { args: [loose], timeout: 20000 },
    );
    assert.equal(looseTab, plain);

    // The member's page opens as a file tab of the window.
    await k.exec(async (a) => globalThis.__acmeFolders.workspaceFolders.openPage({ path: a }), a);
    const tab = await k.waitFor(
      (a) => {
        const core = window.__KORVEL_PLUGIN_HOST__.core();
        const t = core.tabsArray.find((x) => x.moduleInstance?.state?.subjectPath === a);
        if (!t) return false;
        const { workspaceId, workspaceRootPath, fileId, subjectIsDir } = t.moduleInstance.state;
        return { workspaceId, workspaceRootPath, fileId, subjectIsDir };
      },
      { args: [a], timeout: 20000 },
    );
    assert.deepEqual(tab, { workspaceId: schema.workspaceId, workspaceRootPath: wsRoot, fileId: memberId, subjectIsDir: false });
  } finally {
    await k?.stop({ keepRoot: true });
    rmSync(root, { recursive: true, force: true });
  }
});
