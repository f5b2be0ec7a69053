// One Korvel per home tree: a second launch on the same tree (a terminal `korvel <path>`, a plain
// `korvel`) hands over to the running process and exits, its relative path resolved against its own
// folder; another home tree runs a process of its own; without a session bus the fallback socket is
// removed when the app ends and sockets left by killed processes are swept when one starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { focusKorvelWindow, usePrivateX, xdo } from './lib/xserver.mjs';

// The keys go to this file's own display, where no other test's window takes them.
await usePrivateX();

/** Runs a second launch with `args` in `cwd`; answers its exit code (or "timed out") and its output. */
function launch(env, args, cwd) {
  return new Promise((resolve) => {
    const child = spawn(process.env.KORVEL_BIN, args, { env, cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const t = setTimeout(() => {
      child.kill('SIGKILL');
      resolve({ code: 'timed out', stderr });
    }, 20000);
    child.on('exit', (code) => {
      clearTimeout(t);
      resolve({ code, stderr });
    });
  });
}

const activeTabHas = (name) =>
  [...document.querySelectorAll('[data-center-root] [role="tab"]')].some((t) => t.getAttribute('aria-selected') === 'true' && t.textContent.includes(name));
const tabCount = () => document.querySelectorAll('[data-center-root] [role="tab"]').length;

test('a second launch on the same home tree hands over; another home tree runs its own process', { timeout: 180000 }, async () => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'the e2e runner gives the tests a session bus');
  const k = await startKorvel();
  let other;
  try {
    await k.waitFor(() => !!document.querySelector('.kor-navigator'), { timeout: 30000 });
    const work = join(k.root, 'work');
    mkdirSync(join(work, 'Relative Folder'), { recursive: true });

    // A relative path, resolved against the second launch's own folder.
    const withPath = await launch(k.env, ['Relative Folder'], work);
    assert.equal(withPath.code, 0, `the second launch should hand over and exit: ${withPath.stderr}`);
    await k.waitFor(activeTabHas, { timeout: 15000, args: ['Relative Folder'] });

    // A plain launch opens nothing new and starts no second window.
    const tabs = await k.exec(tabCount);
    const plain = await launch(k.env, [], work);
    assert.equal(plain.code, 0, `a plain second launch should hand over and exit: ${plain.stderr}`);
    assert.equal(await k.exec(tabCount), tabs);
    assert.equal(await k.exec(() => document.visibilityState), 'visible');

    // Another home tree: a process of its own, both answering.
    other = await startKorvel();
    await other.waitFor(() => !!document.querySelector('.kor-navigator'), { timeout: 30000 });
    const [a, b] = await Promise.all([k.invoke('get_config_path_cmd').catch(() => null), other.invoke('get_config_path_cmd').catch(() => null)]);
    assert.notEqual(a, b);
  } finally {
    await other?.stop();
    await k.stop();
  }
});

test('without a session bus the fallback socket goes with the app, and stale ones are swept', { timeout: 180000 }, async () => {
  const runtime = join(process.env.TMPDIR ?? '/tmp', `korvel-e2e-rt-${process.pid}`);
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const env = { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: runtime };
  // A socket left by a killed process: a listener that was never closed.
  const stale = join(runtime, 'korvel-00000000deadbeef.sock');
  await new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', `require('net').createServer().listen(${JSON.stringify(stale)}, () => process.kill(process.pid, 'SIGKILL'))`]);
    child.on('exit', () => (existsSync(stale) ? resolve() : reject(new Error('no stale socket was made'))));
  });
  const socks = () => readdirSync(runtime).filter((n) => n.startsWith('korvel-') && n.endsWith('.sock'));
  const k = await startKorvel({ env });
  try {
    await k.waitFor(() => !!document.querySelector('.kor-navigator'), { timeout: 30000 });
    assert.ok(!existsSync(stale), 'the stale socket is swept at start');
    assert.equal(socks().length, 1, `the app listens on its own socket: ${socks()}`);
    // Paths still reach the running app through it.
    const folder = join(k.root, 'Through The Socket');
    mkdirSync(folder);
    const r = await launch(k.env, [folder], k.root);
    assert.equal(r.code, 0, r.stderr);
    await k.waitFor(activeTabHas, { timeout: 15000, args: ['Through The Socket'] });

    // The user closes the window (Ctrl+Shift+W): the app ends and takes its socket with it.
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    focusKorvelWindow();
    xdo('key', 'ctrl+shift+w');
    let ended = false;
    for (let i = 0; i < 100 && !ended; i++) {
      try {
        await k.windowLabels();
        await new Promise((r) => setTimeout(r, 100));
      } catch {
        ended = true;
      }
    }
    assert.ok(ended, 'Ctrl+Shift+W closed the last window and the application ended');
    // The window goes first; the process removes its socket as it exits, a moment later.
    for (let i = 0; i < 100 && socks().length > 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(socks(), [], 'no socket is left after the app ended');
  } finally {
    await k.stop();
  }
});
