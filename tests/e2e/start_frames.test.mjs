// A start without jumps, as a user sees it (a display of this file's own with a window manager, frames
// read from the screen at 30 per second): after a session that ended with a file selected, the next
// start paints its window once and nothing in it moves or changes until a second after the working
// interface has taken the place of the stored copy
// — the menu bar's row is there from the first painted frame, the docks are full when the stored copy
// gives way to the working interface, and the copy shows no selection (nor the side panel of one),
// which the interface does not restore. Once on the Details list and once on a Grid, whose tiles stand
// at their measured height from the first frame they show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { pageOrigin, usePrivateXWithWindowManager, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateXWithWindowManager();

/** Pixels of `a` and `b` (PNG files) that differ by more than a little. */
const differing = (a, b) => {
  try {
    return Number(execFileSync('compare', ['-metric', 'AE', '-fuzz', '6%', a, b, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
  } catch (e) {
    return Number(String(e.stderr).trim()); // status 1: the images differ
  }
};
/** How many colours a frame has: a window not painted yet shows its background alone. */
const colours = (file) => Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));

// The Details list, and a Grid, whose tiles must keep their size from the copy to the working
// interface (only folders in it: the thumbnails of files would be new data arriving).
const CASES = [
  { view: 'details', item: 'file-row', files: true },
  { view: 'thumbnails', item: 'file-tile', files: false },
];

for (const { view, item, files } of CASES)
test(`after a session with a file selected, the next start paints once and nothing moves until it has settled (${view})`, { timeout: 180000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-start-frames-'));
  const shots = join(root, 'frames');
  const items = `[data-testid="explorer-pane"] [data-testid="${item}"]`;
  let k;
  try {
    mkdirSync(join(root, 'home'), { recursive: true });
    for (let i = 0; i < (files ? 20 : 30); i++) mkdirSync(join(root, 'home', `folder-${String(i).padStart(2, '0')}`));
    if (files) for (let i = 0; i < 20; i++) writeFileSync(join(root, 'home', `note-${String(i).padStart(2, '0')}.txt`), 'x');
    k = await startKorvel({ root });
    await k.waitFor(() => document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]').length > 10, { timeout: 30000 });
    if (view !== 'details') {
      await k.exec((v) => void (window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = v), view);
      await k.waitFor((sel) => document.querySelectorAll(sel).length > 10, { args: [items], timeout: 15000 });
    }
    const ids = () => xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
    const win = ids().pop();
    // A row selected with the pointer, then the pointer leaves the window.
    const [wx, wy] = /Position: (-?\d+),(-?\d+)/.exec(xdo('getwindowgeometry', win)).slice(1).map(Number);
    await k.exec(() => {
      window.__e2eAt = null;
      window.addEventListener('mousemove', (e) => (window.__e2eAt = [e.clientX, e.clientY]), { capture: true });
    });
    xdo('mousemove', '--sync', String(wx + 500), String(wy + 400));
    xdo('mousemove', '--sync', String(wx + 502), String(wy + 401));
    const [cx, cy] = await k.waitFor(() => window.__e2eAt, { timeout: 5000 });
    const row = await k.exec((sel) => {
      const r = [...document.querySelectorAll(sel)][3].getBoundingClientRect();
      return [Math.round(r.left + 40), Math.round(r.top + r.height / 2)];
    }, items);
    xdo('mousemove', '--sync', String(wx + 502 - cx + row[0]), String(wy + 401 - cy + row[1]));
    await sleep(100);
    await k.waitFor(() => performance.getEntriesByName('korvel:launch-frame-saved').length > 0, { timeout: 20000 });
    xdo('click', '1');
    await k.waitFor((sel) => document.querySelectorAll(`${sel}[aria-selected="true"]`).length === 1, { args: [items], timeout: 5000 });
    xdo('mousemove', '0', '0');
    // Left alone with the selection for longer than the window waits before it keeps a new copy.
    await sleep(3000);
    await k.stop({ keepRoot: true });
    await sleep(500);

    mkdirSync(shots);
    const grab = spawn('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-framerate', '30', '-video_size', '1920x1080', '-i', process.env.DISPLAY, '-t', '10', join(shots, '%03d.png')], { stdio: 'ignore' });
    const grabbed = new Promise((r) => grab.once('exit', r));
    while (!existsSync(join(shots, '001.png'))) await sleep(5);
    const firstFrameAt = Date.now();
    k = await startKorvel({ root });
    // The working interface is in place: the stored copy has gone.
    await k.waitFor((sel) => !document.getElementById('korvel-launch-frame') && document.querySelectorAll(sel).length > 10, { args: [items], timeout: 30000, interval: 20 });
    const workingFrame = Math.ceil(((Date.now() - firstFrameAt) * 30) / 1000);
    await grabbed;

    // The window's area below its menu row: the row is there from the first frame, its titles come
    // once the page has built its menu.
    const g = xdo('getwindowgeometry', ids().pop());
    const [x, y] = /Position: (-?\d+),(-?\d+)/.exec(g).slice(1).map(Number);
    const [w, h] = /Geometry: (\d+)x(\d+)/.exec(g).slice(1).map(Number);
    const crop = `${w}x${h - 40}+${x}+${y + 40}`;
    const frames = readdirSync(shots).filter((f) => f.endsWith('.png')).sort().map((f) => join(shots, f));
    assert.ok(frames.length > 100, `${frames.length} frames`);
    // The first frame that shows the window's content; the next one is taken as its first picture (the
    // screen is read while the server draws, so that one frame can be half old, half new).
    const firstPainted = frames.findIndex((f) => colours(f) > 300);
    assert.ok(firstPainted >= 0, 'the window painted');
    const from = firstPainted + 1;
    // From it on, until a second after the working interface took the copy's place, every frame is the
    // last of them.
    const to = Math.min(frames.length - 1, Math.max(workingFrame, from) + 30);
    assert.ok(workingFrame + 30 < frames.length, `the working interface came after the frames (${workingFrame} of ${frames.length})`);
    // The scroll indicators are the web view's own overlay scroll bars: shown when a list's content
    // changes, they fade out a while later by themselves, so a list the working interface filled
    // beneath the copy can be fading when the copy goes. Their strips (along the right and bottom
    // edges of every list that scrolls) are left out of the comparison; nothing else is.
    const origin = await pageOrigin(k, ids().pop());
    const strips = (
      await k.exec(() => {
        const out = [];
        for (const el of document.querySelectorAll('body *')) {
          if (el.closest('#korvel-launch-frame')) continue;
          const style = getComputedStyle(el);
          const r = el.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) continue;
          if (/(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight) out.push([r.right - 12, r.top, r.right, r.bottom]);
          if (/(auto|scroll)/.test(style.overflowX) && el.scrollWidth > el.clientWidth) out.push([r.left, r.bottom - 12, r.right, r.bottom]);
        }
        return out;
      })
    ).map(([x0, y0, x1, y1]) => `rectangle ${Math.floor(x0 + origin.x - x)},${Math.floor(y0 + origin.y - y - 40)} ${Math.ceil(x1 + origin.x - x)},${Math.ceil(y1 + origin.y - y - 40)}`);
    const cropped = (i) => {
      const out = join(shots, `crop-${i}.png`);
      execFileSync('convert', [frames[i], '-crop', crop, '+repage', '-fill', 'black', ...strips.flatMap((r) => ['-draw', r]), out]);
      return out;
    };
    const settled = cropped(to);
    const changes = [];
    const changed = [];
    // A frame whose picture is the settled one's, byte for byte, differs nowhere: only the others are
    // cropped and compared (a slow start on a busy machine makes hundreds of frames, each two tool runs).
    const settledPicture = readFileSync(frames[to]);
    for (let i = from; i < to; i++) {
      if (readFileSync(frames[i]).equals(settledPicture)) continue;
      const d = differing(cropped(i), settled);
      if (d <= 200) continue;
      changed.push(i);
      changes.push(`frame ${i} (${Math.round(((i - from) * 1000) / 30)} ms after the first picture): ${d} pixels differ`);
    }
    if (changes.length > 0) {
      // What changed, for the message: the box (in the window, below the menu row) of what differs
      // between the first frame that differs and the settled one, and what the page shows at its centre;
      // the two pictures and their difference are kept, as the frames go with the test's folder.
      const kept = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
      mkdirSync(kept, { recursive: true });
      const name = (what) => join(kept, `start-frames-${view}-${what}.png`);
      copyFileSync(cropped(changed[0]), name('before'));
      copyFileSync(settled, name('settled'));
      try {
        execFileSync('compare', ['-fuzz', '6%', name('before'), name('settled'), '-compose', 'src', '-highlight-color', 'white', '-lowlight-color', 'black', name('diff')], { stdio: 'ignore' });
      } catch {
        // status 1: the pictures differ, and the difference is written
      }
      const [bw, bh, bx, by] = execFileSync('convert', [name('diff'), '-trim', '-format', '%w %h %X %Y', 'info:'], { encoding: 'utf8' }).trim().split(/[ +]+/).map(Number);
      const at = await k.exec(
        (px, py) => {
          const describe = (el) => el && `${el.tagName.toLowerCase()}${el.dataset.testid ? `[data-testid=${el.dataset.testid}]` : ''}${typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}`;
          const chain = [];
          for (let el = document.elementFromPoint(px, py); el && chain.length < 4; el = el.parentElement) chain.push(describe(el));
          return chain.join(' < ');
        },
        Math.round(bx + bw / 2 + x - origin.x),
        Math.round(by + bh / 2 + y + 40 - origin.y),
      );
      changes.push(`the change lies in ${bw}x${bh} at ${bx},${by} below the menu row, where the page shows ${at}; pictures: ${name('before')}, ${name('settled')}, ${name('diff')}`);
    }
    assert.deepEqual(changes, [], `the window changed after its first picture (frame ${from}); frames in ${shots}`);
    // The working window restored no selection, and the copy showed none.
    assert.equal(await k.exec((sel) => document.querySelectorAll(`${sel}[aria-selected="true"]`).length, items), 0);
    rmSync(shots, { recursive: true, force: true });
  } finally {
    await k?.stop({ keepRoot: true });
    if (!process.env.KORVEL_KEEP_FRAMES) rmSync(root, { recursive: true, force: true });
  }
});
