// Search over a tree of 200,000 files in the real window (run by hand, not by make test):
//
//     make native-release
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/search.bench.mjs
//
// Builds the tree at start (20 × 20 folders of 500 files; every 1000th file is named "…-target-…" and
// holds the line "a bench needle"), opens the search panel on the home folder (recursive), and runs a
// filename search and a content search five times each. Prints per search the time from the Enter key
// to the first result in the page (the timeline mark "korvel:search-first-result", set when the first
// streamed hits reached the search service), to the first frame that shows a hit row, and to the run's
// answer ("korvel:search-complete"), with the number of hits.
//
// Then the content search a newcomer makes in a home with a 100,000-file folder ("f000000.txt" …,
// each one line "small N"): `small 99999`, against `grep -rl` and `rg -j1 -l` on the same tree (hidden
// folders left out, as the search does), interleaved run by run, with the ratios of the medians.
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const TOP = 20;
const SUB = 20;
const FILES = Number(process.env.FILES_PER_FOLDER ?? 500);
const RUNS = Number(process.env.RUNS ?? 5);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const tree = join(home, 'tree');
  let n = 0;
  const built = Date.now();
  for (let a = 0; a < TOP; a++)
    for (let b = 0; b < SUB; b++) {
      const dir = join(tree, `a${a}`, `b${b}`);
      mkdirSync(dir, { recursive: true });
      for (let f = 0; f < FILES; f++, n++) {
        const target = n % 1000 === 999;
        writeFileSync(join(dir, target ? `file-target-${n}.txt` : `file-${n}.txt`), target ? 'x\na bench needle\n' : 'plain text\n');
      }
    }
  console.log(`tree of ${n.toLocaleString('en')} files in ${TOP * SUB} folders built in ${((Date.now() - built) / 1000).toFixed(1)} s`);

  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  await k.exec(() =>
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true, cancelable: true })),
  );
  await k.waitFor(() => document.querySelector('input[aria-label="Search query"]') !== null, { timeout: 10000 });
  await k.exec(() => {
    const box = [...document.querySelectorAll('.kor-search-panel__options label')].find((l) => l.textContent.trim() === 'Recursive')?.querySelector('input');
    if (box && !box.checked) box.click();
    return true;
  });

  const setTarget = (value) =>
    k.exec((value) => {
      const l = [...document.querySelectorAll('.kor-search-panel__options label')].find((x) => x.textContent.trim().startsWith('Target'));
      const s = l.querySelector('select');
      s.value = value;
      s.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    }, value);

  /** Types `text`, presses Enter and waits for the answer; the timings of that run in ms from the Enter key. */
  const once = (text) =>
    k.exec(async (text) => {
      const field = document.querySelector('input[aria-label="Search query"]');
      // A different text first, so the run below is a fresh one.
      field.value = '';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 300));
      performance.clearMarks('korvel:search-first-result');
      performance.clearMarks('korvel:search-complete');
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      const start = performance.now();
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      let shown = null;
      const done = await new Promise((resolve) => {
        const check = () => {
          if (shown === null && document.querySelector('.kor-search-results__row')) shown = performance.now();
          const complete = performance.getEntriesByName('korvel:search-complete').pop();
          if (complete && shown !== null) resolve(complete);
          else requestAnimationFrame(check);
        };
        check();
      });
      const first = performance.getEntriesByName('korvel:search-first-result').pop();
      return {
        firstResult: first ? first.startTime - start : null,
        firstRow: shown - start,
        complete: done.startTime - start,
        hits: done.detail.hits,
      };
    }, text);

  const many = join(home, 'many');
  mkdirSync(many);
  for (let i = 0; i < 100000; i++) writeFileSync(join(many, `f${String(i).padStart(6, '0')}.txt`), `small ${i}\n`);
  const total = n + 100000;
  const tool = (cmd, args) => {
    const t = performance.now();
    let out = '';
    try {
      out = execFileSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
    } catch (e) {
      out = e.stdout ?? ''; // no match is status 1
    }
    return { ms: performance.now() - t, hits: out.split('\n').filter(Boolean).length };
  };
  const grep = () => tool('grep', ['-rlF', 'small 99999', home, '--exclude-dir=.*']);
  const rg = () => tool('rg', ['-j1', '-lF', 'small 99999', home]);
  {
    await setTarget('content');
    await once('small 99999'); // warm-up
    grep();
    rg();
    const runs = { korvel: [], grep: [], rg: [] };
    let hits = {};
    for (let i = 0; i < RUNS; i++) {
      const r = await once('small 99999');
      runs.korvel.push(r.complete);
      const g = grep();
      runs.grep.push(g.ms);
      const q = rg();
      runs.rg.push(q.ms);
      hits = { korvel: r.hits, grep: g.hits, rg: q.hits };
    }
    const m = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)]));
    console.log(`content "small 99999" over ${total.toLocaleString('en')} files (hits ${JSON.stringify(hits)}), Enter → complete answer against the tools, medians of ${RUNS}:`);
    for (const [name, v] of Object.entries(runs)) console.log(`  ${name}: ${m[name].toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`);
    console.log(`  ratio Korvel / grep -r: ${(m.korvel / m.grep).toFixed(2)}×; Korvel / rg -j1: ${(m.korvel / m.rg).toFixed(2)}×`);
  }

  for (const [label, target, text] of [
    ['filename "target"', 'filename', 'target'],
    ['content "bench needle"', 'content', 'bench needle'],
  ]) {
    await setTarget(target);
    await once(text); // warm-up
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await once(text));
    const f = (key) => `median ${median(runs.map((r) => r[key])).toFixed(0)} ms (runs: ${runs.map((r) => r[key].toFixed(0)).join(', ')})`;
    console.log(`${label}, ${runs[0].hits} hits over ${n.toLocaleString('en')} files:`);
    console.log(`  Enter → first result in the page: ${f('firstResult')}`);
    console.log(`  Enter → first frame with a hit row: ${f('firstRow')}`);
    console.log(`  Enter → complete answer: ${f('complete')}`);
  }
} finally {
  await k.stop();
}
