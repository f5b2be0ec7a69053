// libvips, libgit2 and libcurl are loaded by the native process on their first use, not at start-up:
// a start that shows the home folder never maps them, and each is mapped once its feature runs (a
// repository's status, a link preview, a thumbnail; libvips brings libcurl with it, so it comes last).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { appProcesses, markTime } from './bench/bare-window.mjs';

const LIBRARIES = { vips: /\/libvips\.so/, git2: /\/libgit2\.so/, curl: /\/libcurl\.so/ };

/** Which of the three libraries the native process has mapped. */
function mapped(pid) {
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
  return Object.fromEntries(Object.entries(LIBRARIES).map(([name, re]) => [name, re.test(maps)]));
}

test('the native process maps libvips, libgit2 and libcurl only when a feature first needs them', async () => {
  const k = await startKorvel();
  try {
    const pictures = join(k.home, 'pictures');
    mkdirSync(pictures, { recursive: true });
    const photo = join(pictures, 'photo.png');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=640x480', '-frames:v', '1', photo], { stdio: 'ignore' });
    const repo = join(k.home, 'repo');
    mkdirSync(repo, { recursive: true });
    execFileSync('git', ['init', '-q', repo]);
    writeFileSync(join(repo, 'new.txt'), 'untracked\n');

    await markTime(k, 'korvel:first-rows');
    const { app } = appProcesses(k, 'korvel');
    assert.deepEqual(mapped(app), { vips: false, git2: false, curl: false }, 'nothing mapped once the home rows are shown');

    const git = await k.invoke('get_git_info_cmd', { path: repo });
    assert.equal(git.is_git_repo, true);
    assert.deepEqual(git.status, { modified: 0, untracked: 1, staged: 0 });
    assert.deepEqual(mapped(app), { vips: false, git2: true, curl: false }, 'libgit2 after the first repository status');

    // A link preview of a closed port on this machine: it fails, but only once the HTTP client runs.
    await assert.rejects(k.invoke('fetch_link_preview_cmd', { url: 'http://127.0.0.1:9/' }));
    assert.deepEqual(mapped(app), { vips: false, git2: true, curl: true }, 'libcurl after the first link preview');

    const thumb = await k.exec(
      (path) => window.__korvelThumbnails.getImageThumbnailPath({ path, size: 128, format: 'jpg', quality: 80 }),
      photo,
    );
    assert.match(thumb, /image-thumb\/3\/[0-9a-f]{64}\.jpg$/);
    assert.deepEqual(mapped(app), { vips: true, git2: true, curl: true }, 'libvips after the first thumbnail');
  } finally {
    await k.stop();
  }
});
