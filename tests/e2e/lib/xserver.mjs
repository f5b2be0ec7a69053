// A private X server for a test file whose windows must keep the keyboard focus: windows of tests
// running alongside on the shared display would otherwise take it. Its display becomes this process's
// DISPLAY, which the driver and the app inherit.
import { execFileSync, spawn } from 'node:child_process';
import { after } from 'node:test';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Without key repeat (-r): on a loaded machine xdotool's press and release of one key can lie further
// apart than the server's repeat delay, and the key would come twice or more ("secrrret").
export async function startPrivateX() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-r'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended with status ${code}`)));
  });
  process.env.DISPLAY = `:${display}`;
  return server;
}

/**
 * A private X server for the tests of the calling file, awaited at the top of the file
 * (`await usePrivateX();`): it is up, and DISPLAY names it, before any of the file's hooks run — the
 * runner does not hold one top-level `before` hook until the one registered ahead of it has ended, so a
 * window started from a hook would otherwise land on the shared display. Stopped after the tests.
 */
export async function usePrivateX() {
  const server = await startPrivateX();
  after(() => server.kill());
  return server;
}

/** xdotool on this process's display (keys and the pointer take the user's road through X). */
export const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', env: process.env }).trim();

/** The colours of points of the screen, [r, g, b] each, from one capture of the whole screen. */
export function screenPixels(points) {
  const [width] = xdo('getdisplaygeometry').split(' ').map(Number);
  const raw = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { env: process.env, maxBuffer: 64 << 20 });
  return points.map(({ x, y }) => [...raw.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)]);
}

/** A colour [r, g, b] as "#rrggbb". */
export const hexColour = (rgb) => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

/**
 * Gives the newest Korvel window the keyboard focus. A bare X server focuses whatever is under the
 * pointer, so a tooltip or popup that the web view maps there would take the focus from the window.
 */
export function focusKorvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', 'korvel').split('\n').filter(Boolean);
  if (ids.length === 0) throw new Error('no Korvel window on the display');
  xdo('windowfocus', '--sync', ids[ids.length - 1]);
}

/**
 * Where the page's point (0, 0) is on the screen: the pointer is moved into the window and the page
 * reports where it saw it (whatever chrome the window draws above the page, such as the menu bar row).
 * The first move the page reports is not always the one just made (on a busy machine a double click
 * once went 450 px beside its row, outside the window, on such a reading): so the origin is read at
 * two places, and taken once two readings in a row agree.
 */
export async function pageOrigin(k, win) {
  // The menu bar row is placed once the page has built its menu; until then the page sits higher.
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 15000 });
  await pause(150);
  await k.exec(() => {
    if (!window.__e2eMouseHooked) {
      window.__e2eMouseHooked = true;
      // Only the pointer's own moves: the page's code may send made-up ones of its own.
      window.addEventListener('mousemove', (e) => e.isTrusted && (window.__e2eMouse = { x: e.clientX, y: e.clientY }), true);
    }
  });
  const [ox, oy] = /Position: (-?\d+),(-?\d+)/.exec(xdo('getwindowgeometry', win)).slice(1).map(Number);
  xdo('windowfocus', '--sync', win);
  const readAt = async (dx, dy) => {
    await k.exec(() => (window.__e2eMouse = null));
    // Two moves, so that the pointer moves even when it already rests at the point.
    for (const [ex, ey] of [[dx - 2, dy - 1], [dx, dy]]) xdo('mousemove', '--sync', String(ox + ex), String(oy + ey));
    await k.waitFor(() => window.__e2eMouse, { timeout: 5000 });
    await pause(50);
    const seen = await k.exec(() => window.__e2eMouse);
    return { x: ox + dx - seen.x, y: oy + dy - seen.y };
  };
  let last = await readAt(302, 301);
  for (const [dx, dy] of [[340, 330], [310, 350], [360, 310], [330, 340]]) {
    const next = await readAt(dx, dy);
    if (next.x === last.x && next.y === last.y) return { ...next, win };
    last = next;
  }
  throw new Error(`the page's origin on the screen did not hold still: last read at ${JSON.stringify(last)}`);
}

/**
 * Like `usePrivateX`, with a window manager (openbox) on the display, as a desktop has one: windows
 * are placed, framed and focused by it. Awaited at the top of the file.
 */
export async function usePrivateXWithWindowManager() {
  const server = await startPrivateX();
  delete process.env.XAUTHORITY;
  const wm = spawn('openbox', ['--sm-disable'], { env: process.env, stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 500));
  after(() => {
    wm.kill();
    server.kill();
  });
}

/** The app's windows on the display (the main one, its menus and tooltips), each with its size and place. */
export function appWindows() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  return ids.flatMap((id) => {
    try {
      const at = xdo('getwindowgeometry', id);
      const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(at).map(Number);
      return [{ id, w, h, at: at.replace(/\s+/g, ' ') }];
    } catch {
      return []; // closed between the search and the question
    }
  });
}

/**
 * The open menus of the window's menu bar: each is a small window of its own beside the main one (the
 * largest), named by id and place so that a menu that replaces another counts as a change.
 */
function openMenus() {
  const placed = appWindows();
  const main = placed.reduce((a, b) => (b.w * b.h > a.w * a.h ? b : a), placed[0]);
  return placed
    .filter((p) => p !== main)
    .map((p) => `${p.id}@${p.at}`)
    .sort()
    .join(' ');
}

async function menusChange(from, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const now = openMenus();
    if (now !== from && now !== '') return now;
    await pause(100);
  }
  return null;
}

/**
 * Chooses a row of the window's menu bar from the keyboard, as a user who watches the menus does: F10
 * (which opens "File" at once, or only takes the bar, and then Down opens it), then each key of
 * `sideways` (Left or Right: the next menu opens with its first row lit), `downs` presses of Down and
 * Return. Each step waits for the menu window it opens, which a busy machine shows late, so that no key
 * reaches the page while the menu is still on its way. `beforeChoosing` runs with the row lit, before
 * Return (a screenshot of the open menu). Focus the window first.
 */
export async function chooseFromWindowMenu({ sideways = [], downs = 0, beforeChoosing = null } = {}) {
  const closed = openMenus();
  xdo('key', 'F10');
  let shown = await menusChange(closed, 2500);
  if (!shown) {
    xdo('key', 'Down');
    shown = await menusChange(closed, 8000);
    if (!shown) throw new Error('neither F10 nor Down opened the "File" menu');
  }
  for (const key of sideways) {
    await pause(200);
    xdo('key', key);
    const next = await menusChange(shown, 8000);
    if (!next) throw new Error(`${key} did not open the next menu (still ${shown})`);
    shown = next;
  }
  await pause(200);
  for (let i = 0; i < downs; i++) {
    xdo('key', 'Down');
    await pause(150);
  }
  if (beforeChoosing) await beforeChoosing();
  xdo('key', 'Return');
}
