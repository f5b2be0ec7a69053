// The live directory runtime on the real application: a folder opened from the page, a file created
// outside Korvel, and the change event that reaches the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, realpathSync, renameSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
before(async () => {
  k = await startKorvel();
});
after(async () => {
  await k?.stop();
});

test('a file created outside Korvel reaches the page as a change event', async () => {
  const dir = realpathSync(k.root) + '/watched';
  mkdirSync(dir);
  writeFileSync(join(dir, 'first.txt'), 'one');
  const open = await k.invoke('open_directory_cmd', { path: dir + '/', activeWorkspaceRoot: null, force: false });
  assert.equal(open.path, dir);
  assert.deepEqual(open.revision, { filesystemGeneration: 1 });
  assert.equal(open.folderUnavailable, false);
  assert.deepEqual(open.entries.map((e) => e.name), ['first.txt']);

  await k.recordEvents(['directory-change', 'fs-change']);
  mkdirSync(join(dir, 'sub'));
  symlinkSync(join(dir, 'first.txt'), join(dir, 'link'));
  symlinkSync(join(dir, 'nowhere'), join(dir, 'broken "link"'));
  writeFileSync(join(dir, 'caf\u00e9 \\ x'), '');
  writeFileSync(join(dir, 'from-outside.txt'), 'hello');
  const events = await k.waitFor(() => {
    const ev = window.__e2eEvents || [];
    const i = ev.findIndex((e) => e.event === 'directory-change' && e.payload.entries.some((x) => x.name === 'from-outside.txt'));
    return i >= 0 && ev[i + 1] ? ev.slice(i, i + 2) : null;
  });
  const [change, fsChange] = events;
  assert.equal(change.payload.path, dir);
  // The listing travels in a compact form; the page gets the entries' own objects, as a listing reads them.
  const byName = (a, b) => (a.name < b.name ? -1 : 1);
  const read = await k.invoke('read_directory', { path: dir });
  assert.equal(read.length, 6);
  assert.deepEqual([...change.payload.entries].sort(byName), read.sort(byName));
  assert.deepEqual(
    change.payload.entries.map((e) => Object.keys(e)),
    read.map(() => Object.keys(read[0])),
  );
  assert.equal(change.payload.folderUnavailable, false);
  assert.ok(change.payload.revision.filesystemGeneration >= 2);
  assert.ok(change.payload.evidence.some((e) => e.kind === 'create' && e.path === join(dir, 'from-outside.txt')));
  assert.deepEqual(fsChange, { event: 'fs-change', payload: { path: dir } });

  // The folder itself moved away: the page hears that it is gone.
  renameSync(dir, dir + '-moved');
  const gone = await k.waitFor(() =>
    (window.__e2eEvents || []).find((e) => e.event === 'directory-change' && e.payload.folderUnavailable),
  );
  assert.deepEqual(gone.payload.entries, []);
  assert.deepEqual(gone.payload.evidence.map((e) => e.kind), ['root-gone']);
  assert.equal(await k.invoke('release_directory_cmd', { path: dir }), null);
});

test('a page busy while a folder changes gets its latest listing, names exactly as they are', async () => {
  const dir = realpathSync(k.root) + '/busy';
  mkdirSync(dir);
  await k.invoke('open_directory_cmd', { path: dir, activeWorkspaceRoot: null, force: false });
  await k.recordEvents(['directory-change', 'fs-change']);
  // The page's thread is taken for 2 s; the changes meanwhile wait for it, and newer listings of the
  // folder replace the older ones still waiting.
  await k.exec(() => {
    setTimeout(() => {
      const end = Date.now() + 2000;
      while (Date.now() < end);
    }, 0);
  });
  const names = [`it's "quoted"`, 'back\\slash', 'line\nbreak', 'sep\u2028arator', 'plain'];
  for (const n of names) {
    writeFileSync(join(dir, n), 'x');
    await new Promise((r) => setTimeout(r, 150));
  }
  const mine = await k.waitFor(
    (dir, count) => {
      const ev = (window.__e2eEvents || []).filter((e) => e.payload.path === dir);
      const changes = ev.filter((e) => e.event === 'directory-change');
      const last = changes[changes.length - 1];
      return last && last.payload.entries.length === count && ev[ev.length - 1].event === 'fs-change' ? ev : null;
    },
    { args: [dir, names.length] },
  );
  const last = mine.filter((e) => e.event === 'directory-change').pop();
  assert.deepEqual(last.payload.entries.map((e) => e.name).sort(), [...names].sort());
  // Each listing is followed by its fs-change, and revisions only grow.
  let revision = 1;
  for (let i = 0; i < mine.length; i++) {
    if (mine[i].event !== 'directory-change') continue;
    assert.deepEqual(mine[i + 1], { event: 'fs-change', payload: { path: dir } });
    assert.ok(mine[i].payload.revision.filesystemGeneration > revision);
    revision = mine[i].payload.revision.filesystemGeneration;
  }
  assert.equal(await k.invoke('release_directory_cmd', { path: dir }), null);
});

test('one-shot listings and folder statistics answer through the command channel', async () => {
  const dir = realpathSync(k.root) + '/listing';
  mkdirSync(join(dir, 'sub'), { recursive: true });
  writeFileSync(join(dir, 'a.jpg'), 'xx');
  writeFileSync(join(dir, 'sub', 'b.mp3'), 'yyy');
  const list = await k.invoke('read_directory', { path: dir });
  assert.deepEqual(list.map((e) => e.name).sort(), ['a.jpg', 'sub']);
  // The key order as the page sees it (WebDriver's own transfer does not keep it).
  const keys = await k.exec(async (dir) => {
    const res = await window.__KORVEL_IPC__.invoke('read_directory', JSON.stringify({ path: dir }), {
      'Content-Type': 'application/json',
    });
    return Object.keys(JSON.parse(await res.text())[0]);
  }, dir);
  assert.deepEqual(keys, [
    'name', 'path', 'is_file', 'is_dir', 'is_workspace', 'is_child_workspace', 'is_symlink', 'symlink_target',
    'symlink_broken', 'online_only', 'size', 'created', 'modified', 'exif_data',
  ]);
  // The open answer as packed entries (what the interface's transport asks for) holds the same entries
  // as the plain answer, odd names and links included.
  const odd = realpathSync(k.root) + '/packed';
  mkdirSync(join(odd, 'sub'), { recursive: true });
  writeFileSync(join(odd, 'a.jpg'), 'xx');
  writeFileSync(join(odd, 'it\'s "q"\\ \n é'), 'z');
  symlinkSync(join(odd, 'a.jpg'), join(odd, 'to-a'));
  symlinkSync(join(odd, 'gone'), join(odd, 'broken'));
  const plain = await k.invoke('open_directory_cmd', { path: odd, activeWorkspaceRoot: null, force: true });
  const packed = await k.exec(async (dir) => {
    const res = await window.__KORVEL_IPC__.invoke('open_directory_cmd', JSON.stringify({ path: dir, activeWorkspaceRoot: null, force: false }), {
      'Content-Type': 'application/json', 'X-Korvel-Entry-Packed': '1',
    });
    const bytes = new Uint8Array(await res.arrayBuffer());
    const end = bytes.indexOf(0);
    const text = new TextDecoder('utf-8', { ignoreBOM: true });
    const body = JSON.parse(text.decode(bytes.subarray(0, end)));
    return { type: res.headers.get('Content-Type'), body, tail: Array.from(bytes.subarray(end + 1)), names: text.decode(bytes.subarray(end + 1, end + 1 + body.entries[2])) };
  }, odd);
  assert.equal(packed.type, 'application/x-korvel-entry-packed; at=entries');
  // [base, count, namesLength, paths, targets]; the tail: the names, a zero byte between each two, then
  // per entry flags, size, created and modified as LEB128 numbers (times 0 unknown, else 1 + zigzag).
  const [base, count, namesLength, paths, targets] = packed.body.entries;
  const names = packed.names.split('\0');
  assert.equal(names.length, count);
  let at = namesLength;
  const number = () => {
    let v = 0;
    for (let scale = 1; ; scale *= 128) {
      const b = packed.tail[at++];
      v += (b & 0x7f) * scale;
      if (b < 0x80) return v;
    }
  };
  const unzig = (z) => (z % 2 === 0 ? z / 2 : -(z + 1) / 2);
  let before = 0;
  const expanded = names.map((name, j) => {
    const [f, size, cz, mz] = [number(), number(), number(), number()];
    const created = cz === 0 ? null : (before += unzig(cz - 1));
    const modified = mz === 0 ? null : (created ?? 0) + unzig(mz - 1);
    const p = paths.indexOf(j);
    const t = targets.indexOf(j);
    return {
      name, path: p >= 0 && p % 2 === 0 ? paths[p + 1] : base + name, is_file: (f & 1) !== 0, is_dir: (f & 2) !== 0,
      is_workspace: (f & 4) !== 0, is_child_workspace: (f & 8) !== 0, is_symlink: (f & 16) !== 0,
      symlink_target: t >= 0 && t % 2 === 0 ? targets[t + 1] : null, symlink_broken: (f & 32) !== 0, online_only: (f & 64) !== 0,
      size, created, modified, exif_data: null,
    };
  });
  assert.equal(at, packed.tail.length);
  const byName = (l) => [...l].sort((a, b) => (a.name < b.name ? -1 : 1));
  assert.equal(expanded.length, 5);
  assert.deepEqual(byName(expanded), byName(plain.entries));
  assert.deepEqual({ ...packed.body, entries: null }, { ...plain, entries: null });
  await k.invoke('release_directory_cmd', { path: odd });
  const media = await k.invoke('read_directory_recursive_cmd', { path: dir });
  assert.deepEqual(media.map((e) => e.name).sort(), ['a.jpg', 'b.mp3']);
  const stats = await k.invoke('get_folder_stats_cmd', { path: dir, scanId: 'e2e-scan' });
  assert.equal(stats.total_files, 2);
  assert.equal(stats.total_folders, 1);
  assert.equal(stats.total_size, 5);
  await assert.rejects(k.invoke('read_directory', { path: dir + '/nope' }), /Directory does not exist/);
  assert.equal(await k.invoke('resolve_explorer_directory_cmd', { path: ` "${dir}/sub" ` }), dir + '/sub');
});
