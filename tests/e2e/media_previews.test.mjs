// Video, audio, 3D model and font previews in the real window, with files made here: ffmpeg test
// patterns (the video must really play: its currentTime advances through WebKitGTK's GStreamer
// decoders), models written as text by this test, and a DejaVu font. Each preview is checked on a
// screenshot of the window: the area it draws in must not be blank.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { networkInterfaces, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { selectInFilePanel as select } from './lib/page.mjs';
import { clickAt, screenOrigin } from './lib/window.mjs';
import { usePrivateX } from './lib/xserver.mjs';
import { descendants } from './bench/bare-window.mjs';

// The captions toggle is clicked with the pointer at a place on the screen: on the shared display a
// window that another test file maps meanwhile lies on top and takes the click.
await usePrivateX();

const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;
const dock = '[data-dock="right"]';

/** The standard deviation of the grey levels of the element's area in a screenshot of the window. */
async function spread(k, selector, name) {
  const rect = await k.exec((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    const d = window.devicePixelRatio || 1;
    return [Math.round(r.left * d), Math.round(r.top * d), Math.round(r.width * d), Math.round(r.height * d)];
  }, selector);
  const shot = join(tmpdir(), `korvel-${process.pid}-${name}.png`);
  writeFileSync(shot, await k.screenshot());
  const [x, y, w, h] = rect;
  assert.ok(w > 20 && h > 20, `${name}: the preview has a size (${w}x${h})`);
  const out = execFileSync('convert', [shot, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-colorspace', 'Gray', '-format', '%[fx:standard_deviation]', 'info:']).toString();
  return Number(out);
}

test('a video plays in the File panel from the media endpoint, its captions toggle with the pointer, and a .webm opens the video player', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Videos');
    mkdirSync(dir, { recursive: true });
    const video = join(dir, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=6', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video]);
    writeFileSync(join(dir, 'clip.vtt'), 'WEBVTT\n\n00:00.000 --> 00:05.000\nHello captions\n');
    const webm = join(dir, 'clip.webm');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=3', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=3', '-c:v', 'libvpx-vp9', '-b:v', '200k', '-c:a', 'libopus', '-shortest', webm]);

    const player = `${dock} [data-video-player]`;
    await select(k, video);
    await k.waitFor((s) => document.querySelector(`${s} video`) !== null, { timeout: 20000, args: [player] });
    // Autoplay (muted in the File panel) must advance the clock through the platform decoders.
    await k.waitFor((s) => document.querySelector(`${s} video`).currentTime > 0.5, { timeout: 20000, args: [player] });
    const state = await k.exec((s) => {
      const v = document.querySelector(`${s} video`);
      return { w: v.videoWidth, h: v.videoHeight, muted: v.muted, duration: Math.round(v.duration), error: v.error && v.error.code, surface: document.querySelector(s).dataset.videoSurface, src: v.currentSrc.replace(/:\d+\/[0-9a-f]+\//, ':PORT/SECRET/') };
    }, player);
    assert.deepEqual(state, { w: 320, h: 240, muted: true, duration: 6, error: null, surface: 'preview', src: `http://127.0.0.1:PORT/SECRET${video.split('/').map(encodeURIComponent).join('/')}` });
    // The sidecar was found: the captions toggle is shown and the track is attached.
    await k.waitFor((s) => document.querySelector(`${s} [data-video-captions-toggle]`) !== null, { timeout: 10000, args: [player] });
    assert.equal(await k.exec((s) => document.querySelector(`${s} track`).label, player), 'English');
    const title = await k.exec((s) => document.querySelector(`${s} [data-video-fullscreen]`).title, player);
    assert.equal(title, 'Open in file tab');
    assert.ok((await spread(k, `${player} video`, 'video')) > 0.05, 'the video picture is not blank');

    // Pause from the transport bar, then seek back 10 s from the current time: it lands at 0.
    await k.exec((s) => document.querySelector(`${s} [data-video-play]`).click(), player);
    await k.waitFor((s) => document.querySelector(`${s} video`).paused, { timeout: 5000, args: [player] });
    await k.exec((s) => document.querySelector(`${s} [data-video-back]`).click(), player);
    await k.waitFor((s) => document.querySelector(`${s} video`).currentTime === 0, { timeout: 5000, args: [player] });

    // Captions are on by default: at 0:01 the cue is active and shown. The toggle, clicked with the
    // pointer, hides them and shows them again.
    await k.exec((s) => (document.querySelector(`${s} video`).currentTime = 1), player);
    // The first text track's mode and its active cues, e.g. "showing:Hello captions"; `want` ending in
    // ":" asks for the mode alone.
    const captions = (want) =>
      k.waitFor(
        (s, want) => {
          const t = document.querySelector(`${s} video`).textTracks[0];
          const got = t ? `${t.mode}:${[...(t.activeCues ?? [])].map((c) => c.text).join('|')}` : 'none';
          return want.endsWith(':') ? got.startsWith(want) : got === want;
        },
        { timeout: 10000, args: [player, want] },
      );
    await captions('showing:Hello captions');
    const origin = await screenOrigin(k);
    const toggle = `${player} [data-video-captions-toggle]`;
    await clickAt(k, origin, toggle);
    await captions('hidden:');
    assert.equal(await k.exec((s) => document.querySelector(s).title, toggle), 'Show captions');
    await clickAt(k, origin, toggle);
    await captions('showing:Hello captions');

    // A VP9/Opus WebM opens the video player (not the audio tag editor) and plays.
    await select(k, webm);
    await k.waitFor((s) => {
      const v = document.querySelector(`${s} video`);
      return v && document.querySelector(s).dataset.videoPlayer.endsWith('clip.webm') && v.currentTime > 0.3;
    }, { timeout: 20000, args: [player] });
    assert.equal(await k.exec(() => document.querySelector('[data-dock="right"] [data-audio-tag-editor]') === null), true);
  } finally {
    await k.stop();
  }
});

/** The bytes a process has read so far (its read calls, from the page cache or the disk). */
function bytesRead(pid) {
  return Number(/rchar: (\d+)/.exec(readFileSync(`/proc/${pid}/io`, 'utf8'))[1]);
}

/** Resident memory of a process in MiB. */
function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}

test('a 1.1 GiB video streams from the loopback endpoint at once; the endpoint refuses what is not ours', async () => {
  const k = await startKorvel();
  const work = mkdtempSync(join(tmpdir(), 'korvel-big-video-'));
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Videos');
    mkdirSync(dir, { recursive: true });
    // 10 s at a high rate, joined 45 times without re-encoding: a real 1.1 GiB MP4.
    const part = join(work, 'part.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30:duration=10', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '200M', '-maxrate', '200M', '-bufsize', '50M', '-pix_fmt', 'yuv420p', part]);
    const copies = Math.ceil((1.1 * 1024 ** 3) / statSync(part).size);
    writeFileSync(join(work, 'list.txt'), Array.from({ length: copies }, () => `file '${part}'\n`).join(''));
    const big = join(dir, 'big.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'concat', '-safe', '0', '-i', join(work, 'list.txt'), '-c', 'copy', '-movflags', '+faststart', big]);
    assert.ok(statSync(big).size > 1.1 * 1024 ** 3, `the video is over 1.1 GiB (${statSync(big).size})`);
    const small = join(dir, 'small.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', small]);

    const player = `${dock} [data-video-player]`;
    // The player is loaded once with a small clip, so that the measure is of the big file alone.
    await select(k, small);
    await k.waitFor((s) => document.querySelector(`${s} video`)?.currentTime > 0.3, { timeout: 20000, args: [player] });
    const web = descendants(k.driver.pid).filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid);
    const before = web.reduce((sum, pid) => sum + rssMiB(pid), 0);
    // What the native half reads while the video comes up: streamed, it is a small part of the file.
    const [app] = descendants(k.driver.pid).filter((p) => p.comm === 'korvel').map((p) => p.pid);
    const readBefore = bytesRead(app);
    const t0 = Date.now();
    await select(k, big);
    await k.waitFor((s) => {
      const v = document.querySelector(`${s} video`);
      return v && document.querySelector(s).dataset.videoPlayer.endsWith('big.mp4') && v.currentTime > 0;
    }, { timeout: 20000, interval: 20, args: [player] });
    const playing = Date.now() - t0;
    const read = bytesRead(app) - readBefore;
    await k.waitFor((s) => document.querySelector(`${s} video`).currentTime >= 1, { timeout: 20000, args: [player] });
    const grown = web.reduce((sum, pid) => sum + rssMiB(pid), 0) - before;
    console.log(`1.1 GiB video: playing after ${playing} ms, ${(read / 2 ** 20).toFixed(0)} MiB read by then; the web processes grew by ${grown.toFixed(0)} MiB`);
    // The time follows the machine's load. What was read before the first frame is what the player
    // buffered ahead (its buffer is bounded, as the growth below shows), never the whole file.
    assert.ok(read < statSync(big).size / 4, `playing after ${(read / 2 ** 20).toFixed(0)} MiB of the file read (${playing} ms)`);
    assert.ok(grown < 100, `the web processes grew by less than 100 MB (${grown.toFixed(0)} MiB)`);

    // The endpoint: a wrong secret, a path out of the secret, another Host and a POST are refused; a page of
    // another origin reads no body (no CORS headers for it), our own page does.
    const base = await k.exec(() => window.__KORVEL_IPC__.media);
    const { port } = new URL(base);
    const secret = base.slice(base.lastIndexOf('/') + 1);
    assert.ok(secret.length >= 32, 'at least 128 bits');
    const get = (path, { method = 'GET', host = `127.0.0.1:${port}`, address = '127.0.0.1', origin = null } = {}) =>
      new Promise((resolve, reject) => {
        const req = request({ host: address, port, path, method, headers: { Host: host, ...(origin ? { Origin: origin } : {}) } }, (res) => {
          res.resume();
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }));
        });
        req.on('error', reject);
        req.end();
      });
    const path = small.split('/').map(encodeURIComponent).join('/');
    const ok = await get(`/${secret}${path}`);
    assert.equal(ok.status, 200);
    assert.equal(ok.headers['content-length'], String(statSync(small).size));
    assert.equal(Object.keys(ok.headers).filter((h) => h.startsWith('access-control')).length, 0);
    const foreign = await get(`/${secret}${path}`, { origin: 'http://example.com' });
    assert.equal(Object.keys(foreign.headers).filter((h) => h.startsWith('access-control')).length, 0);
    assert.equal((await get(`/${'0'.repeat(secret.length)}${path}`)).status, 403);
    assert.equal((await get(`${path}`)).status, 403);
    // The server resolves dot segments before the handler sees the path: one that climbs out of the
    // secret's segment names no secret.
    assert.equal((await get(`/${secret}/../etc/passwd`)).status, 403);
    assert.equal((await get(`/${secret}${path}`, { host: `localhost:${port}` })).status, 403);
    assert.equal((await get(`/${secret}${path}`, { method: 'POST' })).status, 405);
    assert.equal(await k.exec((u) => fetch(u).then((r) => `read ${r.status}`, () => 'refused'), base + path), 'read 200');
    // Nothing listens beyond the loopback interface.
    const outside = Object.values(networkInterfaces()).flat().find((a) => a.family === 'IPv4' && !a.internal);
    if (outside) await assert.rejects(get(`/${secret}${path}`, { address: outside.address }), /ECONNREFUSED/);
    const listening = readFileSync('/proc/net/tcp', 'utf8').split('\n').filter((l) => l.includes(`:${Number(port).toString(16).toUpperCase().padStart(4, '0')} 00000000:0000 0A`));
    assert.deepEqual(listening.map((l) => l.trim().split(/\s+/)[1].split(':')[0]), ['0100007F']);
  } finally {
    await k.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

test('TIFF and HEIC photos are shown through their natively decoded pictures', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Pictures');
    mkdirSync(dir, { recursive: true });
    const tiff = join(dir, 'scan.tif');
    execFileSync('convert', ['-size', '150x200', 'xc:red', '-size', '150x200', 'xc:blue', '+append', '-define', 'tiff:endian=msb', tiff]);
    // A phone photo's format: HEVC in a HEIF file, written by libheif.
    const png = join(dir, 'source.png');
    execFileSync('convert', ['-size', '150x200', 'xc:lime', '-size', '150x200', 'xc:black', '+append', png]);
    const heic = join(dir, 'phone.heic');
    execFileSync('vips', ['copy', png, heic]);
    // Each picture's left half, read back from the preview's canvas: red for the TIFF, lime for the HEIC.
    for (const [name, file, left] of [['tiff', tiff, [255, 0, 0]], ['heic', heic, [0, 255, 0]]]) {
      await select(k, file);
      const shown = await k.waitFor(
        (s, want) => {
          if (document.querySelector(`${s} [data-image-error]`)) return { error: document.querySelector(`${s} [data-image-error]`).textContent };
          const c = document.querySelector(`${s} [data-image-canvas][data-loaded="true"]`);
          if (!c || !c.width) return null;
          const px = [...c.getContext('2d').getImageData(Math.floor(c.width / 4), Math.floor(c.height / 2), 1, 1).data].slice(0, 3);
          return px.every((v, i) => Math.abs(v - want[i]) < 60) ? { px } : null;
        },
        { timeout: 20000, args: [dock, left] },
      );
      assert.equal(shown.error, undefined, name);
      assert.ok((await spread(k, `${dock} [data-image-canvas]`, name)) > 0.05, `${name}: the picture is drawn`);
    }
  } finally {
    await k.stop();
  }
});

test('the audio Play button plays the file in the window audio player', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Music');
    mkdirSync(dir, { recursive: true });
    const song = join(dir, 'tone.mp3');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=30', '-metadata', 'title=Test Tone', '-c:a', 'libmp3lame', song]);
    await select(k, song);
    await k.waitFor((s) => document.querySelector(`${s} [data-audio-play-button]`) !== null, { timeout: 20000, args: [dock] });
    await k.exec(() => {
      window.__audioEvents = [];
      window.__KORVEL_PLUGIN_HOST__.events.on('core.audio.track.changed', (e) => window.__audioEvents.push(e));
    });
    // A script's click gives the page no user activation: the player must start all the same.
    await k.exec((s) => document.querySelector(`${s} [data-audio-play-button]`).click(), dock);
    await k.waitFor(() => document.querySelector('[data-audio-widget]') !== null, { timeout: 10000 });
    await k.waitFor(() => document.querySelector('audio[data-audio-element]').currentTime > 0.3, { timeout: 20000 }).catch(async (err) => {
      // What the element went through, so that a run where it never plays says why.
      const state = await k.exec(() => {
        const a = document.querySelector('audio[data-audio-element]');
        const w = document.querySelector('[data-audio-widget]');
        return { src: a.currentSrc.slice(0, 24), time: a.currentTime, paused: a.paused, ready: a.readyState, network: a.networkState, error: a.error?.code ?? null, widget: w?.dataset.audioState, status: w?.textContent.trim().slice(0, 120) };
      });
      throw new Error(`${err.message}; the audio element: ${JSON.stringify(state)}`);
    });
    await k.waitFor(() => document.querySelector('[data-audio-title]').textContent === 'Test Tone', { timeout: 10000 });
    const info = await k.exec(() => ({ state: document.querySelector('[data-audio-widget]').dataset.audioState, events: window.__audioEvents.map((e) => e.path) }));
    assert.equal(info.state, 'playing');
    assert.deepEqual(info.events, [song]);
    assert.equal(await k.exec((s) => document.querySelector(`${s} [data-audio-play-button]`).textContent.trim(), dock), 'Pause');
    assert.ok((await spread(k, '[data-audio-widget]', 'audio-widget')) > 0.02, 'the audio widget is drawn');
    // Repeat one replays the track when it ends (the track is long enough to be still playing here).
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().audio.setRepeat('one'));
    await k.exec(() => {
      const a = document.querySelector('audio[data-audio-element]');
      a.currentTime = a.duration - 0.4;
    });
    await k.waitFor(() => window.__audioEvents.length >= 2 && document.querySelector('audio[data-audio-element]').currentTime < 2, { timeout: 15000 });
    // Close clears the queue and hides the widget.
    await k.exec(() => document.querySelector('[data-audio-close]').click());
    await k.waitFor(() => document.querySelector('[data-audio-widget]') === null, { timeout: 5000 });
  } finally {
    await k.stop();
  }
});

const OBJ = `v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\nf 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n`;
function stlText(scale) {
  const v = [[0, 0, 0], [scale, 0, 0], [0, scale, 0], [0, 0, scale]].map((p) => p.join(' '));
  const faces = [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]];
  return `solid t\n${faces.map((f) => `facet normal 0 0 0\nouter loop\n${f.map((i) => `vertex ${v[i]}`).join('\n')}\nendloop\nendfacet`).join('\n')}\nendsolid t\n`;
}
const PLY = `ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n-1 -1 0\n1 -1 0\n1 1 0\n-1 1 0\n3 0 1 2\n3 0 2 3\n`;
function gltfText() {
  const pos = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]);
  const b64 = Buffer.from(pos.buffer).toString('base64');
  return JSON.stringify({
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorFactor: [0.9, 0.3, 0.2, 1], baseColorTexture: { index: 0 } }, doubleSided: true }],
    textures: [{ source: 0 }],
    images: [{ uri: 'https://example.invalid/remote.png' }],
    buffers: [{ byteLength: 36, uri: `data:application/octet-stream;base64,${b64}` }],
    bufferViews: [{ buffer: 0, byteLength: 36 }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 0] }],
  });
}

test('3D models render in the three.js scene, and the Draco worker runs under the page policy', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Models');
    mkdirSync(dir, { recursive: true });
    const files = { 'cube.obj': OBJ, 'big.stl': stlText(500), 'quad.ply': PLY, 'tri.gltf': gltfText() };
    for (const [n, text] of Object.entries(files)) writeFileSync(join(dir, n), text);
    const viewer = `${dock} [data-model-viewer]`;
    const expected = {
      'cube.obj': { meshes: '1', triangles: '12' },
      'big.stl': { meshes: '1', triangles: '4', size: '500.00 × 500.00 × 500.00' },
      'quad.ply': { meshes: '1', triangles: '2' },
      'tri.gltf': { meshes: '1', triangles: '1' },
    };
    for (const [name, want] of Object.entries(expected)) {
      await select(k, join(dir, name));
      await k.waitFor((s, n) => {
        const el = document.querySelector(s);
        return el && el.dataset.modelViewer.endsWith(n) && el.dataset.modelState !== 'loading';
      }, { timeout: 30000, args: [viewer, name] });
      const got = await k.exec((s) => {
        const el = document.querySelector(s);
        const stat = (key) => el.querySelector(`[data-model-stat="${key}"]`)?.textContent;
        return { state: el.dataset.modelState, error: el.querySelector('[data-model-error]')?.textContent ?? null, meshes: stat('meshes'), triangles: stat('triangles'), size: stat('size') };
      }, viewer);
      assert.equal(got.state, 'loaded', `${name}: ${got.error}`);
      for (const [key, v] of Object.entries(want)) assert.equal(got[key], v, `${name} ${key}`);
      await new Promise((r) => setTimeout(r, 400));
      // The WebGL drawing itself, read back: the model's grey must stand out from the background.
      const drawn = await k.exec((s) => {
        const c = document.querySelector(`${s} canvas`);
        const copy = document.createElement('canvas');
        copy.width = c.width;
        copy.height = c.height;
        const g = copy.getContext('2d');
        g.drawImage(c, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let lit = 0;
        for (let i = 0; i < d.length; i += 4) if (Math.max(d[i], d[i + 1], d[i + 2]) > 60) lit++;
        return { w: c.width, h: c.height, lit, background: [...g.getImageData(1, 1, 1, 1).data] };
      }, viewer);
      assert.deepEqual(drawn.background, [23, 23, 23, 255], `${name}: the scene background`);
      assert.ok(drawn.lit > drawn.w * drawn.h * 0.01, `${name}: the model is drawn (${JSON.stringify(drawn)})`);
      await spread(k, `${viewer} canvas`, `model-${name}`);
    }
    // Pressing V three times comes back to the default view.
    for (let i = 0; i < 3; i++) await k.exec((s) => document.querySelector(s).dispatchEvent(new KeyboardEvent('keydown', { key: 'v', bubbles: true })), viewer);
    assert.equal(await k.exec((s) => document.querySelector(s).dataset.modelViewMode, viewer), 'default');


    // The decoder worker is a same-origin asset and compiles its wasm: a bad buffer gets the decoder's answer.
    const answer = await k.exec(async () => {
      const wasm = await (await fetch('/draco/draco_decoder.wasm')).arrayBuffer();
      const w = new Worker('/draco/draco-worker.js');
      return await new Promise((resolve) => {
        w.onmessage = (e) => resolve(e.data);
        w.onerror = (e) => resolve({ type: 'worker-error', error: String(e.message) });
        w.postMessage({ type: 'init', decoderConfig: { wasmBinary: wasm } });
        w.postMessage({ type: 'decode', id: 7, buffer: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]).buffer, taskConfig: { attributeIDs: {}, attributeTypes: {} } });
        setTimeout(() => resolve({ type: 'timeout' }), 15000);
      });
    });
    assert.deepEqual(answer, { type: 'error', id: 7, error: 'Draco: unexpected geometry type' });
  } finally {
    await k.stop();
  }
});

test('a font file shows its specimen in its own face', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Fonts');
    mkdirSync(dir, { recursive: true });
    const font = join(dir, 'Inter-Bold.ttf');
    copyFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf', font);
    await select(k, font);
    const preview = `${dock} [data-font-preview]`;
    await k.waitFor((s) => document.querySelector(s)?.dataset.fontState === 'loaded', { timeout: 20000, args: [preview] });
    const got = await k.exec((s) => {
      const el = document.querySelector(s);
      return { title: el.querySelector('[data-font-title]').textContent, kind: el.querySelector('[data-font-kind]').textContent, family: getComputedStyle(el).fontFamily };
    }, preview);
    assert.equal(got.title, 'Inter-Bold');
    assert.equal(got.kind, 'TTF Font File');
    assert.match(got.family, /font--.*Inter-Bold-ttf/);
    assert.ok((await spread(k, `${preview} [data-font-sample="uppercase"]`, 'font')) > 0.05, 'the specimen is drawn');
  } finally {
    await k.stop();
  }
});

test('a camera-raw photo is shown through its JPEG proxy, and one without a picture says so', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Raw');
    mkdirSync(dir, { recursive: true });
    // JPEG data under a raw name: exiftool finds no embedded preview, so ffmpeg makes the proxy.
    const raw = join(dir, 'DSC0001.NEF');
    execFileSync('convert', ['-size', '400x300', 'gradient:red-blue', `jpg:${raw}`]);
    const broken = join(dir, 'broken.arw');
    writeFileSync(broken, 'not a photo');
    await select(k, raw);
    const body = `${dock} [data-raw-preview-state]`;
    await k.waitFor((s) => ['ready', 'failed'].includes(document.querySelector(s)?.dataset.rawPreviewState), { timeout: 30000, args: [body] });
    assert.equal(await k.exec((s) => document.querySelector(s).dataset.rawPreviewState, body), 'ready');
    await k.waitFor((s) => document.querySelector(`${s} canvas[data-loaded="true"]`) !== null, { timeout: 20000, args: [body] });
    // The picture in the viewer's canvas, read back: red at the top of the gradient, blue at the bottom.
    const px = await k.exec((s) => {
      const c = document.querySelector(`${s} canvas[data-image-canvas]`);
      const g = c.getContext('2d');
      return { size: [c.width, c.height], top: [...g.getImageData(200, 2, 1, 1).data], bottom: [...g.getImageData(200, c.height - 3, 1, 1).data] };
    }, body);
    assert.deepEqual(px.size, [400, 300]);
    assert.ok(px.top[0] > 200 && px.top[2] < 60, `top is red: ${px.top}`);
    assert.ok(px.bottom[2] > 200 && px.bottom[0] < 60, `bottom is blue: ${px.bottom}`);
    await select(k, broken);
    await k.waitFor((s) => document.querySelector(s)?.dataset.rawPreviewState === 'failed', { timeout: 30000, args: [body] });
    assert.equal(await k.exec((s) => document.querySelector(s).textContent.trim(), body), 'No preview available');
  } finally {
    await k.stop();
  }
});
