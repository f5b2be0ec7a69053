// Workspace Folders of 10 to 10,000 members through the running app's command channel, against the
// peer a user would otherwise reach for, on the same bundle, in one run (run by hand, not by make test):
//
//     make bench-workspace-writes        (the release build, then this under Xvfb)
//
// Every time is taken in the page around the channel call (what the interface waits for). Rows:
//   1. one cell write (`set_file_property_value_cmd`) at 10, 1,000 and 10,000 members (the sizes take
//      turns write by write): the 10,000 to 10 ratio, and the ratio to the same one-row write done by
//      a minimal SQLite program (python3's sqlite3 module, WAL and synchronous FULL as the app's local
//      bundles) plus the channel's round trip (`get_config_path_cmd`), the app and the program in turns;
//   2. synchronous commands (`get_config_cmd`, `check_conflicts_cmd`) and a write of another workspace
//      sent while a 10-cell paste of the 10,000-member workspace runs: the wait they add, and the
//      catalog revision after the paste (one more per write);
//   3. the Edit Property flow's sequential writes on 1,000 files against 1.5 x 1,000 x the 10-member write
//      (timed in turns with the edit);
//   4. the open snapshot of 10,000 members and 20 properties, cold (the median of three new app
//      processes) and warm, against `sqlite3` doing the same work on the same file: opening it and
//      printing the members, properties and options the snapshot holds; beside it the same rows read
//      into nothing, the whole-file checks (which the app makes ahead at its start) and where the cold
//      open's time goes (the bundle's open, the channel, the rest);
//   5. 150 exact cells (`get_workspace_cells_cmd`) against `sqlite3` reading them by member id, plus
//      the round trip;
//   6. deleting a property that holds 10,000 cells against the same delete of its twin in `sqlite3`;
//   7. an unchanged reconcile (`reconcile_workspace_cmd`) against `find` over the same tree, the two
//      in turns (medians of 11 each).
// Each row prints its goal and "ok" or "MISSED"; the exit status is 1 when any goal was missed.
// ROWS=4,7 runs only those rows (rows 2 and 3 need row 1's figures and run it too).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const WRITES = Number(process.env.WRITES ?? 200);
const TURNS = Number(process.env.TURNS ?? 10);
const EDIT_FILES = Number(process.env.EDIT_FILES ?? 1000);
const RECONCILE_TURNS = Number(process.env.RECONCILE_TURNS ?? 11);
const ROWS = new Set((process.env.ROWS ?? '1,2,3,4,5,6,7').split(',').map((r) => r.trim()));
if (ROWS.has('2') || ROWS.has('3')) ROWS.add('1');
const row = (n) => ROWS.has(String(n));
const SIZES = [10, 1000, 10000];
const PROPERTIES = 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;
const ms = (v) => `${v.toFixed(2)} ms`;
let missed = 0;
const verdict = (ok) => {
  if (!ok) missed++;
  return ok ? 'ok' : 'MISSED';
};

async function ready(k) {
  // Long sequences of calls run in one script of the page.
  await k.request('POST', '/timeouts', { script: 1800000 });
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 60000 });
  for (const until = Date.now() + 20000; ; ) {
    try {
      await k.invoke('get_all_property_values_cmd', { workspacePath: '/' });
    } catch (e) {
      if (/unavailable until Ready/.test(String(e.message)) && Date.now() < until) {
        await sleep(200);
        continue;
      }
    }
    return;
  }
}

/** Runs the calls one after another in the page; answers the time of each (ms) and the last answer. */
const timedSequence = (k, calls) =>
  k.exec(async (calls) => {
    const times = [];
    let last = null;
    for (const [cmd, args] of calls) {
      const t0 = performance.now();
      const res = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
      const text = await res.text();
      times.push(performance.now() - t0);
      if (!res.ok) throw new Error(`${cmd}: ${text}`);
      last = text ? JSON.parse(text) : null;
    }
    return { times, last };
  }, calls);

/** One call timed in the page: [ms, answer]. */
async function timed(k, cmd, args) {
  const { times, last } = await timedSequence(k, [[cmd, args]]);
  return [times[0], last];
}

function python(script, ...args) {
  return execFileSync('python3', ['-c', script, ...args], { encoding: 'utf8', maxBuffer: 1 << 28 });
}

// The peer of the cell write: the same one-row write in its own transaction, on the same bundle, in
// the app's journal mode and sync level. One process kept open for the whole row, as the app is: each
// line on its input names the cells of one turn, and it answers the mean ms per write of that turn.
const PY_WRITES = `
import sqlite3, sys, time, json
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute('PRAGMA journal_mode=WAL'); db.execute('PRAGMA synchronous=FULL'); db.execute('PRAGMA foreign_keys=ON')
n = 0
for line in sys.stdin:
    cells = json.loads(line)
    t0 = time.perf_counter()
    for (m, p) in cells:
        n += 1
        db.execute('BEGIN IMMEDIATE')
        db.execute("UPDATE member_scalar_values SET text_value = ?, value_revision = value_revision + 1 WHERE member_id = ? AND property_id = ?", ('peer %d' % n, m, p))
        db.execute('COMMIT')
    print((time.perf_counter() - t0) * 1000 / len(cells), flush=True)
`;

/** The peer writer of PY_WRITES on `db`: write(cells) answers the mean ms per write; close() ends it. */
function peerWriter(db) {
  const child = spawn('python3', ['-c', PY_WRITES, db], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffered = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let nl = buffered.indexOf('\n'); nl >= 0; nl = buffered.indexOf('\n')) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      waiting.shift()?.resolve(Number(line));
    }
  });
  child.on('exit', (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`the peer writer ended (${code})`));
  });
  return {
    write: (cells) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(`${JSON.stringify(cells)}\n`);
      }),
    close: () => new Promise((resolve) => (child.exitCode !== null ? resolve() : (child.on('exit', resolve), child.stdin.end()))),
  };
}

// Fills every (member, property) cell of the given properties with a text, in one transaction.
const PY_FILL = `
import sqlite3, sys, json
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute('PRAGMA synchronous=FULL'); db.execute('PRAGMA foreign_keys=ON')
props = json.loads(sys.argv[2])
members = [r[0] for r in db.execute("SELECT member_id FROM members WHERE lifecycle = 'active'")]
db.execute('BEGIN IMMEDIATE')
for p in props:
    db.executemany("INSERT OR REPLACE INTO member_scalar_values (member_id, property_id, value_kind, text_value, value_revision) VALUES (?, ?, 'text', ?, 1)",
                   [(m, p, 'value %s' % m[:8]) for m in members])
db.execute('COMMIT')
print(len(members))
`;

function sqliteTimed(db, sql) {
  const t0 = process.hrtime.bigint();
  execFileSync('sqlite3', ['-batch', db], { input: sql, maxBuffer: 1 << 30, stdio: ['pipe', 'ignore', 'inherit'] });
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

function makeTree(dir, count) {
  for (let i = 0; i < count; i++) {
    const sub = join(dir, `d${String(Math.floor(i / 500)).padStart(3, '0')}`);
    if (i % 500 === 0) mkdirSync(sub, { recursive: true });
    writeFileSync(join(sub, `file-${String(i).padStart(5, '0')}.txt`), `${i}\n`);
  }
}

async function makeWorkspace(k, root, count, properties) {
  mkdirSync(root, { recursive: true });
  makeTree(root, count);
  const path = realpathSync(root);
  const schema = await k.invoke('init_workspace_cmd', { path, name: `bench ${count}` });
  await k.invoke('reconcile_workspace_cmd', { path });
  const ids = [];
  for (let i = 0; i < properties; i++) {
    const p = await k.invoke('create_property_cmd', { workspacePath: path, name: `p${i}`, displayName: `P${i}`, propertyType: 'text' });
    ids.push(p.id);
  }
  const snap = await k.invoke('get_workspace_open_snapshot_cmd', { selector: { path } });
  // The folders holding the files are members too.
  const files = snap.files.filter((f) => !f.isDir);
  if (files.length !== count) throw new Error(`${path}: ${files.length} file members, expected ${count}`);
  const db = join(snap.descriptor.storageRoot, 'metadata.db');
  return { path, id: schema.workspaceId, properties: ids, files, db };
}

const k0 = await startKorvel();
const root = k0.root;
let k = k0;
try {
  await ready(k);
  const home = realpathSync(k.home);
  const ws = {};
  for (const n of SIZES) ws[n] = await makeWorkspace(k, join(home, `ws-${n}`), n, n === 10000 ? PROPERTIES + 2 : 1);
  // Values in every cell of the written properties (a write replaces a value, as in a used library),
  // and in the 10,000-member workspace in its 20 properties and the two twins to be deleted.
  for (const n of SIZES) python(PY_FILL, ws[n].db, JSON.stringify(ws[n].properties));
  const big = ws[10000];
  const [doomed, twin] = big.properties.slice(PROPERTIES);

  const roundTrips = (await timedSequence(k, Array.from({ length: 50 }, () => ['get_config_path_cmd', {}]))).times;
  // The page's clock counts whole milliseconds: the median of fifty such times is 0 or 1, their mean is
  // the round trip.
  const roundTrip = mean(roundTrips);
  console.log(`channel round trip (get_config_path_cmd): ${ms(roundTrip)} mean`);

  // --- 1. one cell write -------------------------------------------------------------------------
  const write = (w, i, tag) => [
    'set_file_property_value_cmd',
    { workspacePath: w.path, filePath: w.files[i % w.files.length].path, filename: w.files[i % w.files.length].filename, propertyId: w.properties[0], value: { valueText: `${tag} ${i}` } },
  ];
  const perWrite = {};
  if (row(1)) {
    for (const n of SIZES) await timedSequence(k, Array.from({ length: 10 }, (_, i) => write(ws[n], i, 'warm')));
    const peer = peerWriter(big.db);
    // The peer writes as many cells in a turn as the app does over its three sizes, so that the pause
    // before a turn (the other side's writes) weighs on the two alike.
    const cells = Array.from({ length: WRITES * SIZES.length }, (_, i) => [big.files[i % big.files.length].id, big.properties[0]]);
    await peer.write(cells.slice(0, 10));
    // In turns: each turn times the channel's round trip, then the writes of the three sizes (taking
    // turns write by write), then the peer's writes, so that what else the machine does meanwhile
    // (another program's disk flushes, a busy processor) falls on each of them alike.
    const times = Object.fromEntries(SIZES.map((n) => [n, []]));
    const turnTrips = [];
    let peerTotal = 0;
    const per = Math.ceil(WRITES / TURNS);
    for (let start = 0; start < WRITES; start += per) {
      const count = Math.min(per, WRITES - start);
      // The round trip first (its first call untimed: the page was idle while the peer wrote).
      const trips = (await timedSequence(k, Array.from({ length: 21 }, () => ['get_config_path_cmd', {}]))).times;
      turnTrips.push(...trips.slice(1));
      const calls = [];
      for (let i = start; i < start + count; i++) for (let j = 0; j < SIZES.length; j++) calls.push([SIZES[(i + j) % SIZES.length], i]);
      const turn = await timedSequence(k, calls.map(([n, i]) => write(ws[n], i, 'bench')));
      turn.times.forEach((t, c) => times[calls[c][0]].push(t));
      peerTotal += (await peer.write(cells.slice(start * SIZES.length, (start + count) * SIZES.length))) * count * SIZES.length;
    }
    // For reference: the peer's writes in one go, with nothing between them.
    const peerAlone = await peer.write(cells.slice(0, WRITES));
    await peer.close();
    for (const n of SIZES) {
      perWrite[n] = { mean: mean(times[n]), median: median(times[n]) };
      console.log(`cell write at ${String(n).padStart(5)} members: ${ms(perWrite[n].mean)} mean, ${ms(perWrite[n].median)} median`);
    }
    const sizeRatio = perWrite[10000].mean / perWrite[10].mean;
    const peerWrite = peerTotal / cells.length;
    const turnTrip = mean(turnTrips);
    const peerRatio = perWrite[10000].mean / (peerWrite + turnTrip);
    console.log(`  row 1: 10,000 / 10 members: ${sizeRatio.toFixed(2)} (goal <= 1.5) ${verdict(sizeRatio <= 1.5)}`);
    console.log(`  row 1: 10,000 members / (python sqlite3 one-row write ${ms(peerWrite)} + round trip ${ms(turnTrip)}): ${peerRatio.toFixed(2)} (goal <= 3) ${verdict(peerRatio <= 3)}`);
    console.log(`         (for reference: the peer's ${WRITES} writes in one go ${ms(peerAlone)} each, ratio ${(perWrite[10000].mean / (peerAlone + turnTrip)).toFixed(2)})`);
  }

  // --- 2. commands sent while a paste runs ------------------------------------------------------------
  if (row(2)) {
    const small = ws[10];
    const idle = await k.exec(async (small) => {
      const call = async (cmd, args) => {
        const t0 = performance.now();
        const r = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
        await r.text();
        return performance.now() - t0;
      };
      const out = { config: [], conflicts: [], other: [] };
      for (let i = 0; i < 10; i++) {
        out.config.push(await call('get_config_cmd', {}));
        out.conflicts.push(await call('check_conflicts_cmd', { sources: [small.files[0].path], destDir: small.path }));
        out.other.push(
          await call('set_file_property_value_cmd', { workspacePath: small.path, filePath: small.files[1].path, filename: small.files[1].filename, propertyId: small.properties[0], value: { valueText: `idle ${i}` } }),
        );
      }
      return out;
    }, small);
    const before = (await k.invoke('get_workspace_open_snapshot_cmd', { selector: { path: big.path } })).revisions.catalog;
    const paste = await k.exec(
      async (big, small) => {
        const call = async (cmd, args) => {
          const t0 = performance.now();
          const r = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
          const text = await r.text();
          if (!r.ok) throw new Error(`${cmd}: ${text}`);
          return performance.now() - t0;
        };
        const t0 = performance.now();
        // The paste: ten cells written as the interface sends them, all on their way at once.
        const writes = Array.from({ length: 10 }, (_, i) =>
          call('set_file_property_value_cmd', { workspacePath: big.path, filePath: big.files[100 + i].path, filename: big.files[100 + i].filename, propertyId: big.properties[0], value: { valueText: `paste ${i}` } }),
        );
        await new Promise((r) => setTimeout(r, 1));
        const config = call('get_config_cmd', {});
        const other = call('set_file_property_value_cmd', { workspacePath: small.path, filePath: small.files[2].path, filename: small.files[2].filename, propertyId: small.properties[0], value: { valueText: 'during paste' } });
        const conflicts = call('check_conflicts_cmd', { sources: [small.files[0].path], destDir: small.path });
        const [c, o, x] = await Promise.all([config, other, conflicts]);
        await Promise.all(writes);
        return { config: c, other: o, conflicts: x, paste: performance.now() - t0 };
      },
      big,
      small,
    );
    const after = (await k.invoke('get_workspace_open_snapshot_cmd', { selector: { path: big.path } })).revisions.catalog;
    const added = {
      config: paste.config - median(idle.config),
      conflicts: paste.conflicts - median(idle.conflicts),
      other: paste.other - median(idle.other),
    };
    console.log(`10-cell paste at 10,000 members: ${ms(paste.paste)}; catalog revision ${before} -> ${after}`);
    for (const [name, label] of [['config', 'get_config_cmd'], ['conflicts', 'check_conflicts_cmd'], ['other', 'write of another workspace']])
      console.log(`  row 2: ${label} during the paste: ${ms(paste[name])}, added wait ${ms(added[name])} (goal <= 20 ms) ${verdict(added[name] <= 20)}`);
    console.log(`  row 2: revisions rose by one per write: ${after - before === 10 ? 'yes' : `no (${after - before})`} ${verdict(after - before === 10)}`);
  }

  // --- 3. Edit Property on N files: one write per file, in selection order ---------------------------
  if (row(3)) {
    // The edit's writes go in ten runs of a tenth of the files each, in selection order; between two
    // runs twenty writes of the 10-member workspace are timed, the reference taken alongside.
    const editTimes = [];
    const reference = [];
    const chunk = Math.ceil(EDIT_FILES / 10);
    for (let start = 0; start < EDIT_FILES; start += chunk) {
      const edits = Array.from({ length: Math.min(chunk, EDIT_FILES - start) }, (_, i) => write(big, 1000 + start + i, 'edit'));
      editTimes.push(...(await timedSequence(k, edits)).times);
      reference.push(...(await timedSequence(k, Array.from({ length: 20 }, (_, i) => write(ws[10], start + i, 'ref')))).times);
    }
    const editTotal = editTimes.reduce((a, b) => a + b, 0);
    const ref = mean(reference);
    const editGoal = 1.5 * EDIT_FILES * ref;
    console.log(`  row 3: Edit Property on ${EDIT_FILES} files: ${ms(editTotal)} (${ms(mean(editTimes))} per file); 10-member write alongside ${ms(ref)}; goal <= ${ms(editGoal)}: ratio ${(editTotal / (EDIT_FILES * ref)).toFixed(2)} (goal <= 1.5) ${verdict(editTotal <= editGoal)}`);
  }

  // --- 5. 150 exact cells -------------------------------------------------------------------------
  if (row(5)) {
    const keys = [];
    for (let i = 0; i < 30; i++) for (let p = 0; p < 5; p++) keys.push({ fileId: big.files[3000 + i * 97].id, propertyId: big.properties[p] });
    const request = { workspaceId: big.id, cells: keys, demand: 'presentation', requestRevision: 1 };
    await timed(k, 'get_workspace_cells_cmd', { request });
    const cellTimes = (await timedSequence(k, Array.from({ length: 20 }, () => ['get_workspace_cells_cmd', { request }]))).times;
    const ids = [...new Set(keys.map((c) => c.fileId))].map((id) => `'${id}'`).join(',');
    const props = big.properties.slice(0, 5).map((id) => `'${id}'`).join(',');
    const cellSql = `SELECT member_id, property_id, value_kind, text_value, integer_value, real_value, boolean_value, unix_ms_value, unix_ms_end_value, include_time FROM member_scalar_values WHERE member_id IN (${ids}) AND property_id IN (${props});\n`;
    const peerCells = median(Array.from({ length: 5 }, () => sqliteTimed(big.db, cellSql)));
    const cellRatio = median(cellTimes) / (peerCells + roundTrip);
    console.log(`  row 5: 150 exact cells: ${ms(median(cellTimes))}; sqlite3 ${ms(peerCells)} + round trip: ratio ${cellRatio.toFixed(2)} (goal <= 2) ${verdict(cellRatio <= 2)}`);
  }

  // --- 6. delete a property holding 10,000 cells ----------------------------------------------------
  if (row(6)) {
    const [deleteMs] = await timed(k, 'delete_property_cmd', { workspacePath: big.path, propertyId: doomed });
    const peerDelete = sqliteTimed(big.db, `PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; DELETE FROM properties WHERE property_id = '${twin}';\n`);
    const deleteRatio = deleteMs / peerDelete;
    console.log(`  row 6: delete a property of 10,000 cells: ${ms(deleteMs)}; sqlite3 ${ms(peerDelete)}: ratio ${deleteRatio.toFixed(2)} (goal <= 1.5) ${verdict(deleteRatio <= 1.5)}`);
  }

  // --- 7. unchanged reconcile through the command ----------------------------------------------------
  if (row(7)) {
    // In turns, so that both meet the same load of the machine.
    await timed(k, 'reconcile_workspace_cmd', { path: big.path });
    const reconcileTimes = [];
    const findTimes = [];
    for (let i = 0; i < RECONCILE_TURNS; i++) {
      reconcileTimes.push((await timed(k, 'reconcile_workspace_cmd', { path: big.path }))[0]);
      const t0 = process.hrtime.bigint();
      execFileSync('find', [big.path], { stdio: ['ignore', 'ignore', 'inherit'] });
      findTimes.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    const reconcileRatio = median(reconcileTimes) / median(findTimes);
    console.log(`  row 7: unchanged reconcile of 10,000 members: ${ms(median(reconcileTimes))}; find ${ms(median(findTimes))}: ratio ${reconcileRatio.toFixed(2)} (goal <= 1.5) ${verdict(reconcileRatio <= 1.5)}`);
  }

  // --- 4. the open snapshot, cold in a new process, then warm ----------------------------------------
  if (row(4)) {
    // Cold: the first open of the bundle in a new process, three processes, the median.
    const colds = [];
    let snap = null;
    for (let i = 0; i < 3; i++) {
      await k.stop({ keepRoot: true });
      k = await startKorvel({ root });
      await ready(k);
      const [t, s] = await timed(k, 'get_workspace_open_snapshot_cmd', { selector: { path: big.path } });
      colds.push(t);
      snap = s;
    }
    const cold = median(colds);
    const warm = median((await timedSequence(k, Array.from({ length: 5 }, () => ['get_workspace_open_snapshot_cmd', { selector: { path: big.path } }]))).times);
    // The peer does the open's work on the same file: it opens it and reads the rows the snapshot is
    // made of (every column of every member, in the listing's order; the properties and their
    // options), printed to /dev/null as the app serialises them into its answer. The cells are in no
    // snapshot, so neither side reads them. The checks of the whole file (quick_check,
    // foreign_key_check, the member paths) are made by the app ahead, when it starts, for every
    // registered bundle, so they are not in its timed open and not in the peer's either; their time
    // is printed apart. Starting the sqlite3 program (a cost the running app does not pay) is taken
    // off its times.
    const checksSql =
      'PRAGMA quick_check;\nPRAGMA foreign_key_check;\nPRAGMA application_id;\nPRAGMA user_version;\nSELECT count(*) FROM sqlite_master;\n' +
      "SELECT (SELECT count(*) FROM members WHERE instr(CAST(relative_path AS BLOB), x'00') > 0 OR instr(CAST(basename AS BLOB), x'00') > 0) + (SELECT count(*) FROM member_location_history WHERE instr(CAST(relative_path AS BLOB), x'00') > 0);\n" +
      "SELECT count(*) FROM members WHERE NOT coalesce(length(relative_path) > 0 AND substr(relative_path, 1, 1) <> '/' AND instr(relative_path, '\\') = 0 AND relative_path NOT IN ('.', '..') AND substr(relative_path, 1, 3) <> '../' AND instr(relative_path, '/../') = 0 AND substr(relative_path, -3) <> '/..' AND length(basename) > 0 AND instr(basename, '/') = 0 AND instr(basename, '\\') = 0 AND basename NOT IN ('.', '..'), 0);\n";
    const memberColumns =
      'member_id, relative_path, basename, member_kind, lifecycle, entity_revision, catalog_revision, observed_size, observed_mtime_unix_ms, observed_ctime_unix_ms, platform_identity, content_fingerprint, created_at_unix_ms, updated_at_unix_ms';
    const rowsSql =
      `SELECT ${memberColumns} FROM members WHERE lifecycle = 'active' ORDER BY basename, relative_path, member_id;\n` +
      'SELECT * FROM properties ORDER BY display_order, property_id;\nSELECT * FROM property_options ORDER BY property_id, display_order, option_id;\n';
    // The same rows read into nothing: one aggregate row per table, every column of every row decoded
    // (max() compares each value), nothing formatted.
    const readSql =
      `SELECT count(*), ${memberColumns.split(', ').map((c) => `max(${c})`).join(', ')} FROM (SELECT * FROM members WHERE lifecycle = 'active' ORDER BY basename, relative_path, member_id);\n` +
      'SELECT count(*), max(property_id), max(name), max(display_order) FROM properties;\nSELECT count(*), max(option_id), max(label) FROM property_options;\n';
    const valuesSql = 'SELECT member_id, property_id, value_kind, text_value FROM member_scalar_values;\n';
    const startOnly = () => {
      const t0 = process.hrtime.bigint();
      execFileSync('sqlite3', ['-batch', ':memory:'], { input: 'SELECT 1;\n', stdio: ['pipe', 'ignore', 'inherit'] });
      return Number(process.hrtime.bigint() - t0) / 1e6;
    };
    const peerExec = median(Array.from({ length: 7 }, startOnly));
    const peer = (sql, n = 5) => median(Array.from({ length: n }, () => sqliteTimed(big.db, sql))) - peerExec;
    const peerSame = peer(rowsSql);
    const peerChecks = peer(checksSql);
    const peerRead = peer(readSql);
    const peerOld = peer(rowsSql + valuesSql, 3);
    const openRatio = cold / peerSame;
    console.log(`  row 4: open snapshot of ${snap.files.length} members, ${snap.properties.length} properties: cold ${ms(cold)} (median of ${colds.map((t) => t.toFixed(1)).join(', ')}), warm ${ms(warm)}`);
    console.log(`  row 4: cold / sqlite3 opening the file and printing the same rows ${ms(peerSame)}: ratio ${openRatio.toFixed(2)} (goal <= 3) ${verdict(openRatio <= 3)}; warm ratio ${(warm / peerSame).toFixed(2)}`);
    console.log(
      `         (for reference, sqlite3 less ${ms(peerExec)} for starting the program: the same rows read into nothing ${ms(peerRead)}, cold ratio ${(cold / peerRead).toFixed(2)}, warm ratio ${(warm / peerRead).toFixed(2)}; ` +
        `the checks of the whole file, which the app makes ahead when it starts, ${ms(peerChecks)}; with the 200,000 cells printed too, which no snapshot holds, ${ms(peerOld)}, cold ratio ${(cold / peerOld).toFixed(2)})`,
    );
    // Where the time goes: the first open in a process beyond the warm one, the bundle's open alone in
    // yet another new process (the schema command: connection and checks), and the warm open split
    // into moving its answer through the channel (the same bytes read from a file by
    // read_binary_file_cmd) and the rest (the snapshot from the open cache, serialised).
    const answer = JSON.stringify(snap);
    const copy = join(home, 'open-snapshot-answer.json');
    writeFileSync(copy, answer);
    await timed(k, 'read_binary_file_cmd', { path: copy });
    const transfer = median((await timedSequence(k, Array.from({ length: 5 }, () => ['read_binary_file_cmd', { path: copy }]))).times);
    const mb = Buffer.byteLength(answer) / (1 << 20);
    await k.stop({ keepRoot: true });
    k = await startKorvel({ root });
    await ready(k);
    const [bundleOpen] = await timed(k, 'get_workspace_schema_cmd', { path: big.path });
    const [afterOpen] = await timed(k, 'get_workspace_open_snapshot_cmd', { selector: { path: big.path } });
    console.log(
      `         where it goes: cold ${ms(cold)} = warm ${ms(warm)} + first open in the process ${ms(cold - warm)}; in another new process the bundle's open ` +
        `(get_workspace_schema_cmd) ${ms(bundleOpen)}, then the snapshot ${ms(afterOpen)}; ` +
        `warm ${ms(warm)} = the ${mb.toFixed(1)} MB answer through the channel ${ms(transfer)} + the snapshot from the open cache, serialised, ${ms(warm - transfer)}`,
    );
  }

} finally {
  if (k !== k0) k.ownsRoot = true;
  await k.stop();
}
console.log(missed ? `${missed} goal(s) MISSED` : 'every goal met');
process.exit(missed ? 1 : 0);
