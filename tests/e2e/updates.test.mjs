// The update check on the real app against a feed of the test's own on loopback: a few seconds after
// the start the main window asks the feed with the running version, the Updates page says what the
// feed answered, and its "Check for updates" (clicked through X) shows an offered version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

// Korvel's windows on the display (a tooltip is a small window of the same class).
const korvelWindows = () =>
  xdo('search', '--onlyvisible', '--class', '^korvel$')
    .split('\n')
    .filter((id) => id && /Geometry: \d{3,}x\d{3,}/.test(xdo('getwindowgeometry', id)));

test('the update check asks the loopback feed with the running version; the Updates page shows its answers', async () => {
  const asked = [];
  let offer = null; // null: 204, nothing newer
  const feed = createServer((req, res) => {
    asked.push({ url: req.url, at: Date.now() });
    if (!offer) {
      res.writeHead(204);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(offer));
  });
  await new Promise((r) => feed.listen(0, '127.0.0.1', r));
  const endpoint = `http://127.0.0.1:${feed.address().port}/feed/{{target}}/{{arch}}?current_version={{current_version}}`;
  const started = Date.now();
  const k = await startKorvel({ env: { KORVEL_UPDATE_ENDPOINT: endpoint } });
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    const version = await k.invoke('get_app_version_cmd');
    await until("the main window's own check", async () => asked.length >= 1, 30000);
    const arch = execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim();
    assert.equal(asked[0].url, `/feed/linux/${arch}?current_version=${encodeURIComponent(version)}`);
    assert.ok(asked[0].at - started >= 5000, `the first check waits 5 s after the start (came after ${asked[0].at - started} ms)`);

    // The settings window checks by itself too; the page then says that nothing is newer.
    const main = await k.request('GET', '/window');
    const mainWin = korvelWindows();
    await k.invoke('open_settings_window_cmd', { initialCategory: 'updates' });
    const settings = await until('the settings window', async () => (await k.request('GET', '/window/handles')).find((h) => h !== main));
    await k.request('POST', '/window', { handle: settings });
    await k.waitFor(() => document.querySelector('[data-settings-category="updates"]') !== null, { timeout: 30000 });
    await k.waitFor(() => document.body.innerText.includes("You're on the latest version."), { timeout: 30000 });
    assert.equal(asked.length, 2, JSON.stringify(asked));

    // The feed now offers a newer version; the user asks again.
    offer = {
      version: '99.0.0',
      notes: 'Faster folders',
      pub_date: '2026-12-01T00:00:00Z',
      url: 'http://127.0.0.1:1/korvel-99.0.0.tar.gz',
      signature: 'untrusted comment: signature\nRUQAAAAAAAAAAA==',
    };
    const win = await until('the settings window on the display', async () => korvelWindows().find((id) => !mainWin.includes(id)));
    const origin = await pageOrigin(k, win);
    const button = await k.exec(() => {
      const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Check for updates');
      const r = b.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    xdo('mousemove', '--sync', String(origin.x + button.x), String(origin.y + button.y));
    xdo('click', '1');
    await k.waitFor(() => /Update available\s*Version 99\.0\.0 is ready to install\./.test(document.body.innerText), { timeout: 15000 });
    assert.equal(asked.length, 3, JSON.stringify(asked));
    assert.equal(asked[2].url, asked[0].url);
  } finally {
    await k.stop();
    feed.close();
  }
});
