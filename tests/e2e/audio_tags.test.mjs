// Audio files in the real window: the File panel's tag editor shows a FLAC file's tags, stream
// properties and embedded cover; it loads the file's own values, and saving one changed field writes
// only that field (the other tags and the long lyrics stay, read back by a second tool).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
after(async () => {
  await k?.stop();
});

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const LYRICS = 'la '.repeat(30000).trim();

const mutagen = (script, ...args) => execFileSync('/usr/bin/python3', ['-c', script, ...args], { encoding: 'utf8' });

const click = (name) =>
  k.waitFor(
    (name) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 }));
      return true;
    },
    { args: [name], timeout: 10000 },
  );

test('a FLAC file shows its tags and cover, and the editor saves only the changed field', async () => {
  k = await startKorvel();
  const folder = join(realpathSync(k.root), 'music');
  mkdirSync(folder, { recursive: true });
  const song = join(folder, 'song.flac');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=2', '-ac', '2', '-ar', '44100', song], { stdio: 'ignore' });
  writeFileSync(join(folder, 'cover.bin'), PNG);
  mutagen(
    `import sys
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
f['TITLE'] = 'Song'; f['ARTIST'] = 'Band'; f['ALBUM'] = 'Record'; f['LYRICS'] = sys.argv[3]; f['PUBLISHER'] = 'X'
p = Picture(); p.type = 3; p.mime = 'image/png'; p.data = open(sys.argv[2], 'rb').read(); f.add_picture(p)
f.save()`,
    song,
    join(folder, 'cover.bin'),
    LYRICS,
  );

  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), folder);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [folder], timeout: 15000 });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().modules.revealModule('korvel.module.preview'));
  await click('song.flac');

  // The tag editor: the file's own values and its embedded cover.
  const editor = await k.waitFor(
    () => {
      const root = document.querySelector('[data-file-panel] [data-audio-tag-editor]');
      const v = (key) => root?.querySelector(`[data-audio-field="${key}"]`)?.value;
      const cover = root?.querySelector('[data-audio-cover]')?.getAttribute('src') ?? '';
      return v('title') && v('overallBitrateFormatted')
        ? {
            title: v('title'), artist: v('artist'), label: v('label'), publisher: v('publisher'), lyrics: v('lyrics')?.length, cover: cover.slice(0, 22),
            rate: v('sampleRateFormatted'), channels: v('channelsFormatted'), bitrate: v('overallBitrateFormatted'),
          }
        : null;
    },
    { timeout: 20000 },
  ).catch(async (e) => {
    throw new Error(`${e.message}; the File panel shows: ${await k.exec(() => document.querySelector('[data-file-panel]')?.outerHTML.slice(0, 3000) ?? '(none)')}`);
  });
  // Bits per second from the native side: a FLAC sine tone is hundreds of kilobits, never 0 or 1 kbps.
  const kbps = Number(editor.bitrate.replace(' kbps (overall)', ''));
  assert.ok(kbps > 50 && kbps < 3000, editor.bitrate);
  delete editor.bitrate;
  assert.deepEqual(editor, { title: 'Song', artist: 'Band', label: '', publisher: 'X', lyrics: LYRICS.length, cover: 'data:image/png;base64,', rate: '44 kHz', channels: 'Stereo' });

  await k.exec(() => {
    const input = document.querySelector('[data-file-panel] [data-audio-field="artist"]');
    input.value = 'New Band';
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await k.waitFor(
    () => {
      const save = [...document.querySelectorAll('[data-file-panel] .kor-preview-toolbar__button')].find((b) => b.querySelector('[data-icon="mdi:content-save-outline"]'));
      if (!save || save.disabled) return false;
      save.click();
      return true;
    },
    { timeout: 10000 },
  );
  const after = () =>
    JSON.parse(
      mutagen(
        `import sys, json
from mutagen.flac import FLAC
f = FLAC(sys.argv[1])
print(json.dumps({k: f.get(k, []) for k in ('TITLE', 'ARTIST', 'ALBUM', 'LYRICS', 'PUBLISHER', 'LABEL')} | {'pictures': len(f.pictures)}))`,
        song,
      ),
    );
  let written;
  await k.waitFor(() => true);
  for (let i = 0; i < 100; i++) {
    written = after();
    if (written.ARTIST[0] === 'New Band') break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(written, { TITLE: ['Song'], ARTIST: ['New Band'], ALBUM: ['Record'], LYRICS: [LYRICS], PUBLISHER: ['X'], LABEL: [], pictures: 1 });
  // The panel reads the new tags.
  await k.waitFor(() => document.querySelector('[data-file-panel] [data-audio-field="artist"]')?.value === 'New Band' && !document.querySelector('[data-file-panel] [data-audio-save-error]'), { timeout: 15000 });

  // Video and camera-raw files are read through ffprobe and exiftool, found on first use.
  const clip = join(folder, 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=64x48:r=25:d=1', '-c:v', 'mpeg4', clip], { stdio: 'ignore' });
  const video = await k.invoke('get_file_metadata_cmd', { path: clip });
  assert.equal(video.Width, '64');
  assert.equal(video.FrameRate, '25.000');
  const dng = join(folder, 'photo.dng');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=40x30', '-frames:v', '1', '-f', 'image2', '-c:v', 'tiff', dng], { stdio: 'ignore' });
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', dng]);
  const raw = await k.invoke('get_file_metadata_cmd', { path: dng });
  assert.equal(raw.Make, 'Canon');
  assert.equal(raw.Width, '40');
});
