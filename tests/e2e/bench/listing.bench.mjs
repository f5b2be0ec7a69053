// A 100,000-entry folder into the page of the real app (run by hand or with `make bench-listing`, which
// runs the native listing against find(1) first):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/listing.bench.mjs
//
// 1. read_directory through the command channel into the page's entries (asked and read as the
//    interface's transport does, ui/framework/core.ts: packed entries expanded into the entries'
//    objects), against `find DIR -maxdepth 1 -printf '%s %T@ %m %p\n'` on the same folder, alternately,
//    same run; also the answer as plain entry objects (what a caller that does not ask for packed
//    entries gets).
// 2. The double click on the folder's row in the window until the first frame that shows its rows,
//    measured in the page, over five openings (back to the home folder in between).
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { load, median, range, sleep } from './bare-window.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
console.log(`load average at start: ${load()}`);
const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const dir = join(home, 'big');
  mkdirSync(dir);
  for (let i = 0; i < 100000; i++) writeFileSync(join(dir, `file-${String(i).padStart(6, '0')}.dat`), 'x'.repeat(i % 97));

  const intoPage = (packed = true) =>
    k.exec(async (dir, packed) => {
      const t = performance.now();
      const headers = { 'Content-Type': 'application/json' };
      if (packed) headers['X-Korvel-Entry-Packed'] = '1';
      const res = await window.__KORVEL_IPC__.invoke('read_directory', JSON.stringify({ path: dir }), headers);
      const type = res.headers.get('Content-Type') ?? '';
      let list;
      if (type.startsWith('application/x-korvel-entry-packed')) {
        // The transport's expansion (expandEntryPacked).
        const bytes = new Uint8Array(await res.arrayBuffer());
        const end = bytes.indexOf(0);
        const text = new TextDecoder('utf-8', { ignoreBOM: true });
        const [base, count, namesLength, paths, targets] = JSON.parse(text.decode(bytes.subarray(0, end)));
        const tail = bytes.subarray(end + 1);
        const names = count === 0 ? [] : text.decode(tail.subarray(0, namesLength)).split('\0');
        let at = namesLength;
        const number = () => {
          let b = tail[at++];
          if (b < 0x80) return b;
          let v = b & 0x7f;
          let scale = 0x80;
          do {
            b = tail[at++];
            v += (b & 0x7f) * scale;
            scale *= 0x80;
          } while (b >= 0x80);
          return v;
        };
        const unzig = (z) => {
          const half = Math.floor(z / 2);
          return half * 2 === z ? half : -half - 1;
        };
        const sparse = (l) => {
          let i = 0;
          return (j) => (i < l.length && l[i] === j ? ((i += 2), l[i - 1]) : undefined);
        };
        const pathAt = sparse(paths);
        const targetAt = sparse(targets);
        let before = 0;
        list = new Array(count);
        for (let j = 0; j < count; j++) {
          const f = number(), size = number(), cz = number(), mz = number();
          const c = cz === 0 ? null : (before += unzig(cz - 1));
          const m = mz === 0 ? null : c === null ? unzig(mz - 1) : c + unzig(mz - 1);
          list[j] = {
            name: names[j], path: pathAt(j) ?? base + names[j], is_file: (f & 1) !== 0, is_dir: (f & 2) !== 0,
            is_workspace: (f & 4) !== 0, is_child_workspace: (f & 8) !== 0, is_symlink: (f & 16) !== 0,
            symlink_target: targetAt(j) ?? null, symlink_broken: (f & 32) !== 0, online_only: (f & 64) !== 0,
            size, created: c, modified: m, exif_data: null,
          };
        }
      } else if (packed) throw new Error('the answer is not in packed entries: ' + type);
      else list = JSON.parse(await res.text());
      if (list.length !== 100000) throw new Error('short listing ' + list.length);
      return performance.now() - t;
    }, dir, packed);
  const find = () => {
    const t = performance.now();
    execFileSync('find', [dir, '-maxdepth', '1', '-printf', '%s %T@ %m %p\\n'], { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
    return performance.now() - t;
  };
  await intoPage();
  find();
  const page = [];
  const tool = [];
  const ratios = [];
  for (let i = 0; i < RUNS; i++) {
    if (i % 2) tool.push(find()), page.push(await intoPage());
    else page.push(await intoPage()), tool.push(find());
    ratios.push(page.at(-1) / tool.at(-1));
  }
  console.log(`read_directory (100,000 entries) into the page: median ${median(page).toFixed(0)} ms (${range(page)})`);
  console.log(`find -maxdepth 1 -printf '%s %T@ %m %p\\n':         median ${median(tool).toFixed(0)} ms (${range(tool)})`);
  console.log(`ratio ${(median(page) / median(tool)).toFixed(2)} (per run ${ratios.map((r) => r.toFixed(2)).join(' ')}; target ≤ 1.0)`);
  const objects = [];
  for (let i = 0; i < 3; i++) objects.push(await intoPage(false));
  console.log(`the same answer as entry objects (callers that do not ask for packed entries): median ${median(objects).toFixed(0)} ms (${range(objects)})`);

  // The double click in the window until its rows are painted.
  await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, args: [dir] });
  const clicks = [];
  const arrivals = [];
  for (let run = 0; run < 5; run++) {
    const [click, arrived] =
      await k.exec(async (path) => {
        const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path') === path);
        const clicked = performance.now();
        row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
        const painted = await new Promise((resolve) => {
          const check = () => {
            if (document.querySelector('[data-testid="file-row"][data-path$="/file-000000.dat"]'))
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - clicked), 0));
            else requestAnimationFrame(check);
          };
          check();
        });
        // When the open's answer reached the page (the rest is the page's own work up to the frame).
        const mark = performance.getEntriesByName('korvel:listing-arrived').filter((m) => m.startTime > clicked).at(-1);
        return [painted, mark ? mark.startTime - clicked : NaN];
      }, dir);
    clicks.push(click);
    arrivals.push(arrived);
    await k.exec(() => document.querySelector('[data-testid="nav-back"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, interval: 20, args: [dir] });
    await sleep(500);
  }
  console.log(`double click → first frame with the folder's rows: median ${median(clicks).toFixed(0)} ms (${clicks.map((c) => c.toFixed(0)).join(', ')}; target ≤ 300 ms)`);
  console.log(`  of which the open's answer in the page (korvel:listing-arrived): median ${median(arrivals).toFixed(0)} ms (${arrivals.map((c) => c.toFixed(0)).join(', ')})`);
  console.log(`load average at the end: ${load()}`);
} finally {
  await k.stop();
}
