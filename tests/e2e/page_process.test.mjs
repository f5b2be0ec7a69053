// The page's web process runs with Korvel's web process extension (web-process/ beside the
// executable), which keeps the process's memory down: it must be loaded into every page process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { startKorvel } from './lib/driver.mjs';

/** The web processes below `root` (the driver), by walking /proc. */
function webProcesses(root) {
  const parent = new Map();
  const comm = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      comm.set(Number(d), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(d), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {}
  }
  const below = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  return [...comm].filter(([pid, c]) => c.startsWith('WebKitWebProces') && below(pid)).map(([pid]) => pid);
}

test('the page runs in a web process with the extension loaded', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    const pids = webProcesses(k.driver.pid);
    assert.ok(pids.length >= 1, 'a web process below the driver');
    for (const pid of pids) {
      assert.match(readFileSync(`/proc/${pid}/maps`, 'utf8'), /libkorvel_page_process\.so/, `extension in web process ${pid}`);
    }
  } finally {
    await k.stop();
  }
});
