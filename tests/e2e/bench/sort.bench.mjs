// Sorting 100,000 entries in the real page (run by hand, not by make test):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/sort.bench.mjs
//
// Builds 100,000 listing entries in the page (names of a photo, document and download folder, one in
// ten with accented or non-Latin letters; parsed from JSON as a listing arrives), then sorts them with
// the active pane's sort service: by name (the goal: under 300 ms), by name descending, by size and by
// kind. Beside it, in the same page, the plain sort with the locale collator's compare, and the check
// that both orders are identical. Medians of 7 runs after one warm-up.
import { startKorvel } from '../lib/driver.mjs';

const k = await startKorvel();
try {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  const result = await k.exec(() => {
    const N = 100000;
    const stems = ['IMG_', 'DSC0', 'Screenshot 2024-05-', 'report-final', 'Invoice ', 'notes', 'draft (', 'track ', 'Backup_', 'photo-'];
    const odd = ['Übersicht ', 'résumé ', 'café-', 'Ärger ', 'naïve ', '東京 ', 'Ωmega ', 'Ñandú ', 'smörgåsbord ', 'Zoë '];
    const exts = ['jpg', 'JPG', 'png', 'pdf', 'txt', 'md', 'mp3', 'docx', '', 'tar.gz'];
    let seed = 12345;
    const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    const raw = [];
    for (let i = 0; i < N; i++) {
      const stem = i % 10 === 0 ? odd[rnd(odd.length)] : stems[rnd(stems.length)];
      const ext = exts[rnd(exts.length)];
      const name = `${stem}${rnd(100000)}${ext ? '.' + ext : ''}`;
      const dir = i % 25 === 0;
      raw.push({ name, path: `/big/${name}#${i}`, is_dir: dir, is_file: !dir, size: rnd(1 << 30), created: 1.6e12 + rnd(1e10), modified: 1.6e12 + rnd(1e10) });
    }
    const entries = JSON.parse(JSON.stringify(raw));
    const view = window.__KORVEL_PLUGIN_HOST__.core().activePane.view;
    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const time = (fn) => {
      fn();
      const runs = [];
      for (let r = 0; r < 7; r++) {
        const t = performance.now();
        fn();
        runs.push(performance.now() - t);
      }
      return median(runs);
    };
    const saved = view.sort.criteria.map((c) => ({ ...c }));
    const measure = (criteria) => {
      view.sort.criteria = criteria;
      return time(() => view.sort.sortFiles(entries));
    };
    const byName = measure([{ property: 'name', order: 'asc' }]);
    const ours = view.sort.sortFiles(entries);
    const byNameDesc = measure([{ property: 'name', order: 'desc' }]);
    const bySize = measure([{ property: 'size', order: 'desc' }]);
    const byKind = measure([{ property: 'type', order: 'asc' }]);
    view.sort.criteria = saved;
    const collator = new Intl.Collator(undefined, { usage: 'sort' });
    const plain = (list) => {
      const folders = list.filter((e) => e.is_dir).sort((a, b) => collator.compare(a.name, b.name));
      const files = list.filter((e) => !e.is_dir).sort((a, b) => collator.compare(a.name, b.name));
      return folders.concat(files);
    };
    const collatorOnly = time(() => plain(entries));
    const reference = plain(entries);
    const identical = reference.every((e, i) => e === ours[i]);
    return { byName, byNameDesc, bySize, byKind, collatorOnly, identical, locale: collator.resolvedOptions().locale };
  });
  const ms = (v) => `${v.toFixed(1)} ms`;
  console.log(`page locale: ${result.locale}`);
  console.log(`sort 100,000 entries by name (folders first):       ${ms(result.byName)}   (goal: < 300 ms)`);
  console.log(`  by name, descending:                               ${ms(result.byNameDesc)}`);
  console.log(`  by size, descending:                               ${ms(result.bySize)}`);
  console.log(`  by kind:                                           ${ms(result.byKind)}`);
  console.log(`plain Array.sort with Intl.Collator.compare:         ${ms(result.collatorOnly)}`);
  console.log(`ratio (ours / collator sort):                        ${(result.byName / result.collatorOnly).toFixed(2)}`);
  console.log(`same order as the collator sort:                     ${result.identical}`);
  if (!result.identical) process.exitCode = 1;
} finally {
  await k.stop();
}
