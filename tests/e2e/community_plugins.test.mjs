// Community plugins on the real app, against a registry and a release server that this test runs on
// loopback, serving plugin packages built here: from the settings window the user turns safe mode
// off, browses the registry, installs, approves (in the native confirmation dialog), enables,
// disables and uninstalls; the main window follows each change at once. A release whose bytes differ
// from the registry's record is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');

function candidate(files) {
  const records = files.map(([name, content]) => `${name}\0${Buffer.byteLength(content)}\0${content}\0`).sort();
  return sha(records.join(''));
}

function pluginPackage(id, name, appVersion, tick = '') {
  const manifest = JSON.stringify({
    id,
    name,
    version: '1.0.0',
    minAppVersion: appVersion,
    pluginApiVersion: '1.0.0',
    author: 'Blue Harbor Labs',
    description: 'Greets from a community plugin.',
    permissions: ['filesystem.read'],
  });
  // Code the module starts on its own, as a plugin may: a timer that writes through the command
  // channel. Deactivating the plugin does not stop it; only a reload of the window does.
  const timer = tick
    ? `setInterval(() => { globalThis.__KORVEL_IPC__.invoke('write_text_file_cmd', JSON.stringify({ path: ${JSON.stringify(tick)}, content: String(Date.now()) }), { 'Content-Type': 'application/json' }).catch(() => {}); }, 100);\n`
    : '';
  const main = `${timer}export default () => ({
  id: ${JSON.stringify(id)},
  name: ${JSON.stringify(name)},
  version: '1.0.0',
  settings: { title: ${JSON.stringify(name)}, fields: [{ key: 'greeting', type: 'string', label: 'Greeting', default: 'Hi' }] },
  providers: [
    { type: 'view', id: '${id}.view', name: '${name} View', priority: 1 },
    { type: 'command', id: '${id}.commands', name: '${name} Commands',
      commands: [{ id: '${id}.say', label: 'Say hello', category: 'General', contextKeys: ['always'], action: () => {} }] },
  ],
  onActivate(api) { globalThis.__communityActivations = (globalThis.__communityActivations ?? 0) + 1; globalThis.__communityFiles = typeof api.files.readText; },
});
`;
  const styles = '.acme-hello { color: rebeccapurple; }';
  return [['manifest.json', manifest], ['main.js', main], ['styles.css', styles]];
}

/** The registry index, the release records and the release files, all on 127.0.0.1. */
async function startRegistry(appVersion, tick) {
  const hello = pluginPackage('acme.hello', 'Hello', appVersion, tick);
  const broken = pluginPackage('acme.broken', 'Broken', appVersion);
  const served = new Map();
  const release = (repo, files, tag) => ({
    tag_name: tag,
    html_url: `https://github.com/${repo}/releases/tag/${tag}`,
    draft: false,
    prerelease: false,
    assets: files.map(([n]) => ({ name: n, browser_download_url: `${base()}/dl/${repo}/${n}` })),
  });
  const entry = (id, name, repo, files) => ({
    id,
    name,
    author: 'Blue Harbor Labs',
    description: `${name} for the test.`,
    repo,
    release: { tag: 'v1.0.0', version: '1.0.0', candidateSha256: candidate(files), assets: files.map(([n, c]) => ({ name: n, size: Buffer.byteLength(c), sha256: sha(c) })) },
  });
  const index = { plugins: [entry('acme.hello', 'Hello', 'acme/hello', hello), entry('acme.broken', 'Broken', 'acme/broken', broken)] };
  for (const [n, c] of hello) served.set(`/dl/acme/hello/${n}`, c);
  // The broken release serves other bytes than the registry accepted.
  for (const [n, c] of broken) served.set(`/dl/acme/broken/${n}`, n === 'main.js' ? c.replace('Say hello', 'Say bye!!') : c);
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', '*');
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    const url = new URL(req.url, base());
    let body;
    if (url.pathname === '/index/community-plugins.json') body = JSON.stringify(index);
    else if (url.pathname === '/api/repos/acme/hello/releases/latest') body = JSON.stringify(release('acme/hello', hello, 'v1.0.0'));
    else if (url.pathname === '/api/repos/acme/broken/releases/latest') body = JSON.stringify(release('acme/broken', broken, 'v1.0.0'));
    else body = served.get(url.pathname);
    if (body === undefined) return res.writeHead(404).end('not found');
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = () => `http://127.0.0.1:${server.address().port}`;
  return { server, base: base() };
}

async function switchTo(k, handle) {
  await k.request('POST', '/window', { handle });
}

async function settingsHandle(k, main) {
  for (let i = 0; i < 150; i++) {
    const other = (await k.request('GET', '/window/handles')).find((h) => h !== main);
    if (other) return other;
    await sleep(100);
  }
  throw new Error('the settings window did not open');
}

const click = (k, selector) =>
  k
    .waitFor(
      (selector) => {
        const el = document.querySelector(selector);
        if (!el || el.disabled) return false;
        el.click();
        return true;
      },
      { args: [selector], timeout: 20000 },
    )
    .catch(async (err) => {
      const page = await k.exec(() => document.querySelector('main')?.textContent.replace(/\s+/g, ' ').slice(0, 1500));
      throw new Error(`${selector} was not there to click: ${err.message.split(':').pop()}; the page: ${page}`);
    });

const clickButton = (k, text) =>
  k.waitFor(
    (text) => {
      const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === text && !x.disabled);
      if (!b) return false;
      b.click();
      return true;
    },
    { args: [text], timeout: 20000 },
  );

/** Answers the native permission dialog with its accept button, as the user's keyboard would. */
async function allowInNativeDialog() {
  for (let i = 0; i < 100; i++) {
    const ids = (() => {
      try {
        return xdo('search', '--onlyvisible', '--name', '^Allow plugin permissions\\?$').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    })();
    if (ids.length) {
      xdo('windowfocus', '--sync', ids[0]);
      xdo('key', '--clearmodifiers', 'alt+a');
      return;
    }
    await sleep(100);
  }
  throw new Error('the permission dialog did not open');
}

// The style sheet follows the activation (it is read from the plugin's folder once the plugin runs) and
// goes after the deactivation, so waits for a state include it.
const mainState = (k) =>
  k.exec(() => {
    const host = window.__KORVEL_PLUGIN_HOST__;
    const core = host.core();
    return {
      active: host.manager.isActive('acme.hello'),
      view: host.manager.getViewProviders().some((v) => v.id === 'acme.hello.view'),
      command: core.commands.hasCommand('acme.hello.say'),
      style: !!document.getElementById('plugin-styles-acme.hello'),
    };
  });

test('from the settings window: browse, install, approve, enable, disable, safe mode, uninstall; the main window follows at once', async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  let registry;
  let k;
  try {
    // The app's version decides the manifests' minimum; the first start also makes the home tree.
    k = await startKorvel({ root });
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    const appVersion = await k.invoke('get_app_version_cmd');
    await k.stop({ keepRoot: true });

    const tick = join(root, 'tick.txt');
    registry = await startRegistry(appVersion, tick);
    const config = join(root, 'home', '.korvel', 'config.toml');
    mkdirSync(join(root, 'home', '.korvel'), { recursive: true });
    writeFileSync(config, `[plugins]\ncommunity_plugins_safe_mode = true\ncommunity_index_url = "${registry.base}/index/community-plugins.json"\n`);
    process.env.KORVEL_PLUGIN_RELEASE_API = `${registry.base}/api`;
    k = await startKorvel({ root });
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    const main = await k.request('GET', '/window');
    await k.invoke('open_settings_window_cmd', { initialCategory: 'pluginCommunity' });
    const settings = await settingsHandle(k, main);
    await switchTo(k, settings);
    await k.waitFor(() => document.querySelector('[data-plugin-browser]') !== null, { timeout: 30000 });

    // Safe mode is on: the Community tab holds only the note.
    await click(k, '[data-tab="community"]');
    await k.waitFor(() => document.querySelector('[data-safe-mode-note]') !== null);
    await click(k, '[data-safe-mode] .kor-settings-row, [data-safe-mode] [role="switch"], [data-safe-mode] input');
    await clickButton(k, 'I understand, turn off safe mode');
    await k.waitFor(() => document.querySelector('[data-safe-mode="false"]') !== null);
    await click(k, '[data-tab="community"]');
    await k.waitFor(() => document.querySelector('[data-plugin-card="acme.hello"] [data-action="install"]') !== null, { timeout: 20000 });

    // A release whose bytes differ from the registry's record is refused; nothing is installed.
    await click(k, '[data-plugin-card="acme.broken"] [data-action="install"]');
    const refused = await k.waitFor(() => document.querySelector('[data-plugin-card="acme.broken"] [data-card-error]')?.textContent ?? false, { timeout: 20000 });
    assert.match(refused, /Release asset "main.js" does not match the registry checksum/);
    assert.deepEqual(await k.invoke('list_installed_plugins_cmd'), []);

    // Install: the plugin needs its permissions approved before it can be enabled.
    await click(k, '[data-plugin-card="acme.hello"] [data-action="install"]');
    await k.waitFor(() => document.querySelector('[data-plugin-card="acme.hello"] [data-review-badge]') !== null, { timeout: 20000 });
    assert.equal(await k.exec(() => document.querySelector('[data-plugin-card="acme.hello"] [data-action="enable"]').disabled), true);
    assert.deepEqual(await k.invoke('list_installed_plugins_cmd'), ['acme.hello']);
    // The page cannot write an approval itself.
    const trust = await k.invoke('get_plugin_trust_state_cmd');
    await assert.rejects(
      k.invoke('set_plugin_trust_state_cmd', { state: { ...trust, approvedPermissions: { 'acme.hello': ['filesystem.read'] } } }),
      /Permission approvals are recorded only through the confirmation dialog/,
    );

    await click(k, '[data-plugin-card="acme.hello"] [data-action="approve"]');
    await allowInNativeDialog();
    await k.waitFor(() => document.querySelector('[data-plugin-card="acme.hello"] [data-review-badge]') === null, { timeout: 20000 });
    assert.deepEqual((await k.invoke('get_plugin_trust_state_cmd')).approvedPermissions, { 'acme.hello': ['filesystem.read'] });

    await click(k, '[data-plugin-card="acme.hello"] [data-action="enable"]');
    await clickButton(k, 'Enable');
    await k
      .waitFor(() => document.querySelector('[data-plugin-card="acme.hello"] [data-stage="activated"][data-on="true"]') !== null, { timeout: 20000 })
      .catch(async (err) => {
        throw new Error(`${err.message}; the card: ${await k.exec(() => document.querySelector('[data-plugin-card="acme.hello"]')?.textContent)}`);
      });

    // The plugin's settings page in this window.
    await click(k, '[data-plugin-card="acme.hello"] [data-action="settings"]');
    await k.waitFor(() => document.querySelector('[data-settings-category="pluginViewModes"] [data-plugin-detail="acme.hello"] [data-setting="greeting"]') !== null, { timeout: 20000 });
    await click(k, '[data-category="pluginCommands"]');
    await k.waitFor(() => document.querySelector('[data-plugin="acme.hello"]') !== null);

    // The main window loaded it at once: its view, its command, its styles, and the file section.
    await switchTo(k, main);
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__?.manager.isActive('acme.hello') === true && !!document.getElementById('plugin-styles-acme.hello'), { timeout: 20000 });
    assert.deepEqual(await mainState(k), { active: true, view: true, command: true, style: true });
    assert.equal(await k.exec(() => globalThis.__communityFiles), 'function');

    // Disable in the settings window: unloaded in the main window at once. Both windows ran the code,
    // so both reload (a new page each, marked here to tell it from the old one).
    await k.exec(() => (window.__e2eOldPage = true));
    await switchTo(k, settings);
    await click(k, '[data-category="pluginCommunity"]');
    await k.exec(() => (window.__e2eOldPage = true));
    await click(k, '[data-plugin-card="acme.hello"] [data-action="disable"]');
    await switchTo(k, main);
    await k.waitFor(() => window.__e2eOldPage === undefined && window.__KORVEL_PLUGIN_HOST__?.manager.isActive('acme.hello') === false && !document.getElementById('plugin-styles-acme.hello'), { timeout: 30000 });
    assert.deepEqual(await mainState(k), { active: false, view: false, command: false, style: false });

    // Enabled again, then safe mode on: unloaded in the main window at once, still enabled on disk.
    await switchTo(k, settings);
    await k.waitFor(() => window.__e2eOldPage === undefined && document.querySelector('[data-plugin-browser]') !== null, { timeout: 30000 });
    await click(k, '[data-plugin-card="acme.hello"] [data-action="enable"]');
    await clickButton(k, 'Enable');
    await switchTo(k, main);
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.manager.isActive('acme.hello') === true && !!document.getElementById('plugin-styles-acme.hello'), { timeout: 20000 });
    assert.equal(await k.exec(() => globalThis.__communityActivations), 1);
    // The module's timer runs (in every window that loaded the code).
    const ticks = async () => (existsSync(tick) ? readFileSync(tick, 'utf8') : '');
    const first = await ticks();
    await sleep(500);
    assert.notEqual(await ticks(), first);
    await k.exec(() => (window.__e2eBeforeSafeMode = true));
    await switchTo(k, settings);
    await k.exec(() => (window.__e2eOldPage = true));
    await click(k, '[data-safe-mode] .kor-settings-row, [data-safe-mode] [role="switch"], [data-safe-mode] input');
    await k.waitFor(() => window.__e2eOldPage === undefined && document.querySelector('[data-safe-mode="true"]') !== null, { timeout: 30000 });
    await switchTo(k, main);
    // The main window finished its work and reloaded: the page is a new one, in which the plugin's code
    // never ran; the timer is gone with the old page.
    await k.waitFor(() => window.__e2eBeforeSafeMode === undefined && document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__?.manager.isActive('acme.hello') === false && !document.getElementById('plugin-styles-acme.hello'), { timeout: 20000 });
    assert.deepEqual(await mainState(k), { active: false, view: false, command: false, style: false });
    assert.deepEqual((await k.invoke('get_plugins_state_cmd')).enabled, ['acme.hello']);
    assert.equal(await k.exec(() => globalThis.__communityActivations ?? null), null);
    const stopped = await ticks();
    await sleep(1500);
    assert.equal(await ticks(), stopped, 'the plugin timer still writes after safe mode was turned on');

    // Uninstall stays available in safe mode: files, approval and record are gone.
    await switchTo(k, settings);
    await click(k, '[data-plugin-card="acme.hello"] [data-action="uninstall"]');
    await clickButton(k, 'Uninstall - keep data');
    await k.waitFor(() => document.querySelector('[data-plugin-card="acme.hello"]') === null, { timeout: 20000 });
    assert.deepEqual(await k.invoke('list_installed_plugins_cmd'), []);
    const after = await k.invoke('get_plugin_trust_state_cmd');
    assert.deepEqual([after.approvedPermissions, after.installMeta], [{}, {}]);
    assert.equal(existsSync(join(root, 'home', '.korvel', 'plugins', 'acme.hello')), false);
  } finally {
    delete process.env.KORVEL_PLUGIN_RELEASE_API;
    await k?.stop({ keepRoot: true });
    registry?.server.close();
    rmSync(root, { recursive: true, force: true });
  }
});
