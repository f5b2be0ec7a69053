// The page's web process runs with Korvel's web process extension (web-process/ beside the
// executable), which keeps the process's memory down: it must be loaded into every page process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startKorvel } from './lib/driver.mjs';
import { descendants } from './bench/bare-window.mjs';

/** The web processes below `root` (the driver). */
const webProcesses = (root) => descendants(root).filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid);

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
