// Listing and change-event figures through the real command channel (run by hand, not by make test):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/directory.bench.mjs
//
// Prints read_directory of 100,000 entries as the page receives it (the answer parsed in the page)
// beside find(1) on the same folder in the same run; the time from a file created outside until its
// "directory-change" reaches the page (median of 100) in a small folder and in the open 100,000-file
// folder; the page's longest block while a file in that folder is appended to for 5 s; the native
// process's memory over 10 openings of the folder; and, while a 40 MiB command body is parsed, how
// long a local file takes to load (the main loop stays free).
import { mkdirSync, writeFileSync, appendFileSync, realpathSync, readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// The korvel process that WebKitWebDriver started, and its resident memory.
function korvelPid(driverPid) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === driverPid && stat.includes('(korvel)')) return Number(d);
    } catch {}
  }
  throw new Error('the korvel process was not found');
}
const rssMiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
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
        const res = await window.__KORVEL_IPC__.invoke('read_directory', JSON.stringify({ path: dir }), {
          'Content-Type': 'application/json',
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
    window.__bigArrivals = [];
    const bridge = window.__KORVEL_IPC__;
    let inner = bridge.dispatch;
    const probe = (e, p) => {
      if (e === 'directory-change') {
        window.__arrivals.push(Date.now());
        if (p.entries.length > 1000) window.__bigArrivals.push({ at: Date.now(), count: p.entries.length });
      }
      return inner.call(bridge, e, p);
    };
    // The interface may put its own dispatcher in later: the probe stays in front of it.
    Object.defineProperty(bridge, 'dispatch', { configurable: true, get: () => probe, set: (f) => (inner = f) });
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

  // The open 100,000-file folder: one change, each event carrying the whole listing.
  await k.invoke('release_directory_cmd', { path: small });
  await k.exec(async (dir) => {
    const res = await window.__KORVEL_IPC__.invoke(
      'open_directory_cmd',
      JSON.stringify({ path: dir, activeWorkspaceRoot: null, force: false }),
      { 'Content-Type': 'application/json' },
    );
    return JSON.parse(await res.text()).entries.length;
  }, dir);
  const bigLat = [];
  for (let i = 0; i < 5; i++) {
    const n = await k.exec(() => window.__bigArrivals.length);
    const t = Date.now();
    writeFileSync(join(dir, `one-more-${i}`), '');
    const at = await k.waitFor((n) => window.__bigArrivals.length > n && window.__bigArrivals[window.__bigArrivals.length - 1].at, {
      interval: 5,
      timeout: 60000,
      args: [n],
    });
    bigLat.push(at - t);
    await new Promise((r) => setTimeout(r, 300));
  }
  console.log(`one change in the open 100,000-file folder → "directory-change" in the page: median of 5 ${median(bigLat)} ms, worst ${Math.max(...bigLat)} ms`);

  // Appending to a file in that folder for 5 s: the page's longest block (a 5 ms timer's longest gap).
  await k.exec(() => {
    window.__gap = 0;
    window.__bigArrivals.length = 0;
    let last = performance.now();
    window.__ticker = setInterval(() => {
      const now = performance.now();
      window.__gap = Math.max(window.__gap, now - last);
      last = now;
    }, 5);
  });
  const appendStart = Date.now();
  while (Date.now() - appendStart < 5000) {
    appendFileSync(join(dir, 'growing.log'), 'line of text\n');
    await new Promise((r) => setTimeout(r, 10));
  }
  const settled = await k.waitFor(
    () => {
      const a = window.__bigArrivals;
      return a.length && Date.now() - a[a.length - 1].at > 1500 ? { gap: window.__gap, events: a.length } : null;
    },
    { timeout: 120000, interval: 200 },
  );
  await k.exec(() => clearInterval(window.__ticker));
  console.log(`5 s of appends in that folder: ${settled.events} listings reached the page, its longest block ${settled.gap.toFixed(0)} ms (idle ticks 5 ms), all in ${((Date.now() - appendStart) / 1000).toFixed(1)} s`);
  await k.invoke('release_directory_cmd', { path: dir });

  // Native memory over 10 openings of the folder (open, answer read in the page, release).
  const app = korvelPid(k.driver.pid);
  const rss = [];
  for (let i = 0; i < 10; i++) {
    await k.exec(async (dir) => {
      const res = await window.__KORVEL_IPC__.invoke(
        'open_directory_cmd',
        JSON.stringify({ path: dir, activeWorkspaceRoot: null, force: false }),
        { 'Content-Type': 'application/json' },
      );
      return JSON.parse(await res.text()).entries.length;
    }, dir);
    await k.invoke('release_directory_cmd', { path: dir });
    await new Promise((r) => setTimeout(r, 300));
    rss.push(rssMiB(app));
  }
  console.log(`native RSS after openings 1..10 of the 100,000-file folder (MiB): ${rss.map((v) => v.toFixed(0)).join(' ')}; 10th / 1st = ${(rss[9] / rss[0]).toFixed(2)}`);

  // A 40 MiB JSON body (a 10 MiB image as a list of numbers): a local file meanwhile, and the raw form.
  writeFileSync(join(small, 'tiny.txt'), 'tiny');
  const tinyUrl = await k.fileUrl(join(small, 'tiny.txt'));
  const body = await k.exec(async (dest, tinyUrl) => {
    const content = new Array(10 * 1024 * 1024).fill(0).map((_, i) => (i * 7) & 255);
    const text = JSON.stringify({ destDir: dest, suggestedFilename: 'big.png', content, source: 'bench' });
    const t = performance.now();
    const big = window.__KORVEL_IPC__
      .invoke('save_external_image_bytes_cmd', text, { 'Content-Type': 'application/json' })
      .then(async (r) => ({ ok: r.ok, ms: performance.now() - t, text: r.ok ? '' : await r.text() }));
    await new Promise((r) => setTimeout(r, 100));
    const f = performance.now();
    await (await fetch(tinyUrl)).text();
    const file = performance.now() - f;
    const b = await big;
    const raw = new Uint8Array(10 * 1024 * 1024).map((_, i) => (i * 7) & 255);
    const r0 = performance.now();
    const rawRes = await window.__KORVEL_IPC__.invoke('save_external_image_bytes_cmd', raw, {
      'Content-Type': 'application/octet-stream',
      'X-Korvel-Path': encodeURIComponent(dest),
      'X-Korvel-Suggested-Filename': 'big-raw.png',
    });
    return { size: text.length, big: b, file, raw: performance.now() - r0, rawOk: rawRes.ok };
  }, small, tinyUrl);
  console.log(`${(body.size / 1048576).toFixed(0)} MiB JSON body to save_external_image_bytes_cmd: answered in ${body.big.ms.toFixed(0)} ms (${body.big.ok ? 'saved' : body.big.text}); a local file 100 ms into it loaded in ${body.file.toFixed(0)} ms`);
  console.log(`the same 10 MiB as a raw body: ${body.raw.toFixed(0)} ms (${body.rawOk ? 'saved' : 'failed'})`);
} finally {
  await k.stop();
}
