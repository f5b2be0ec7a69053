// Helpers of the tests that drive the main window through the X server: the folder shown in the
// active pane, the page's origin on the screen, clicks as a hand makes them, and screenshots kept for a
// look afterwards.
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appWindows, pageOrigin, xdo } from './xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits for the ready window, shows `folder` in the active pane and waits for its listing. */
export async function openFolder(k, folder) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  // The navigation is awaited: when the restored tab already shows the folder, the rows are there at
  // once, but the navigation still ends later (and closes the pane's open panels as it does).
  await k.exec(
    (dir) =>
      Promise.race([
        Promise.resolve(window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir)).then(() => null, () => null),
        new Promise((r) => setTimeout(r, 15000)),
      ]),
    folder,
  );
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, {
    args: [folder],
    timeout: 15000,
  });
}

/** The page's origin on the screen, from the largest window of the app (a tooltip is a small one). */
export async function screenOrigin(k) {
  const main = appWindows().reduce((a, b) => (b.w * b.h > a.w * a.h ? b : a));
  return pageOrigin(k, main.id);
}

/** Saves a screenshot as $KORVEL_E2E_SHOTS/<prefix>-<name>.png (default folder: <tmp>/korvel-e2e-shots). */
export async function saveScreenshot(k, prefix, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600); // the web view's snapshot trails the last paint
  const file = join(shots, `${prefix}-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

/**
 * The centre of the first visible element matching `selector`, once it stays in place and is what the
 * point hits; with `maxHalfWidth`, at most that far in from the element's left edge (the start of a
 * line of text).
 */
export const steadyCentre = (k, selector, { maxHalfWidth = null } = {}) =>
  k.waitFor(
    async (selector, maxHalfWidth) => {
      const el = [...document.querySelectorAll(selector)].find((e) => e.getBoundingClientRect().width > 0);
      if (!el) return null;
      const at = () => {
        const r = el.getBoundingClientRect();
        const half = maxHalfWidth === null ? r.width / 2 : Math.min(r.width / 2, maxHalfWidth);
        return { x: Math.round(r.left + half), y: Math.round(r.top + r.height / 2) };
      };
      const a = at();
      await new Promise((r) => setTimeout(r, 80));
      const b = at();
      if (a.x !== b.x || a.y !== b.y) return null;
      const hit = document.elementFromPoint(b.x, b.y);
      return hit && (hit === el || el.contains(hit)) ? b : null;
    },
    { args: [selector, maxHalfWidth], timeout: 15000 },
  );

/**
 * A press and release through the X server at the centre of the element, as a hand makes them: the
 * motion first, then a short hold (a press and release with no hold between them is lost now and then
 * on a busy machine).
 */
export async function clickAt(k, origin, selector, button = '1') {
  await clickPoint(k, origin, await steadyCentre(k, selector), { button });
}

/**
 * A double click as a hand makes it, at most `maxHalfWidth` in from the left edge of the element (on a
 * file row: its name): two presses and releases, each held, 100 ms apart.
 */
export async function doubleClickAt(k, origin, selector, { maxHalfWidth = 40 } = {}) {
  await clickPoint(k, origin, await steadyCentre(k, selector, { maxHalfWidth }), { count: 2, required: selector });
}

/**
 * A press and release at a point of the page, as `clickAt` makes them. Under load the web view can hand
 * the page a pointer event after keys sent later, so this waits until the page has seen the release
 * (keys typed next then come after it): for up to 5 s, or with `required` (a text naming the target)
 * up to 15 s, failing when it never came. A click that reloads or closes the page ends the wait. With
 * `count` 2 it is a double click, and the wait is for both releases.
 */
export async function clickPoint(k, origin, point, { button = '1', required = null, count = 1 } = {}) {
  const ups = await k.exec(() => {
    if (!window.__e2eClickUps) {
      window.__e2eClickUps = { n: 0 };
      window.addEventListener('mouseup', (e) => e.isTrusted && window.__e2eClickUps.n++, true);
    }
    return window.__e2eClickUps.n;
  });
  xdo('mousemove', '--sync', String(origin.x + point.x), String(origin.y + point.y));
  await sleep(80);
  for (let i = 0; i < count; i++) {
    if (i > 0) await sleep(60);
    xdo('mousedown', button);
    await sleep(40);
    xdo('mouseup', button);
  }
  const seen = k.waitFor((n) => !window.__e2eClickUps || window.__e2eClickUps.n >= n, {
    args: [ups + count],
    timeout: required ? 15000 : 5000,
    interval: 20,
  });
  // A click that ended the application (a quit button) has arrived: the session goes with the app.
  const arrived = await seen.then(
    () => true,
    (e) => {
      if (e.sessionGone) return false;
      if (required) throw new Error(`the click on ${required} never reached the page: ${e.message}; ${underPointer()}`);
      return true;
    },
  );
  if (arrived) await sleep(150);
}

/** Which window the pointer is over, and the app's windows: told when a click never reached the page. */
function underPointer() {
  try {
    const where = xdo('getmouselocation', '--shell').replace(/\s+/g, ' ');
    return `pointer: ${where}; the app's windows: ${appWindows().map((w) => `${w.id} ${w.at}`).join(' | ')}`;
  } catch (e) {
    return `pointer not read: ${e.message}`;
  }
}

/**
 * A drag as a hand makes it, through the X server: the pointer to `from` (a page point), a press, `steps`
 * moves to `to` and the release there. Only a private display keeps the pointer the test's own: on a
 * shared one, windows of other tests mapped under the pointer hand the page moves of their own.
 */
export async function dragPointer(origin, from, to, { steps = 12 } = {}) {
  const move = (x, y) => xdo('mousemove', '--sync', String(Math.round(origin.x + x)), String(Math.round(origin.y + y)));
  move(from.x, from.y);
  await sleep(100);
  xdo('mousedown', '1');
  await sleep(80);
  for (let i = 1; i <= steps; i++) {
    move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
    await sleep(40);
  }
  await sleep(120);
  xdo('mouseup', '1');
  await sleep(200);
}
