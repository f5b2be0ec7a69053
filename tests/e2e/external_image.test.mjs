// Images dropped onto the main window from another program: image bytes and an image address (served
// by a local server) are saved into the folder of the active explorer pane.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hasTestHooks, NEEDS_TEST_HOOKS } from './lib/build.mjs';
import { startKorvel } from './lib/driver.mjs';

// The local server is on loopback, which the download refuses but in a debug build's tests.
process.env.KORVEL_TEST_ALLOW_PRIVATE_DOWNLOADS = '1';

const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');

function drop(k, spec) {
  return k.exec((spec) => {
    const dt = new DataTransfer();
    if (spec.file) dt.items.add(new File([new Uint8Array(spec.file.bytes)], spec.file.name, { type: spec.file.type }));
    for (const [type, value] of Object.entries(spec.data ?? {})) dt.setData(type, value);
    const root = document.querySelector('[data-page="main"]');
    const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
    root.dispatchEvent(over);
    const highlighted = root.classList.contains('kor-main-window--drop');
    root.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return { accepted: over.defaultPrevented, highlighted };
  }, spec);
}

test('an image file and an image address dropped on the window land in the pane folder', async (t) => {
  const server = createServer((req, res) => {
    if (req.url === '/photos/sunset.png') {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': PNG.length });
      res.end(PNG);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  let k;
  try {
    const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
    const folder = join(root, 'Drops');
    mkdirSync(folder);
    writeFileSync(join(folder, 'marker.txt'), 'x');
    // Started with a folder, the window opens it in an explorer tab.
    k = await startKorvel({ root, args: [folder] });
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
    await k.waitFor(() => document.body.textContent.includes('marker.txt'), { timeout: 15000 });

    const byBytes = await drop(k, { file: { name: 'pasted.png', type: 'image/png', bytes: [...PNG] } });
    assert.deepEqual(byBytes, { accepted: true, highlighted: true });
    const saved = join(folder, 'pasted.png');
    for (let i = 0; i < 100 && !existsSync(saved); i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(readFileSync(saved), PNG);

    await t.test('the image address is downloaded', { skip: !hasTestHooks() && NEEDS_TEST_HOOKS }, async () => {
      await drop(k, { data: { 'text/uri-list': `http://127.0.0.1:${port}/photos/sunset.png`, 'text/html': '<img src="x">' } });
      const downloaded = join(folder, 'sunset.png');
      for (let i = 0; i < 100 && !existsSync(downloaded); i++) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(readFileSync(downloaded), PNG);
      // The listing shows both.
      await k.waitFor(() => document.body.textContent.includes('sunset.png') && document.body.textContent.includes('pasted.png'), { timeout: 10000 });
    });

    // Plain text that is no image address highlights but imports nothing.
    const text = await drop(k, { data: { 'text/plain': 'just words' } });
    assert.equal(text.accepted, true);
  } finally {
    await k?.stop();
    server.close();
  }
});
