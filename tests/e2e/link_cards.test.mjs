// Bookmark cards in the real window: a note saved with a bookmark whose picture and site icon name
// this machine (a loopback server of the test, as a page could name a router on the private network)
// opens with a double click and shows the card with its placeholders; the window never asks the
// server for either address (nor for the icon a preview wrote into a link), and the checked fetch the
// card goes through refuses them.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder, saveScreenshot, screenOrigin, steadyCentre } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A 1×1 PNG, made by the test's own bytes: what the server would answer if anything asked.
const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');

test('a bookmark whose picture and icon name a loopback address shows its placeholders and never reaches it', { timeout: 120000 }, async () => {
  const asked = [];
  const server = createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': PNG.length });
    res.end(PNG);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const k = await startKorvel();
  try {
    const notes = join(realpathSync(k.home), 'Notes');
    mkdirSync(notes, { recursive: true });
    const note = join(notes, 'links.md');
    writeFileSync(
      note,
      `# Links\n\n<bookmark url="${base}/post" title="Router page" description="Named by a page" image="${base}/admin.png" favicon="${base}/favicon.ico" />\n\n[:<${base}/icon.ico>: Labelled by a preview](${base}/other)\n\nAfter the card.\n`,
    );
    await openFolder(k, notes);
    const origin = await screenOrigin(k);
    const at = await steadyCentre(k, `[data-testid="explorer-pane"] [data-testid="file-row"][data-path="${note}"] [data-column="name"]`, { maxHalfWidth: 60 });
    xdo('mousemove', '--sync', String(origin.x + at.x), String(origin.y + at.y));
    await sleep(100);
    xdo('click', '--repeat', '2', '--delay', '90', '1');

    const card = '[data-page-tab] .kor-vx-bookmark';
    await k.waitFor((c) => document.querySelector(c)?.textContent.includes('Router page'), { args: [card], timeout: 30000 }).catch(async (e) => {
      await saveScreenshot(k, 'link-cards', 'no-card');
      throw new Error(`the note shows no bookmark card: ${e.message}`);
    });
    // The card asks the checked fetch for both addresses and, refused, keeps its placeholders.
    const refusal = `Failed to fetch URL: the address 127.0.0.1 is on this machine or a private network`;
    for (const path of ['/admin.png', '/favicon.ico', '/icon.ico'])
      await assert.rejects(k.invoke('fetch_link_image_cmd', { url: `${base}${path}` }), (e) => String(e.message ?? e).includes(refusal));
    await sleep(1500);
    const seen = await k.exec((c) => {
      const el = document.querySelector(c);
      return {
        placeholders: el.querySelectorAll('.kor-vx-bookmark__placeholder').length,
        images: [...document.querySelectorAll('[data-page-tab] img')].map((i) => i.getAttribute('src')),
      };
    }, card);
    await saveScreenshot(k, 'link-cards', 'placeholders');
    assert.equal(seen.placeholders, 2, `the picture and the icon show placeholders: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.images.filter((s) => !/^data:image\//.test(s ?? '')), [], 'no <img> names a remote address');
    assert.deepEqual(asked, [], 'the window never asked the loopback server');
  } finally {
    await k.stop();
    server.close();
  }
});
