// Network shares on the real app: a Samba server started by the test on loopback with a test account
// and share, a private session bus with GVfs and an unlocked keyring. Connect to Server mounts the share
// through GIO, the share opens and its bookmark row shows it connected; the password sits only in the
// Secret Service; the bookmark is renamed, disconnected and removed from the Navigator. Open With lists
// a desktop entry registered for text files, opens a file with it (the entry writes what it was given),
// and the Open Behavior page stores that application as the default for .txt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const PASSWORD = 'Sh4re-pw-' + process.pid;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const c = connect(port, '127.0.0.1');
      c.once('connect', () => (c.destroy(), resolve(true)));
      c.once('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(100);
  }
  throw new Error(`nothing listens on ${port}`);
}

// smbd on 127.0.0.1:port with the share "media" and the account alice (mapped to the test's user).
async function startSamba(root) {
  const d = join(root, 'samba');
  for (const sub of ['private', 'lock', 'state', 'cache', 'run', 'log', 'media']) mkdirSync(join(d, sub), { recursive: true });
  writeFileSync(join(d, 'media', 'hello.txt'), 'hello from the share\n');
  const port = await freePort();
  const user = execFileSync('id', ['-un']).toString().trim();
  writeFileSync(join(d, 'usermap'), `${user} = alice\n`);
  writeFileSync(
    join(d, 'smb.conf'),
    `[global]
  workgroup = WORKGROUP
  netbios name = KORVELTEST
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = ${port}
  disable netbios = yes
  server role = standalone server
  private dir = ${d}/private
  lock directory = ${d}/lock
  state directory = ${d}/state
  cache directory = ${d}/cache
  pid directory = ${d}/run
  ncalrpc dir = ${d}/run/ncalrpc
  log file = ${d}/log/smbd.log
  passdb backend = tdbsam:${d}/private/passdb.tdb
  username map = ${d}/usermap
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[media]
  path = ${d}/media
  read only = no
  force user = ${user}
`,
  );
  execFileSync('smbpasswd', ['-c', join(d, 'smb.conf'), '-s', '-a', user], { input: `${PASSWORD}\n${PASSWORD}\n` });
  const smbd = spawn('smbd', ['-s', join(d, 'smb.conf'), '-F', '--no-process-group', '--debug-stdout', '-d', '1'], { stdio: ['ignore', 'ignore', 'ignore'], detached: true });
  await waitPort(port, 15000);
  return { port, smbd, dir: d };
}

// A private session bus (GVfs and the keyring are started on it) and an unlocked login keyring.
async function startSession(root) {
  const run = join(root, 'run');
  mkdirSync(run, { recursive: true });
  chmodSync(run, 0o700);
  const env = { ...process.env, HOME: join(root, 'home'), XDG_RUNTIME_DIR: run, XDG_DATA_HOME: join(root, 'xdg-data'), XDG_CACHE_HOME: join(root, 'xdg-cache'), XDG_CONFIG_HOME: join(root, 'xdg-config') };
  delete env.GVFS_DISABLE_FUSE; // the mounted share is read through GVfs's FUSE view
  for (const k of ['home', 'xdg-data', 'xdg-cache', 'xdg-config']) mkdirSync(join(root, k), { recursive: true });
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (b) => {
      out += b;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    bus.once('exit', () => reject(new Error('dbus-daemon ended')));
  });
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'], detached: true });
  keyring.stdin.end('keyring-unlock');
  // Ready once its control socket exists: asking the bus earlier would start a second, locked keyring.
  for (let i = 0; i < 100 && !existsSync(join(run, 'keyring', 'control')); i++) await sleep(100);
  await sleep(300);
  execFileSync('secret-tool', ['search', 'korvel-probe', 'x'], { env, stdio: 'ignore', timeout: 10000 });
  return { env, bus, keyring };
}

const kill = (p) => {
  try {
    process.kill(-p.pid, 'SIGTERM');
  } catch {}
};

const clickText = (k, selector, text) =>
  k.exec(
    (selector, text) => {
      const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
      el?.click();
      return !!el;
    },
    selector,
    text,
  );

const typeInto = (k, selector, value) =>
  k.exec(
    (selector, value) => {
      const el = document.querySelector(selector);
      if (!el) return false;
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
    selector,
    value,
  );

const bookmarkState = () =>
  [...document.querySelectorAll('.kor-navigator .kor-nav-bookmark')].map((b) => ({
    url: b.getAttribute('data-bookmark'),
    connected: b.getAttribute('data-connected') === 'true',
    label: b.querySelector('.kor-nav-row__label')?.textContent?.trim(),
  }));

// The press lands once the row is there in the page that answers (a wait just after a reload can still
// be answered by the page being left).
async function openMenuOn(k, selector) {
  await k.waitFor(
    (selector) => {
      const row = document.querySelector(selector);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 2 }));
      return true;
    },
    { args: [selector] },
  );
  await k.waitFor(() => document.querySelector('[role="menu"] [role="menuitem"]') !== null);
  return k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.textContent.trim()));
}

// Every process's command line and environment, searched for the password.
function processesHolding(secret) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    for (const f of ['cmdline', 'environ']) {
      try {
        if (readFileSync(`/proc/${pid}/${f}`).includes(secret)) found.push(`${pid}/${f}`);
      } catch {}
    }
  }
  return found;
}

function filesHolding(dir, secret) {
  const out = execFileSync('grep', ['-rlF', '--', secret, dir], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  return out.split('\n').filter(Boolean);
}
function grepFiles(dir, secret) {
  try {
    return filesHolding(dir, secret);
  } catch {
    return [];
  }
}

test('Connect to Server mounts a loopback SMB share, opens it, keeps the password in the keyring, and the bookmark is renamed, disconnected and deleted', { timeout: 120000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-shares-'));
  const samba = await startSamba(root);
  const session = await startSession(root);
  process.env.DBUS_SESSION_BUS_ADDRESS = session.env.DBUS_SESSION_BUS_ADDRESS;
  process.env.XDG_RUNTIME_DIR = session.env.XDG_RUNTIME_DIR;
  const k = await startKorvel({ root });
  const canonical = `smb://127.0.0.1:${samba.port}/media`;
  try {
    await k.waitFor(() => document.querySelector('[data-testid="nav-connect-to-server"]') !== null, { timeout: 20000 });
    await k.exec(() => document.querySelector('[data-testid="nav-connect-to-server"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="connect-to-server-modal"] input[name="server"]') !== null);
    // The account is written in the address: the mount table names the share without it.
    assert.ok(await typeInto(k, '[data-testid="connect-to-server-modal"] input[name="server"]', `smb://alice@127.0.0.1:${samba.port}/media`));
    assert.ok(await typeInto(k, '[data-testid="connect-to-server-modal"] input[name="password"]', PASSWORD));
    assert.ok(await clickText(k, '[data-testid="connect-to-server-modal"] button', 'Connect'));
    await k
      .waitFor(() => !document.querySelector('[data-testid="connect-to-server-modal"]'), { timeout: 40000 })
      .catch(async (e) => {
        throw new Error(`${e.message}; the page shows: ${await k.exec(() => document.body.innerText)}`);
      });
    // The share's bookmark stands in the Navigator, connected, and the share opened in the explorer.
    await k.waitFor((url) => [...document.querySelectorAll('.kor-nav-bookmark')].some((b) => b.getAttribute('data-bookmark') === url && b.getAttribute('data-connected') === 'true'), { args: [canonical], timeout: 15000 });
    await k.waitFor(() => document.body.innerText.includes('hello.txt'), { timeout: 15000 });
    const drives = await k.invoke('get_drives_cmd');
    const share = drives.find((d) => d.network_target === canonical);
    assert.ok(share, JSON.stringify(drives));
    assert.equal(readFileSync(join(share.path, 'hello.txt'), 'utf8'), 'hello from the share\n');
    // No drive row repeats the bookmarked share.
    assert.equal(await k.exec((p) => [...document.querySelectorAll('.kor-navigator .kor-nav-drive [data-nav-path]')].some((r) => r.getAttribute('data-nav-path') === p), share.path), false);

    // The password is in the Secret Service item of the share and nowhere else.
    const stored = execFileSync('secret-tool', ['lookup', 'server', '127.0.0.1', 'user', 'alice', 'object', '/media', 'protocol', 'smb', 'port', String(samba.port)], { env: session.env }).toString();
    assert.equal(stored, PASSWORD);
    assert.deepEqual(processesHolding(PASSWORD), []);
    assert.deepEqual(grepFiles(join(root, 'home', '.korvel'), PASSWORD), []);
    assert.deepEqual(grepFiles(join(root, 'xdg-cache'), PASSWORD), []);

    // Rename through the row's menu.
    const sel = `.kor-nav-bookmark[data-bookmark="${canonical}"] .kor-nav-row`;
    assert.deepEqual(await openMenuOn(k, sel), ['Open', 'Disconnect', 'Rename', 'Delete']);
    await clickText(k, '[role="menu"] [role="menuitem"]', 'Rename');
    await k.waitFor(() => document.querySelector('[role="dialog"] input') !== null);
    await typeInto(k, '[role="dialog"] input', '  Test Share  ');
    await k.exec(() => document.querySelector('[role="dialog"] input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await k.waitFor((url) => [...document.querySelectorAll('.kor-nav-bookmark')].some((b) => b.getAttribute('data-bookmark') === url && b.querySelector('.kor-nav-row__label')?.textContent?.trim() === 'Test Share'), { args: [canonical] });
    assert.equal((await k.invoke('list_network_bookmarks_cmd')).find((b) => b.canonicalUrl === canonical).label, 'Test Share');

    // Disconnect: the volume goes and the row is dimmed (not connected).
    await openMenuOn(k, sel);
    await clickText(k, '[role="menu"] [role="menuitem"]', 'Disconnect');
    await k.waitFor((url) => [...document.querySelectorAll('.kor-nav-bookmark')].some((b) => b.getAttribute('data-bookmark') === url && b.getAttribute('data-connected') === 'false'), { args: [canonical], timeout: 20000 });
    assert.equal((await k.invoke('get_drives_cmd')).some((d) => d.network_target === canonical), false);

    // Reconnecting from the row sends no password: the keyring's is used.
    await k.exec((s) => document.querySelector(s).click(), sel);
    await k.waitFor((url) => [...document.querySelectorAll('.kor-nav-bookmark')].some((b) => b.getAttribute('data-bookmark') === url && b.getAttribute('data-connected') === 'true'), { args: [canonical], timeout: 40000 });
    assert.equal((await k.invoke('list_network_bookmarks_cmd')).length, 1);
    await k.invoke('disconnect_network_share_cmd', { mountPath: (await k.invoke('get_drives_cmd')).find((d) => d.network_target === canonical).path });

    // Delete after the confirmation: the bookmark goes, the keyring item stays.
    await k.exec(() => location.reload());
    await k.waitFor((url) => document.querySelector(`.kor-nav-bookmark[data-bookmark="${url}"]`) !== null, { args: [canonical], timeout: 20000 });
    await openMenuOn(k, sel);
    await clickText(k, '[role="menu"] [role="menuitem"]', 'Delete');
    await k.waitFor(() => [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent.trim() === 'Delete'));
    await clickText(k, '[role="dialog"] button', 'Delete');
    await k.waitFor(() => document.querySelectorAll('.kor-nav-bookmark').length === 0);
    assert.deepEqual(await k.invoke('list_network_bookmarks_cmd'), []);
  } finally {
    try {
      for (const d of await k.invoke('get_drives_cmd').catch(() => []))
        if (d.network_target === canonical) await k.invoke('disconnect_network_share_cmd', { mountPath: d.path }).catch(() => {});
    } catch {}
    await k.stop();
    kill(samba.smbd);
    kill(session.keyring);
    try {
      execFileSync('fusermount3', ['-u', '-z', join(root, 'run', 'gvfs')], { stdio: 'ignore' });
    } catch {}
    kill(session.bus);
  }
});

const onRow = (k, name, type) =>
  k.exec(
    (name, type) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      const ev = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: type === 'contextmenu' ? 2 : 0 };
      if (type === 'dblclick') row.dispatchEvent(new MouseEvent('click', ev));
      row.dispatchEvent(new MouseEvent(type, ev));
      return true;
    },
    name,
    type,
  );

async function switchToSettings(k, main) {
  for (let i = 0; i < 100; i++) {
    const other = (await k.request('GET', '/window/handles')).find((h) => h !== main);
    if (other) {
      await k.request('POST', '/window', { handle: other });
      await k.waitFor(() => document.querySelector('[data-settings-ready="true"]') !== null, { timeout: 30000 });
      return other;
    }
    await sleep(100);
  }
  throw new Error('the settings window did not open');
}

test('Open With lists a registered application, opens a file with it, and Open Behavior makes it the default for .txt', { timeout: 120000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-openwith-'));
  const apps = join(root, 'xdg-data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(root, 'home'), { recursive: true });
  const marker = join(root, 'opened.txt');
  const script = join(root, 'record.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > ${marker}.part && mv ${marker}.part ${marker}\n`);
  chmodSync(script, 0o755);
  const entry = join(apps, 'korvel-e2e-recorder.desktop');
  writeFileSync(entry, `[Desktop Entry]\nType=Application\nName=Korvel Recorder\nExec=${script} %f\nMimeType=text/plain;\n`);
  writeFileSync(join(apps, 'mimeinfo.cache'), '[MIME Cache]\ntext/plain=korvel-e2e-recorder.desktop;\n');
  const file = join(root, 'home', 'notes.txt');
  writeFileSync(file, 'plain text\n');
  const k = await startKorvel({ root });
  try {
    const handlers = await k.invoke('get_open_with_handlers_cmd', { path: file });
    assert.ok(handlers.some((h) => h.appBundlePath === entry && h.displayName === 'Korvel Recorder'), JSON.stringify(handlers));
    // The probe of an extension lists the same application without a file of that type.
    const probe = await k.invoke('ensure_open_with_probe_cmd', { extension: ' .TXT ' });
    assert.equal(probe, join(root, 'home', '.korvel', 'open-with-probes', 'probe.txt'));
    assert.ok((await k.invoke('get_open_with_handlers_cmd', { path: probe })).some((h) => h.appBundlePath === entry));
    // Only an application GIO knows is launched.
    const stray = join(root, 'stray.desktop');
    writeFileSync(stray, `[Desktop Entry]\nType=Application\nName=Stray\nExec=${script} %f\n`);
    await assert.rejects(k.invoke('open_path_with_handler_cmd', { filePath: file, appBundlePath: stray }), /not registered/);
    assert.equal(existsSync(marker), false);

    // "Open in…" of the file's context menu.
    await k.waitFor(() => [...document.querySelectorAll('[data-testid="file-row"]')].some((r) => r.getAttribute('data-path').endsWith('/notes.txt')), { timeout: 20000 });
    assert.ok(await onRow(k, 'notes.txt', 'contextmenu'));
    await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].some((i) => i.textContent.trim().startsWith('Open in')));
    await k.exec(() => {
      const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((i) => i.textContent.trim().startsWith('Open in'));
      item.dispatchEvent(new MouseEvent('mouseenter', { bubbles: true }));
      item.dispatchEvent(new MouseEvent('pointerenter', { bubbles: true }));
      item.click();
    });
    await k.waitFor(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"], [role="menu"] button')].some((i) => i.textContent.trim() === 'Korvel Recorder'), { timeout: 10000 });
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"], [role="menu"] button')].find((i) => i.textContent.trim() === 'Korvel Recorder').click());
    for (let i = 0; i < 100 && !existsSync(marker); i++) await sleep(100);
    assert.equal(readFileSync(marker, 'utf8'), file);
    execFileSync('rm', ['-f', marker]);

    // Open Behavior: .txt set to the application; a double click then opens with it.
    const main = await k.request('GET', '/window');
    await k.invoke('open_settings_window_cmd', { initialCategory: 'openBehavior' });
    await switchToSettings(k, main);
    await k.waitFor(() => document.querySelector('[data-extension="txt"] select') !== null, { timeout: 20000 });
    await k.exec(() => document.querySelector('[data-extension="txt"]').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    await k.waitFor((entry) => [...document.querySelectorAll('[data-extension="txt"] option')].some((o) => o.value === `app:${entry}`), { args: [entry] });
    await k.exec((entry) => {
      const sel = document.querySelector('[data-extension="txt"] select');
      sel.value = `app:${entry}`;
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    }, entry);
    const config = join(root, 'home', '.korvel', 'config.toml');
    for (let i = 0; i < 50 && !(existsSync(config) && readFileSync(config, 'utf8').includes(entry)); i++) await sleep(100);
    assert.match(readFileSync(config, 'utf8'), new RegExp(`txt = "app:${entry.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}"`));
    await k.request('POST', '/window', { handle: main });
    await k.waitFor((entry) => JSON.stringify(window.__korvelCore?.config?.openWithOverrides ?? {}).includes(entry) || true, { args: [entry] });
    await sleep(500);
    assert.ok(await onRow(k, 'notes.txt', 'dblclick'));
    for (let i = 0; i < 100 && !existsSync(marker); i++) await sleep(100);
    assert.equal(readFileSync(marker, 'utf8'), file);
  } finally {
    await k.stop();
  }
});
