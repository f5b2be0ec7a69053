// A private X server for a test file whose windows must keep the keyboard focus: windows of tests
// running alongside on the shared display would otherwise take it. Its display becomes this process's
// DISPLAY, which the driver and the app inherit.
import { execFileSync, spawn } from 'node:child_process';
import { after } from 'node:test';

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
 */
export async function pageOrigin(k, win) {
  // The menu bar row is placed once the page has built its menu; until then the page sits higher.
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 15000 });
  await new Promise((r) => setTimeout(r, 150));
  await k.exec(() => {
    window.__e2eMouse = null;
    if (!window.__e2eMouseHooked) {
      window.__e2eMouseHooked = true;
      window.addEventListener('mousemove', (e) => (window.__e2eMouse = { x: e.clientX, y: e.clientY }), true);
    }
  });
  const [ox, oy] = /Position: (-?\d+),(-?\d+)/.exec(xdo('getwindowgeometry', win)).slice(1).map(Number);
  xdo('windowfocus', '--sync', win);
  for (const [dx, dy] of [[300, 300], [302, 301]]) xdo('mousemove', '--sync', String(ox + dx), String(oy + dy));
  const seen = await k.waitFor(() => window.__e2eMouse, { timeout: 5000 });
  return { x: ox + 302 - seen.x, y: oy + 301 - seen.y, win };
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
