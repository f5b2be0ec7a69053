// The rendered HTML preview in the real window: its sandboxed frame loads the file's preview document
// and shows the file's text, and the frame (an opaque origin) cannot reach the command channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { usePrivateX } from './lib/xserver.mjs';

await usePrivateX();
const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

test('an HTML file rendered in its file tab shows its text in the sandboxed frame, which gets no command channel', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(realpathSync(k.home), 'site');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'page.html');
    writeFileSync(file, '<!DOCTYPE html><html><body><h1 id="t">Hello from the file</h1><script>document.body.dataset.ran = "yes";</script></body></html>\n');
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('page-tab', { subjectPath: p }, {}), file);
    await k.waitFor((p) => document.querySelector(`[data-html-preview][data-document-path="${p}"] iframe[sandbox="allow-scripts"]`) !== null, { timeout: 30000, args: [file] });

    // Into the frame: its document is the file's, with its own script run.
    const frame = await k.request('POST', '/element', { using: 'css selector', value: '[data-html-preview] iframe' });
    let seen = null;
    const end = Date.now() + 15000;
    while (Date.now() < end) {
      await k.request('POST', '/frame', { id: { [ELEMENT]: frame[ELEMENT] } });
      seen = await k.exec(() => ({ href: location.href, text: document.body?.innerText ?? '', ran: document.body?.dataset.ran ?? null }));
      await k.request('POST', '/frame/parent', {});
      if (seen.text.includes('Hello from the file')) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.ok(seen.text.includes('Hello from the file'), `the frame shows ${JSON.stringify(seen)}`);
    assert.match(seen.href, /^korvel-file:\/\/localhost\/[^/]+\/.*page\.html\?korvel-preview=/);
    assert.equal(seen.ran, 'yes');

    // The frame's own script cannot call a command.
    await k.request('POST', '/frame', { id: { [ELEMENT]: frame[ELEMENT] } });
    const call = await k.exec(async () => {
      try {
        const res = await fetch('korvel-ipc://localhost/get_app_version_cmd', { method: 'POST', body: '{}' });
        return `status ${res.status}`;
      } catch {
        return 'refused';
      }
    });
    await k.request('POST', '/frame/parent', {});
    assert.notEqual(call, 'status 200');
    // The main window still shows our page.
    assert.match(await k.exec(() => location.href), /^korvel:\/\/localhost\//);
  } finally {
    await k.stop();
  }
});

test('a previewed HTML file reaches no server for style sheets or fonts, while its own folder\'s style sheet applies', { timeout: 120000 }, async () => {
  // The server stands for any host the file names: a loopback port stands in for the private network.
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': req.url.endsWith('.css') ? 'text/css' : 'font/woff2' });
    res.end(req.url.endsWith('.css') ? 'h1 { color: rgb(1, 2, 3); }' : '');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const remote = `http://127.0.0.1:${server.address().port}`;
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(realpathSync(k.home), 'site2');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'own.css'), '#t { letter-spacing: 7px; }\n');
    const file = join(dir, 'page.html');
    writeFileSync(
      file,
      `<!DOCTYPE html><html><head><link rel="stylesheet" href="${remote}/linked.css"><link rel="stylesheet" href="own.css">` +
        `<style>@import url("${remote}/imported.css"); @font-face { font-family: R; src: url("${remote}/font.woff2"); } ` +
        `h1 { font-family: R; } p { word-spacing: 5px; }</style></head><body><h1 id="t">Styled</h1><p id="p">inline rule</p></body></html>\n`,
    );
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('page-tab', { subjectPath: p }, {}), file);
    await k.waitFor((p) => document.querySelector(`[data-html-preview][data-document-path="${p}"] iframe`) !== null, { timeout: 30000, args: [file] });
    const frame = await k.request('POST', '/element', { using: 'css selector', value: '[data-html-preview] iframe' });
    let styles = null;
    const end = Date.now() + 15000;
    while (Date.now() < end) {
      await k.request('POST', '/frame', { id: { [ELEMENT]: frame[ELEMENT] } });
      styles = await k.exec(() => {
        const h = document.getElementById('t');
        const p = document.getElementById('p');
        return h && p ? { own: getComputedStyle(h).letterSpacing, inline: getComputedStyle(p).wordSpacing, color: getComputedStyle(h).color } : null;
      });
      await k.request('POST', '/frame/parent', {});
      if (styles?.own === '7px' && styles?.inline === '5px') break;
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.deepEqual(styles && { own: styles.own, inline: styles.inline }, { own: '7px', inline: '5px' }, JSON.stringify(styles));
    // Time for any request the document would make to arrive.
    await new Promise((r) => setTimeout(r, 1500));
    assert.notEqual(styles.color, 'rgb(1, 2, 3)');
    assert.deepEqual(seen, []);
  } finally {
    await k.stop();
    server.close();
  }
});
