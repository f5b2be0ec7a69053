// Path arguments through the real channel: a NUL byte inside a path is refused before any command
// acts (the system would cut the path there and act on another file), and so is a relative path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
let work;
before(async () => {
  k = await startKorvel();
  await k.invoke('run_startup_updates_cmd');
  work = join(k.root, 'work');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, 'victim.txt'), 'keep me');
  writeFileSync(join(work, 'a.jpg'), 'x');
});
after(async () => {
  await k?.stop();
});

test('a NUL inside a path argument is refused and nothing is touched', async () => {
  const victim = join(work, 'victim.txt');
  const cases = [
    ['delete_file_cmd', { path: `${victim}\u0000x` }, 'path'],
    ['delete_files_cmd', { paths: [join(work, 'a.jpg'), `${victim}\u0000x`] }, 'paths'],
    ['write_text_file_cmd', { path: `${victim}\u0000.bak`, content: 'overwritten' }, 'path'],
    ['rename_path_cmd', { path: victim, newName: 'renamed.txt\u0000x' }, 'newName'],
    ['read_directory', { path: `${work}\u0000/elsewhere` }, 'path'],
    ['get_path_entry_cmd', { path: `${join(work, 'a.jpg')}\u0000.exe` }, 'path'],
    ['get_folder_stats_cmd', { path: `${work}\u0000x` }, 'path'],
    ['open_directory_cmd', { path: `${work}\u0000x` }, 'path'],
    ['watch_directory_cmd', { path: `${work}\u0000x` }, 'path'],
    ['copy_files_cmd', { sources: [victim], destDir: `${work}\u0000x`, conflictResolution: 'rename' }, 'destDir'],
  ];
  for (const [cmd, args, key] of cases) {
    await assert.rejects(
      k.invoke(cmd, args),
      (e) => {
        assert.equal(e.message, `invalid args \`${key}\` for command \`${cmd}\`: the path contains a NUL byte`);
        return true;
      },
      cmd,
    );
  }
  assert.equal(readFileSync(victim, 'utf8'), 'keep me');
  assert.deepEqual(readdirSync(work).sort(), ['a.jpg', 'victim.txt']);
});

test('a NUL in the X-Korvel-Path header is refused; the raw write lands nowhere', async () => {
  const victim = join(work, 'victim.txt');
  const text = await k.exec(async (path) => {
    const res = await window.__KORVEL_IPC__.invoke('write_binary_file_cmd', new Uint8Array([1, 2, 3]), {
      'Content-Type': 'application/octet-stream',
      'X-Korvel-Path': `${encodeURIComponent(path)}%00.bak`,
    });
    return { ok: res.ok, text: await res.text() };
  }, victim);
  assert.equal(text.ok, false);
  assert.equal(text.text, 'Invalid `X-Korvel-Path` encoding: the path contains a NUL byte');
  assert.equal(readFileSync(victim, 'utf8'), 'keep me');
});

test('a relative path is refused instead of being resolved against the working directory', async () => {
  await assert.rejects(
    k.invoke('create_directory_cmd', { path: 'made-by-e2e' }),
    /^Error: invalid args `path` for command `create_directory_cmd`: the path is not absolute: made-by-e2e$/,
  );
  assert.equal(existsSync(join(process.cwd(), 'made-by-e2e')), false);
  // An absolute one still works.
  await k.invoke('create_directory_cmd', { path: join(work, 'made') });
  assert.ok(existsSync(join(work, 'made')));
});
