// File operations from the page: a folder copied, moved and trashed; file bytes through the raw channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
let work;
before(async () => {
  k = await startKorvel();
  await k.invoke('run_startup_updates_cmd');
  work = join(k.root, 'work');
  mkdirSync(join(work, 'Project/sub'), { recursive: true });
  writeFileSync(join(work, 'Project/readme.md'), '# hello');
  writeFileSync(join(work, 'Project/sub/data.bin'), Buffer.from([0, 1, 2, 255]));
  mkdirSync(join(work, 'Archive'));
  mkdirSync(join(work, 'Copies'));
});
after(async () => {
  await k?.stop();
});

test('a folder is copied, moved and trashed from the page', async () => {
  const copied = await k.invoke('copy_files_cmd', {
    sources: [join(work, 'Project')],
    destDir: join(work, 'Copies'),
    conflictResolution: 'rename',
  });
  assert.deepEqual(copied, [
    { source: join(work, 'Project'), destination: join(work, 'Copies/Project'), success: true, error: null, was_renamed: null },
  ]);
  assert.equal(readFileSync(join(work, 'Copies/Project/readme.md'), 'utf8'), '# hello');
  // Each file is whole under its own name, with nothing written beside it.
  assert.deepEqual(readdirSync(join(work, 'Copies/Project'), { recursive: true }).sort(), ['readme.md', 'sub', 'sub/data.bin']);
  assert.deepEqual([...readFileSync(join(work, 'Copies/Project/sub/data.bin'))], [0, 1, 2, 255]);
  // A second paste into the same folder gets a free name.
  const again = await k.invoke('copy_files_cmd', {
    sources: [join(work, 'Project')],
    destDir: join(work, 'Copies'),
    conflictResolution: 'rename',
  });
  assert.equal(again[0].was_renamed, 'Project (1)');
  assert.deepEqual(await k.invoke('check_conflicts_cmd', { sources: [join(work, 'Project')], destDir: join(work, 'Copies') }), ['Project']);

  const moved = await k.invoke('move_files_cmd', {
    sources: [join(work, 'Copies/Project (1)')],
    destDir: join(work, 'Archive'),
    conflictResolution: 'rename',
  });
  assert.equal(moved[0].success, true);
  assert.equal(moved[0].destination, join(work, 'Archive/Project (1)'));
  assert.ok(!existsSync(join(work, 'Copies/Project (1)')));
  assert.deepEqual([...readFileSync(join(work, 'Archive/Project (1)/sub/data.bin'))], [0, 1, 2, 255]);

  await k.invoke('delete_file_cmd', { path: join(work, 'Archive/Project (1)') });
  assert.ok(!existsSync(join(work, 'Archive/Project (1)')));
  // In the desktop's Trash, with the record a restore needs.
  const trash = join(k.root, 'xdg-data/Trash');
  const info = readFileSync(join(trash, 'info', 'Project (1).trashinfo'), 'utf8');
  const pathLine = info.split('\n').find((l) => l.startsWith('Path='));
  assert.equal(decodeURIComponent(pathLine.slice(5)), join(work, 'Archive/Project (1)'));
  assert.match(info, /^\[Trash Info\]\n/);
  assert.match(info, /\nDeletionDate=\d{4}-\d\d-\d\dT/);
  assert.ok(statSync(join(trash, 'files', 'Project (1)')).isDirectory());

  await assert.rejects(
    k.invoke('copy_files_cmd', { sources: [], destDir: join(work, 'nowhere'), conflictResolution: 'rename' }),
    /Destination directory does not exist/,
  );
});

// A tmpfs keeps no Trash: the move copies, checks the copy and removes the source, instead of
// failing after the copy with the item in both places.
test('a move from a volume without a Trash leaves the item in one place', async () => {
  const shm = mkdtempSync('/dev/shm/korvel-e2e-');
  try {
    mkdirSync(join(shm, 'Notes/sub'), { recursive: true });
    writeFileSync(join(shm, 'Notes/sub/a.txt'), 'a');
    const moved = await k.invoke('move_files_cmd', { sources: [join(shm, 'Notes')], destDir: work, conflictResolution: 'rename' });
    assert.deepEqual(moved, [
      { source: join(shm, 'Notes'), destination: join(work, 'Notes'), success: true, error: null, was_renamed: null },
    ]);
    assert.ok(!existsSync(join(shm, 'Notes')));
    assert.equal(readFileSync(join(work, 'Notes/sub/a.txt'), 'utf8'), 'a');
  } finally {
    rmSync(shm, { recursive: true, force: true });
  }
});

test('file bytes cross the channel raw, with revisions on the guarded writes', async () => {
  const path = join(work, 'bytes ü.bin');
  const r = await k.exec(async (path) => {
    const enc = encodeURIComponent(path);
    const post = (cmd, body, headers) =>
      window.__KORVEL_IPC__.invoke(cmd, body, { 'Content-Type': 'application/octet-stream', ...headers });
    const json = (cmd, args) =>
      window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
    const w = await post('write_binary_file_cmd', new Uint8Array([9, 8, 7]), { 'X-Korvel-Path': enc });
    const read = await json('read_binary_file_cmd', { path });
    const bytes = [...new Uint8Array(await read.arrayBuffer())];
    const pr = await json('read_plugin_binary_file_cmd', { path });
    const all = new Uint8Array(await pr.arrayBuffer());
    const revision = new TextDecoder().decode(all.subarray(0, 64));
    const guarded = await (
      await post('write_plugin_binary_file_cmd', new Uint8Array([1]), {
        'X-Korvel-Path': enc,
        'X-Korvel-Expected-Revision': revision,
        'X-Korvel-Overwrite': 'false',
      })
    ).json();
    const stale = await (
      await post('write_plugin_binary_file_cmd', new Uint8Array([2]), {
        'X-Korvel-Path': enc,
        'X-Korvel-Expected-Revision': revision,
        'X-Korvel-Overwrite': 'false',
      })
    ).json();
    return { ok: w.ok, bytes, revisionLength: revision.length, rest: [...all.subarray(64)], guarded, stale };
  }, path);
  assert.equal(r.ok, true);
  assert.deepEqual(r.bytes, [9, 8, 7]);
  assert.equal(r.revisionLength, 64);
  assert.deepEqual(r.rest, [9, 8, 7]);
  assert.equal(r.guarded.status, 'saved');
  assert.deepEqual(r.stale, { status: 'conflict', actual_revision: r.guarded.revision });
  assert.deepEqual([...readFileSync(path)], [1]);
});

test('a bulk rename swaps two names', async () => {
  writeFileSync(join(work, 'one.txt'), '1');
  writeFileSync(join(work, 'two.txt'), '2');
  const plan = [
    { source: join(work, 'one.txt'), destination: join(work, 'two.txt') },
    [join(work, 'two.txt'), join(work, 'one.txt')],
  ];
  const checked = await k.invoke('validate_bulk_rename_paths_cmd', { paths: plan });
  assert.equal(checked.status, 'committed');
  const out = await k.invoke('bulk_rename_paths_cmd', { paths: plan });
  assert.equal(out.status, 'committed', JSON.stringify(out));
  assert.equal(readFileSync(join(work, 'one.txt'), 'utf8'), '2');
  assert.equal(readFileSync(join(work, 'two.txt'), 'utf8'), '1');
});
