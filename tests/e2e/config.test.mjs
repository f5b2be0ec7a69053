// The preference commands on the real application: a save in one window reaches every window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
let mainHandle;
let otherHandle;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Records every event the native half sends to this page in window.__e2eEvents. The interface installs
// its own dispatcher when its module loads; the accessor keeps the recorder in front of it.
function recordEvents() {
  const bridge = window.__KORVEL_IPC__;
  if (!bridge.__e2eRecording) {
    window.__e2eEvents = [];
    let inner = bridge.dispatch;
    const recorder = (e, p) => {
      window.__e2eEvents.push([e, p]);
      return inner(e, p);
    };
    Object.defineProperty(bridge, 'dispatch', {
      configurable: true,
      get: () => recorder,
      set: (fn) => {
        inner = fn;
      },
    });
    bridge.__e2eRecording = true;
  }
  window.__heard = () => window.__e2eEvents.filter(([e]) => e === 'korvel-preferences-changed');
  return true;
}

async function switchTo(handle) {
  await k.request('POST', '/window', { handle });
}

let seededText = '';
before(async () => {
  k = await startKorvel();
  mainHandle = await k.request('GET', '/window');
  // On a fresh profile the main window's What's New gate records the running version (one save);
  // the file is taken away again once that has happened, so that these tests start without one.
  const seeded = /last_dismissed_release_notes_version = "/;
  for (let i = 0; i < 300 && !(existsSync(configFile()) && seeded.test(readFileSync(configFile(), 'utf8'))); i++) await sleep(100);
  seededText = readFileSync(configFile(), 'utf8');
  assert.match(seededText, seeded);
  rmSync(configFile());
  await k.exec(recordEvents);
});
after(async () => {
  // The window this file opened is closed first, so that the session's end ends the application.
  if (k && otherHandle) {
    await switchTo(otherHandle).catch(() => {});
    await k.request('DELETE', '/window').catch(() => {});
    await switchTo(mainHandle).catch(() => {});
  }
  await k?.stop();
});

const configFile = () => join(k.home, '.korvel', 'config.toml');

test('without a file the defaults come back and nothing is created', async () => {
  // Key order is read in the page: the driver's own transport does not keep it.
  const keys = await k.exec(async () => {
    const res = await window.__KORVEL_IPC__.invoke('get_config_cmd', '{}', { 'Content-Type': 'application/json' });
    return Object.keys(JSON.parse(await res.text()));
  });
  assert.deepEqual(keys, [
    'schema_version', 'appearance', 'layout', 'explorer', 'thumbnails', 'media', 'terminal', 'privacy',
    'plugins', 'updates', 'editor', 'metadata', 'double_click_overrides', 'pathbar',
  ]);
  const cfg = await k.invoke('get_config_cmd');
  assert.equal(cfg.schema_version, 4);
  assert.equal(cfg.pathbar, null);
  assert.equal(cfg.explorer.view_mode, 'details');
  assert.equal(await k.invoke('get_config_path_cmd'), configFile());
  assert.equal(existsSync(configFile()), false);
  // Back as it was, so that a further window finds the recorded version and records nothing.
  writeFileSync(configFile(), seededText);
});

test('a save in one window makes the other window hear it', async () => {
  const label = await k.invoke('create_new_window_cmd');
  assert.match(label, /^window-[0-9a-f-]{36}$/);
  let other;
  for (let i = 0; i < 100 && !other; i++) {
    const handles = await k.request('GET', '/window/handles');
    other = handles.find((h) => h !== mainHandle);
    if (!other) await sleep(100);
  }
  assert.ok(other, 'the second window is visible to the driver');
  otherHandle = other;
  await switchTo(other);
  await k.waitFor(() => document.readyState === 'complete' && !!window.__KORVEL_IPC__);
  assert.equal(await k.exec(() => window.__KORVEL_IPC__.label), label);
  await k.exec(recordEvents);

  await switchTo(mainHandle);
  await k.exec(recordEvents);
  const cfg = await k.invoke('get_config_cmd');
  cfg.schema_version = 99;
  cfg.explorer.show_hidden_files = true;
  cfg.pathbar = { version: 3, items: [], customGroups: [] };
  assert.equal(await k.invoke('set_config_cmd', { cfg }), null);

  await switchTo(other);
  const got = await k.waitFor(() => window.__heard().length === 1 && window.__heard()[0]).catch(async (e) => {
    throw new Error(`${e.message}; the other window heard ${JSON.stringify(await k.exec(() => window.__e2eEvents.map(([n]) => n)))}`);
  });
  assert.deepEqual(got, ['korvel-preferences-changed', null]);
  // The other window reloads the document and sees the change.
  const reloaded = await k.invoke('get_config_cmd');
  assert.equal(reloaded.explorer.show_hidden_files, true);
  assert.equal(reloaded.schema_version, 4);
  assert.deepEqual(reloaded.pathbar, { customGroups: [], items: [], version: 3 });

  await switchTo(mainHandle);
  await k.waitFor(() => window.__heard().length === 1);
  const text = readFileSync(configFile(), 'utf8');
  assert.match(text, /^# ~\/\.korvel\/config\.toml\n/);
  assert.match(text, /\nschema_version = 4\n/);
  assert.match(text, /\nshow_hidden_files = true\n/);
});

test('a failed save changes nothing and nobody hears of it', async () => {
  await k.exec(recordEvents);
  const before = await k.exec(() => window.__heard().length);
  const broken = '[explorer\nshow_hidden_files = true\n';
  writeFileSync(configFile(), broken);
  const cfg = await k.invoke('get_config_cmd').catch((e) => e);
  assert.match(String(cfg), /^Error: Failed to parse config\.toml: /);
  await assert.rejects(
    k.invoke('set_config_cmd', { cfg: {} }),
    /^Error: Existing config\.toml is not valid TOML: .* at line 1 column 10$/,
  );
  await assert.rejects(
    k.invoke('set_config_cmd', {}),
    /^Error: invalid args `cfg` for command `set_config_cmd`: command set_config_cmd missing required key cfg$/,
  );
  await assert.rejects(
    k.invoke('set_config_cmd', { cfg: { explorer: 'x' } }),
    /^Error: invalid args `cfg` for command `set_config_cmd`: invalid type: string "x", expected struct ExplorerConfig$/,
  );
  await sleep(300);
  assert.equal(await k.exec(() => window.__heard().length), before);
  assert.equal(readFileSync(configFile(), 'utf8'), broken);
  // Once the file is mended by hand, the next save is heard (the recorder was listening all along).
  writeFileSync(configFile(), '[explorer]\nshow_hidden_files = true # mine\n');
  assert.equal(await k.invoke('set_config_cmd', { cfg: {} }), null);
  await k.waitFor((n) => window.__heard().length === n + 1, { args: [before] });
  assert.match(readFileSync(configFile(), 'utf8'), /\[explorer\]\nshow_hidden_files = false # mine\n/);
});
