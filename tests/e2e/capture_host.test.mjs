// The browser-extension capture host run as a browser runs it: the app registers the host for an
// installed browser, the browser starts the wrapper script named in the manifest with its extension's
// origin and speaks length-prefixed JSON on the host's standard input and output. The capture lands in
// a real Workspace Folder as a file and a member with its rating; the window shows a pending capture
// when it gains the focus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');

/** A host process with a request function: one frame out, one frame back. */
function startHost(wrapper, args, env) {
  const child = spawn(wrapper, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = Buffer.alloc(0);
  let stderr = '';
  const waiting = [];
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', (d) => {
    buffered = Buffer.concat([buffered, d]);
    while (buffered.length >= 4 && buffered.length >= 4 + buffered.readUInt32LE(0)) {
      const n = buffered.readUInt32LE(0);
      const body = JSON.parse(buffered.subarray(4, 4 + n).toString('utf8'));
      buffered = buffered.subarray(4 + n);
      waiting.shift()?.(body);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    request(message) {
      const body = Buffer.from(JSON.stringify(message), 'utf8');
      const len = Buffer.alloc(4);
      len.writeUInt32LE(body.length, 0);
      child.stdin.write(Buffer.concat([len, body]));
      return new Promise((resolve) => waiting.push(resolve));
    },
    async close() {
      child.stdin.end();
      return exited;
    },
    exited,
    stderr: () => stderr,
  };
}

test('a capture sent through the registered host is written into the Workspace Folder and shown by the window', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
    // A browser that is installed has its own folder; registering again serves it.
    mkdirSync(join(k.home, '.config', 'google-chrome'), { recursive: true });
    await k.invoke('register_capture_host_cmd');
    const manifestPath = join(k.home, '.config/google-chrome/NativeMessagingHosts/com.korvel.capture.json');
    // No extension may call until config.toml names it.
    assert.deepEqual(JSON.parse(readFileSync(manifestPath, 'utf8')).allowed_origins, []);
    const configPath = join(k.home, '.korvel', 'config.toml');
    const id = 'abcdefghijklmnopabcdefghijklmnop';
    const config = existsSync(configPath) ? readFileSync(configPath, 'utf8') : '';
    writeFileSync(configPath, `${config}\n[capture]\nchrome_extension_ids = ["${id}"]\nfirefox_addon_ids = []\n`);
    await k.invoke('register_capture_host_cmd');
    const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
    assert.equal(manifest.name, 'com.korvel.capture');
    assert.equal(manifest.type, 'stdio');
    assert.equal(existsSync(join(k.home, '.config/chromium')), false);
    const origin = manifest.allowed_origins[0];
    assert.equal(origin, `chrome-extension://${id}/`);

    const folder = join(k.home, 'clips');
    mkdirSync(folder);
    execFileSync(FIXTURE, [join(k.home, '.korvel'), folder], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    const env = { ...process.env, HOME: k.home, KORVEL_HOME: join(k.home, '.korvel'), ASAN_OPTIONS: 'detect_leaks=0' };

    // Another extension is refused before anything is read.
    const stranger = startHost(manifest.path, [`chrome-extension://${'p'.repeat(32)}/`], env);
    assert.equal(await stranger.exited, 1);
    assert.match(stranger.stderr(), /^Capture host failed: the calling extension chrome-extension:\/\/p+\/ is not allowed/);

    const host = startHost(manifest.path, [origin], env);
    const ping = await host.request({ v: 1, id: 'p', op: 'ping' });
    assert.deepEqual(ping, { v: 1, id: 'p', ok: true, data: { app: 'korvel', protocol: 1 } });
    const list = await host.request({ v: 1, id: 'l', op: 'listDestinations', payload: 'ignored' });
    const dest = list.data.find((d) => d.path === realpathSync(folder));
    assert.ok(dest, JSON.stringify(list));
    assert.deepEqual(dest.properties.find((p) => p.id === 'rating'), { id: 'rating', name: 'Rating', type: 'rating', writable: true });

    const title = '📚'.repeat(80);
    const written = await host.request({
      v: 1, id: 'w', op: 'write',
      payload: { folderId: dest.folderId, title, markdown: '# Saved page\n', properties: [{ id: 'rating', value: { type: 'number', number: 4 } }] },
    });
    assert.equal(written.ok, true, JSON.stringify(written));
    assert.equal(written.data.filename, `${'📚'.repeat(63)}.md`);
    assert.equal(readFileSync(written.data.path, 'utf8'), '# Saved page\n');
    assert.deepEqual(readdirSync(folder).filter((n) => !n.startsWith('.')), [written.data.filename]);
    const db = execFileSync('sh', ['-c', `find '${join(k.home, '.korvel')}' -name metadata.db`]).toString().trim().split('\n')[0];
    const row = execFileSync('sqlite3', ['-cmd', '.timeout 5000', db,
      `select m.member_id, v.integer_value, v.real_value from members m left join member_scalar_values v on v.member_id = m.member_id where m.relative_path = '${written.data.filename}'`]).toString().trim();
    assert.match(row, /4/, row);
    assert.ok(row.toLowerCase().includes(written.data.memberId.replace(/-/g, '').slice(0, 8)) || row.includes(written.data.memberId), row);

    // "open" shows only a file of that workspace under its own member id.
    const refused = await host.request({ v: 1, id: 'o', op: 'open', payload: { folderId: dest.folderId, memberId: '00000000-0000-4000-8000-000000000000', path: written.data.path } });
    assert.equal(refused.error.code, 'open');
    assert.equal(existsSync(join(k.home, '.korvel/state/pending-capture-open.json')), false);
    const bad = await host.request({ v: 1, id: 'x', op: 'write' });
    assert.equal(bad.error.code, 'payload');
    assert.equal(await host.close(), 0);

    // The window takes a pending capture when it gains the focus and opens its file tab.
    writeFileSync(join(k.home, '.korvel/state/pending-capture-open.json'),
      JSON.stringify({ folderId: dest.folderId, memberId: written.data.memberId, path: written.data.path }, null, 2));
    await k.exec(() => window.dispatchEvent(new Event('focus')));
    await k.waitFor((name) => [...document.querySelectorAll('[role="tab"]')].some((t) => t.textContent.includes(name.slice(0, 8))), {
      args: [written.data.filename], timeout: 15000,
    });
    assert.equal(existsSync(join(k.home, '.korvel/state/pending-capture-open.json')), false);
  } finally {
    await k.stop();
  }
});
