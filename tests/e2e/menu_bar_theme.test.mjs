// The window's own row above the page (the native menu bar) takes the page's theme: switched to the
// dark scheme, the row's background is the page's dark top-bar colour, as the screen shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { screenOrigin } from './lib/window.mjs';
import { hexColour, screenPixels, usePrivateX } from './lib/xserver.mjs';

await usePrivateX();

/** The colour of one screen pixel, "#rrggbb". */
const pixel = (x, y) => hexColour(screenPixels([{ x, y }])[0]);

test('the menu bar row follows the page into the dark scheme and back', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    const origin = await screenOrigin(k);
    // The row sits above the page; its right half holds no menu title.
    const row = () => pixel(origin.x + 600, origin.y - 6);
    const sunken = () => k.exec(() => getComputedStyle(document.documentElement).getPropertyValue('--surface-sunken').trim().toLowerCase());
    for (const scheme of ['dark', 'light']) {
      await k.exec((s) => window.__KORVEL_PLUGIN_HOST__.core().config.setColorScheme(s), scheme);
      await k.waitFor((s) => document.documentElement.dataset.theme?.includes(s) || getComputedStyle(document.documentElement).colorScheme.includes(s), { args: [scheme], timeout: 10000 }).catch(() => {});
      let want = '';
      let seen = '';
      await until(`the row in the ${scheme} colour`, async () => {
        want = await sunken();
        seen = row();
        return /^#[0-9a-f]{6}$/.test(want) && seen === want;
      }).catch((e) => {
        throw new Error(`${e.message}: row ${seen}, page ${want}`);
      });
    }
  } finally {
    await k.stop();
  }
});
