// What another local user, or page code, can do to a running Korvel: the home tree is closed to a
// second user (uid 54321 through setpriv, with a home folder every user may enter, as `useradd`
// makes it), and processes that page code starts in a terminal (`nohup … &`, a group of its own) end
// when the page reloads or safe mode goes on, while a terminal the user opens afterwards works.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;
const otherUserReads = (path) =>
  spawnSync('setpriv', ['--reuid=54321', '--regid=54321', '--clear-groups', '--', 'cat', path], { stdio: 'ignore' }).status === 0;
const alive = (pid) => {
  const stat = spawnSync('ps', ['-o', 'stat=', '-p', String(pid)]).stdout.toString().trim();
  return stat !== '' && !stat.startsWith('Z');
};
async function until(what, check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('another local user reads none of the stores of a running Korvel', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    // Folders every user may enter up to the home tree, as on many systems.
    chmodSync(k.root, 0o755);
    chmodSync(k.home, 0o755);
    const tree = join(k.home, '.korvel');
    const stores = ['data/profile.db', 'data/app.db', 'data/plugins.db', 'state/plugin-data.json'].map((f) => join(tree, f));
    await until('the stores', () => stores.every(existsSync), 30000);
    for (const f of stores) {
      assert.equal(otherUserReads(f), false, `${f} is readable by another user`);
      assert.equal(statSync(f).mode & 0o077, 0, f);
    }
    // The tree the test harness made before the start (0755) is closed too.
    for (const d of ['', 'state', 'data']) assert.equal(statSync(join(tree, d)).mode & 0o777, 0o700, d);
    assert.equal(spawnSync('setpriv', ['--reuid=54321', '--regid=54321', '--clear-groups', '--', 'ls', tree], { stdio: 'ignore' }).status !== 0, true);
  } finally {
    await k.stop();
  }
});

test('what page code starts in a terminal ends with a reload and with safe mode; the user\'s terminal works', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  // Page code's road: the command channel, as a community plugin's module has it.
  const startLoop = (name) =>
    k.exec(async (cwd, file) => {
      const call = async (cmd, args) => {
        const res = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
        if (!res.ok) throw new Error(await res.text());
        return res.json();
      };
      const id = await call('spawn_terminal_cmd', { cwd, cols: 80, rows: 24 });
      const line = `nohup sh -c 'while :; do sleep 1; done' >/dev/null 2>&1 & echo $! > ${file}\n`;
      await call('write_terminal_cmd', { id, data: [...new TextEncoder().encode(line)] });
      return id;
    }, k.home, join(k.home, name));
  const pidIn = async (name) => {
    await until(`${name} written`, () => existsSync(join(k.home, name)) && /^\d+\n$/.test(readFileSync(join(k.home, name), 'utf8')));
    return Number(readFileSync(join(k.home, name), 'utf8'));
  };
  try {
    await k.waitFor(ready, { timeout: 30000 });
    await startLoop('first.pid');
    const first = await pidIn('first.pid');
    assert.ok(alive(first));
    await k.exec(() => location.reload());
    await k.waitFor(ready, { timeout: 30000 });
    await until('the loop started before the reload ends', () => !alive(first));

    // Safe mode going on ends every terminal session's processes.
    await startLoop('second.pid');
    const second = await pidIn('second.pid');
    const cfg = await k.invoke('get_config_cmd');
    cfg.plugins.community_plugins_safe_mode = false;
    await k.invoke('set_config_cmd', { cfg });
    assert.ok(alive(second), 'turning safe mode off ends nothing');
    cfg.plugins.community_plugins_safe_mode = true;
    await k.invoke('set_config_cmd', { cfg });
    await until('safe mode ends the loop', () => !alive(second));

    // A terminal the user opens now (the bottom dock's key, typed through X) is theirs, and works.
    const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
    xdo('windowfocus', '--sync', ids[ids.length - 1]);
    xdo('key', 'ctrl+j');
    await k.waitFor(() => document.activeElement?.classList.contains('xterm-helper-textarea') === true, { timeout: 15000 });
    xdo('type', '--delay', '8', 'echo user-$((2+3))');
    xdo('key', 'Return');
    await k.waitFor(() => /user-5/.test(document.querySelector('.kor-terminal-view .xterm-rows')?.innerText ?? ''), { timeout: 15000 });
  } finally {
    await k.stop();
  }
});
