// Whether the page keeps the listings of a 100,000-entry folder it has left (run by hand):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/listing-retention.bench.mjs
//
// The folder is opened (double click until its rows show) and left (back) OPENINGS times (50). Each
// open answer's expanded entries are registered with a FinalizationRegistry through a JSON.parse
// wrapper installed in the page, so every tenth opening prints which openings' entry lists the
// garbage collector has not yet freed, beside four USS samples taken 5 s apart while the page idles,
// the first once the app's idle collection has run. A list the page kept would stay in "still held"
// for good; with the idle collection, none is held at a checkpoint. A build without the idle
// collection idles 30 s before the samples, and late collection shows as lists that go at a later
// checkpoint (and as the web process's USS falling with them).
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { appProcesses, load, processesUss, sleep } from './bare-window.mjs';
import { afterIdleCollection } from './idle-collection.mjs';
const OPENINGS = Number(process.env.OPENINGS ?? 50);
console.log(`load average at start: ${load()}`);
process.env.KORVEL_LOG = 'debug';
const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const big = join(home, 'big');
  mkdirSync(big);
  for (let i = 0; i < 100000; i++) writeFileSync(join(big, `file-${String(i).padStart(6, '0')}.dat`), '');
  await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, args: [big] });
  await k.exec(() => {
    const w = window;
    w.__live = new Set();
    w.__opened = 0;
    w.__finalized = [];
    const reg = new FinalizationRegistry((n) => { w.__live.delete(n); w.__finalized.push(n); });
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      const v = parse.call(JSON, text, reviver);
      if (v && typeof v === 'object' && !Array.isArray(v) && Array.isArray(v.entries) && Array.isArray(v.entries[1]) && v.entries[1].length >= 100000) {
        const n = ++w.__opened;
        let held = v.entries;
        Object.defineProperty(v, 'entries', {
          configurable: true, enumerable: true,
          get: () => held,
          set: (list) => { held = list; reg.register(list, n); w.__live.add(n); },
        });
      }
      return v;
    };
  });
  const procs = appProcesses(k, 'korvel');
  for (let i = 1; i <= OPENINGS; i++) {
    await k.exec(async (path) => {
      const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path') === path);
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
      await new Promise((resolve) => { const c = () => (document.querySelector('[data-testid="file-row"][data-path$="/file-000000.dat"]') ? requestAnimationFrame(resolve) : requestAnimationFrame(c)); c(); });
    }, big);
    await k.exec(() => document.querySelector('[data-testid="nav-back"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, interval: 20, args: [big] });
    if (i === 1 || i % 10 === 0) {
      const collected = await afterIdleCollection(k);
      const samples = [];
      for (let j = 0; j < 4; j++) { if (j) await sleep(5000); samples.push(processesUss(procs)); }
      const st = await k.exec(() => ({ opened: window.__opened, live: [...window.__live].sort((a, b) => a - b), finalized: window.__finalized.length }));
      console.log(`after opening ${i}: web USS samples ${samples.map((s) => s.web.toFixed(0)).join(', ')} MiB; native ${samples.map((s) => s.native.toFixed(0)).join(', ')}; listings opened ${st.opened}, collected ${st.finalized}, still held: [${st.live.join(', ')}]${collected ? '' : ' (no idle collection)'}`);
    }
  }
  console.log(`load average at the end: ${load()}`);
} finally { await k.stop(); }
