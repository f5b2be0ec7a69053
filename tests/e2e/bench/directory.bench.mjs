// Listing and change-event figures through the real command channel (run by hand, not by make test):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/directory.bench.mjs
//
// Prints read_directory of 100,000 entries as the page receives it (the answer parsed in the page)
// beside find(1) on the same folder in the same run, and the time from a file created outside until
// its "directory-change" reaches the page (median of 100).
import { mkdirSync, writeFileSync, realpathSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const k = await startKorvel();
try {
  const dir = realpathSync(k.root) + '/big';
  mkdirSync(dir);
  for (let i = 0; i < 100000; i++) writeFileSync(join(dir, `file-${String(i).padStart(6, '0')}.dat`), 'x'.repeat(i % 97));

  const page = [];
  for (let i = 0; i < 6; i++) {
    page.push(
      await k.exec(async (dir) => {
        const t = performance.now();
        const res = await fetch('korvel-ipc://localhost/read_directory', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ path: dir }),
        });
        const list = JSON.parse(await res.text());
        if (list.length !== 100000) throw new Error('short listing ' + list.length);
        return performance.now() - t;
      }, dir),
    );
  }
  const find = [];
  for (let i = 0; i < 6; i++) {
    const t = performance.now();
    execFileSync('find', [dir, '-maxdepth', '1', '-printf', '%f %s %T@ %m\\n'], { stdio: ['ignore', 'ignore', 'inherit'] });
    find.push(performance.now() - t);
  }
  page.shift();
  find.shift();
  console.log(`read_directory (100,000 entries) through the channel, parsed in the page: ${median(page).toFixed(1)} ms`);
  console.log(`find -maxdepth 1 -printf '%f %s %T@ %m\\n' on the same folder:          ${median(find).toFixed(1)} ms`);
  console.log(`ratio: ${(median(page) / median(find)).toFixed(2)}`);

  const small = realpathSync(k.root) + '/small';
  mkdirSync(small);
  await k.invoke('open_directory_cmd', { path: small, activeWorkspaceRoot: null, force: false });
  await k.exec(() => {
    window.__arrivals = [];
    const bridge = window.__KORVEL_IPC__;
    const inner = bridge.dispatch.bind(bridge);
    bridge.dispatch = (e, p) => {
      if (e === 'directory-change') window.__arrivals.push(Date.now());
      return inner(e, p);
    };
  });
  const lat = [];
  for (let i = 0; i < 100; i++) {
    const n = await k.exec(() => window.__arrivals.length);
    const t = Date.now();
    writeFileSync(join(small, `n-${i}`), '');
    const at = await k.waitFor((n) => window.__arrivals.length > n && window.__arrivals[n], { interval: 2, args: [n] });
    lat.push(at - t);
    await new Promise((r) => setTimeout(r, 30));
  }
  console.log(`file created outside → "directory-change" in the page, median of 100: ${median(lat)} ms (debounce 75 ms)`);
} finally {
  await k.stop();
}
