// Cell and relation writes of a Workspace Folder survive the app being killed (SIGKILL) in the middle
// of a burst sent from its page, as a paste sends it: after a new start on the same home every write
// the page saw acknowledged is stored, a write under way is either whole or absent (for a two-way
// relation: on both sides or on neither, also when the kill came between its two workspaces), each
// bundle passes SQLite's integrity and foreign-key checks as the kill left it, and the open snapshot
// kept through a later write equals the one a fresh start builds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { alive, appPid, killApp } from './lib/app_process.mjs';
import { hasTestHooks } from './lib/build.mjs';
import { startKorvel } from './lib/driver.mjs';

const FILES = 240;
const PEOPLE = 6;
const KILL_AFTER = 40; // acknowledged writes before the kill
const LANES = 4; // writes on their way at once
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 60000 });
  for (const until = Date.now() + 20000; ; ) {
    try {
      return await k.invoke('get_all_property_values_cmd', { workspacePath: '/' });
    } catch (e) {
      if (!/unavailable until Ready/.test(String(e.message)) || Date.now() >= until) return null;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

async function makeWorkspace(k, dir, count, name) {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(dir, `${name}-${String(i).padStart(4, '0')}.txt`), `${i}\n`);
  const path = realpathSync(dir);
  await k.invoke('init_workspace_cmd', { path, name });
  await k.invoke('reconcile_workspace_cmd', { path });
  return path;
}

const snapshot = (k, path) => k.invoke('get_workspace_open_snapshot_cmd', { selector: { path } });
const filesOf = (snap) => snap.files.filter((f) => !f.isDir).sort((a, b) => a.path.localeCompare(b.path));

/** SQLite's own checks of the bundle at `db` as it is on disk now, run on a copy (with its log). */
function bundleChecks(db) {
  const dir = mkdtempSync(join(tmpdir(), 'korvel-crash-copy-'));
  try {
    for (const suffix of ['', '-wal']) if (existsSync(db + suffix)) copyFileSync(db + suffix, join(dir, `copy.db${suffix}`));
    return execFileSync('sqlite3', ['-batch', join(dir, 'copy.db'), 'PRAGMA integrity_check; PRAGMA foreign_key_check;'], { encoding: 'utf8' }).trim();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A two-way relation from a 240-book library to six people; each write names one author.
const RELATION = {
  kind: 'relation',
  async setup(k, home) {
    const library = await makeWorkspace(k, join(home, 'library'), FILES, 'book');
    const people = await makeWorkspace(k, join(home, 'people'), PEOPLE, 'person');
    const pair = await k.invoke('create_relation_property_cmd', {
      workspacePath: library, targetWorkspacePath: people, displayName: 'Authors', counterpartDisplayName: 'Books', direction: 'two-way',
    });
    return { library, people, workspaces: [library, people], propertyId: pair.property.id, counterpartId: pair.counterpart.id, persons: filesOf(await snapshot(k, people)) };
  },
  write(s, files, i) {
    const f = files[i];
    const p = s.persons[i % PEOPLE];
    return ['set_file_relations_cmd', {
      workspacePath: s.library, filePath: f.path, filename: f.filename, propertyId: s.propertyId,
      targets: [{ workspacePath: s.people, fileId: p.id, filePath: p.path, filename: p.filename }],
    }];
  },
  async stored(k, s, files) {
    const forward = await k.invoke('get_all_file_relations_cmd', { workspacePath: s.library });
    const back = await k.invoke('get_all_file_relations_cmd', { workspacePath: s.people });
    // Each book's authors as its own cell holds them (->), as the authors' cells hold the book
    // (<-), or both (<->): the two sides agree when every author reads "<->".
    const books = new Map(files.map((f) => [f.id, new Map()]));
    const mark = (book, name, side) => {
      const marks = books.get(book);
      if (marks) marks.set(name, (marks.get(name) ?? '') + side);
    };
    for (const f of files) for (const t of forward[f.path]?.[s.propertyId] ?? []) mark(f.id, t.filename, '->');
    for (const p of s.persons) for (const t of back[p.path]?.[s.counterpartId] ?? []) mark(t.fileId, p.filename, '<-');
    return files.map((f) => {
      const marks = [...books.get(f.id)].sort(([a], [b]) => a.localeCompare(b));
      if (marks.length === 0) return null;
      return marks.map(([name, sides]) => `${name} ${sides === '-><-' ? '<->' : sides}`).join(', ');
    });
  },
  expected: (s, files, i) => `${s.persons[i % PEOPLE].filename} <->`,
};

// Each kind: how the workspaces are made, the i-th write of the burst, what the app answers for it
// after the restart, and one more write made after it; `crashAt`, the point where a debug build ends
// itself during the burst (elsewhere the test's own kill comes as for the others).
const KINDS = [
  {
    kind: 'cell',
    async setup(k, home) {
      const library = await makeWorkspace(k, join(home, 'library'), FILES, 'book');
      const prop = await k.invoke('create_property_cmd', { workspacePath: library, name: 'shelf', displayName: 'Shelf', propertyType: 'text' });
      return { library, workspaces: [library], propertyId: prop.id };
    },
    write(s, files, i) {
      const f = files[i];
      return ['set_file_property_value_cmd', { workspacePath: s.library, filePath: f.path, filename: f.filename, propertyId: s.propertyId, value: { valueText: `shelf ${i}` } }];
    },
    async stored(k, s, files) {
      const all = await k.invoke('get_all_property_values_cmd', { workspacePath: s.library });
      return files.map((f) => {
        const v = all[f.path]?.[s.propertyId];
        return v ? v.valueText ?? JSON.stringify(v) : null;
      });
    },
    expected: (s, files, i) => `shelf ${i}`,
  },
  RELATION,
  // The first two-way write killed right after the other workspace took its edges back, before its
  // own cell: the next start must leave the two sides agreeing.
  { ...RELATION, kind: 'relation killed between its two workspaces', crashAt: 'two-way-relation:counterpart-written' },
];

test('cell and relation writes killed mid-burst keep every acknowledged value and a consistent bundle', { timeout: 600000 }, async () => {
  for (const K of KINDS) {
    let k = await startKorvel(K.crashAt ? { env: { KORVEL_TEST_CRASH_AT: K.crashAt } } : {});
    const root = k.root;
    try {
      await ready(k);
      const s = await K.setup(k, realpathSync(k.home));
      const files = filesOf(await snapshot(k, s.library));
      assert.equal(files.length, FILES, `${K.kind}: the library's members`);
      const dbs = await Promise.all(s.workspaces.map(async (w) => join((await snapshot(k, w)).descriptor.storageRoot, 'metadata.db')));

      // The burst: every write sent from the page, LANES of them on their way at once; the page keeps
      // which were answered.
      const calls = files.map((_, i) => K.write(s, files, i));
      await k.exec((calls, lanes) => {
        const burst = (window.__crashBurst = { acked: [], failed: [] });
        let next = 0;
        const lane = async () => {
          while (next < calls.length) {
            const i = next++;
            const [cmd, args] = calls[i];
            const res = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
            const text = await res.text();
            if (res.ok) burst.acked.push(i);
            else burst.failed.push(`${i}: ${text}`);
          }
        };
        for (let l = 0; l < lanes; l++) lane().catch((e) => burst.failed.push(String(e)));
        return true;
      }, calls, LANES);
      // Until enough answers came (then the test kills the app) or the app ended itself at its crash
      // point; what the page had seen answered by the last look stands for what it saw.
      const pid = appPid(k);
      let seen = { acked: [], failed: [] };
      for (const until = Date.now() + 60000; ; await sleep(5)) {
        let now;
        try {
          now = await k.exec(() => ({ acked: [...window.__crashBurst.acked], failed: [...window.__crashBurst.failed] }));
        } catch (e) {
          if (alive(pid)) throw e;
        }
        if (!alive(pid)) break;
        seen = now;
        if (seen.acked.length >= KILL_AFTER || seen.failed.length > 0) break;
        assert.ok(Date.now() < until, `${K.kind}: ${seen.acked.length} writes answered in 60 s`);
      }
      const endedItself = !alive(pid);
      if (!endedItself) await killApp(k, pid);
      if (K.crashAt) {
        if (hasTestHooks()) assert.ok(endedItself, `${K.kind}: the app ended itself at ${K.crashAt}`);
        else console.log(`${K.kind}: this build has no crash points; the test's own kill came instead`);
      }
      assert.deepEqual(seen.failed, [], `${K.kind}: no write of the burst failed`);
      assert.ok(seen.acked.length < FILES, `${K.kind}: the kill came before the burst's end (${seen.acked.length} of ${FILES} answered)`);

      // The bundles as the kill left them.
      for (const db of dbs) assert.equal(bundleChecks(db), 'ok', `${K.kind}: ${db} passes integrity_check and foreign_key_check`);
      await k.stop({ keepRoot: true });

      // A new start on the same home: every acknowledged write is stored; any other is whole or absent.
      k = await startKorvel({ root });
      await ready(k);
      const stored = await K.stored(k, s, files);
      const acked = new Set(seen.acked);
      for (let i = 0; i < FILES; i++) {
        if (acked.has(i)) assert.equal(stored[i], K.expected(s, files, i), `${K.kind}: acknowledged write ${i} is stored`);
        else assert.ok(stored[i] === null || stored[i] === K.expected(s, files, i), `${K.kind}: write ${i}, not acknowledged, is whole or absent: ${stored[i]}`);
      }
      const reached = stored.filter((v) => v !== null).length;
      console.log(`${K.kind}: ${seen.acked.length} writes acknowledged before the kill, ${reached} stored after it`);
      assert.ok(reached >= seen.acked.length && reached < FILES, `${K.kind}: ${reached} writes stored, ${seen.acked.length} acknowledged`);

      // The write after the crash goes through; the snapshot kept through it equals a fresh start's
      // (but for the revisions, which count this process's changes: one more for the write).
      const before = (await snapshot(k, s.library)).revisions.catalog;
      const [cmd, args] = K.write(s, files, FILES - 1);
      await k.invoke(cmd, args);
      const kept = await Promise.all(s.workspaces.map((w) => snapshot(k, w)));
      assert.equal((await K.stored(k, s, files))[FILES - 1], K.expected(s, files, FILES - 1), `${K.kind}: the write after the restart is stored`);
      await k.stop({ keepRoot: true });
      k = await startKorvel({ root });
      await ready(k);
      const fresh = await Promise.all(s.workspaces.map((w) => snapshot(k, w)));
      assert.equal(kept[0].revisions.catalog, before + 1, `${K.kind}: the catalog revision rose by one`);
      const withoutRevisions = (snaps) => snaps.map(({ revisions, ...rest }) => rest);
      assert.deepEqual(withoutRevisions(kept), withoutRevisions(fresh), `${K.kind}: the kept open snapshot equals a fresh one`);
      for (const db of dbs) assert.equal(bundleChecks(db), 'ok', `${K.kind}: ${db} after the restarts`);
    } finally {
      await k.stop({ keepRoot: true });
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  }
});
