// The embedded web browser in the real window: a page on a loopback server opened through the
// address field shows in a browser view that cannot reach the command channel, the application's
// schemes or its bridge; the commands reach only the views they made.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { usePrivateX } from './lib/xserver.mjs';

// The screen is read and clicked: this file's windows have a display of their own.
await usePrivateX();

// The page tries every road into the application that a page of the main window has, and reports.
const PROBE_PAGE = `<!doctype html><html><head><title>Probe</title></head><body style="background:#c03">
<h1>probe</h1><script>
(async () => {
  const out = {};
  out.bridge = typeof window.__KORVEL_IPC__;
  out.messageHandlers = typeof (window.webkit && window.webkit.messageHandlers);
  const attempt = async (name, url, init) => {
    try {
      const r = await fetch(url, init);
      out[name] = 'reached ' + r.status + ' ' + (await r.text()).slice(0, 80);
    } catch (e) {
      out[name] = 'refused';
    }
  };
  await attempt('ipc', 'korvel-ipc://localhost/get_system_paths_cmd', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
  await attempt('asset', 'korvel://localhost/index.html');
  await attempt('file', 'korvel-file://localhost/etc/hostname');
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
  document.title = 'Probe finished';
})();
</script></body></html>`;

// Pixels of the page's own colour (#cc0033) on the real screen: the browser view as a user sees it.
function pageColour() {
  const w = 480; // the screen at a quarter of its width (1920 / 4)
  const raw = execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1', '-vf', `scale=${w}:-1`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 << 20 });
  let n = 0, sx = 0, sy = 0;
  for (let i = 0; i + 2 < raw.length; i += 3)
    if (Math.abs(raw[i] - 204) < 12 && raw[i + 1] < 16 && Math.abs(raw[i + 2] - 51) < 12) {
      n++;
      sx += (i / 3) % w;
      sy += Math.floor(i / 3 / w);
    }
  return { n, x: n ? Math.round((sx / n) * 4) : 0, y: n ? Math.round((sy / n) * 4) : 0 };
}
const pageColourPixels = () => pageColour().n;

// A page that is one large mail link, which its script also tries to follow without the user.
const LINK_PAGE = `<!doctype html><html><head><title>Links</title></head><body style="margin:0;background:#c03">
<a id="mail" href="mailto:someone@example.org" style="display:block;width:100vw;height:100vh">mail</a>
<script>setTimeout(() => { location.href = 'mailto:script@example.org'; window.open('https://example.org/popup'); }, 50);</script>
</body></html>`;

function loopbackServer() {
  const reports = [];
  const server = createServer((req, res) => {
    if (req.url === '/files/report.pdf') {
      res.setHeader('Content-Type', 'application/octet-stream');
      res.setHeader('Content-Disposition', 'attachment; filename="../../evil.pdf"');
      res.end('%PDF-1.4 fake');
      return;
    }
    if (req.url === '/links') {
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(LINK_PAGE);
      return;
    }
    if (req.method === 'POST' && req.url === '/report') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        reports.push(JSON.parse(body));
        res.end('ok');
      });
      return;
    }
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(PROBE_PAGE);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, reports, port: server.address().port })));
}

test('a browser view shows a loopback page that cannot reach the command channel', async () => {
  const { server, reports, port } = await loopbackServer();
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    await k.recordEvents(['web-browser-navigated']);
    // An empty browser tab, then the address typed as a user would (the host without a scheme).
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('browser', { url: '', title: '' }, {}));
    await until('the empty browser', () => k.exec(() => document.body.textContent.includes('Enter an address to visit a page')));
    await k.exec((addr) => {
      const input = document.querySelector('.kor-web-browser__address');
      input.focus();
      input.value = addr;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    }, `127.0.0.1:${port}/probe`);

    await until('the probe report', () => reports.length > 0, 30000);
    assert.deepEqual(reports[0], { bridge: 'undefined', messageHandlers: 'undefined', ipc: 'refused', asset: 'refused', file: 'refused' });

    // The page's load and title reach the main window, and the tab takes the title.
    const url = `http://127.0.0.1:${port}/probe`;
    await until('the title event', async () =>
      (await k.recordedEvents()).some((e) => e.payload?.label?.startsWith('wb-') && e.payload.title === 'Probe finished' && e.payload.url === url));
    await until('the tab title', () => k.exec(() => document.body.textContent.includes('Probe finished')));
    // The view lies over the page area of the tab; it hides while the command bar is open (which also
    // offers the command that opens a browser tab) and shows again when it closes.
    const area = await k.exec(() => {
      const r = document.querySelector('.kor-web-browser__page').getBoundingClientRect();
      return r.width * r.height;
    });
    await until('the page on screen', () => pageColourPixels() > (area / 16) * 0.9);
    await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', code: 'KeyP', ctrlKey: true, bubbles: true, cancelable: true })));
    await until('the command bar', () => k.exec(() => document.querySelector('.kor-cmd-bar__panel') !== null));
    await until('the view hidden under the command bar', () => pageColourPixels() === 0);
    await k.exec(() => {
      const input = document.querySelector('.kor-cmd-bar__panel input');
      input.value = 'Web Browser';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await until('the browser command', () => k.exec(() => document.querySelector('.kor-cmd-bar__panel').textContent.includes('Open a Web Browser tab')));
    await k.exec(() => document.querySelector('.kor-cmd-bar__panel input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await until('the view back', () => pageColourPixels() > (area / 16) * 0.9);

    // The commands reach only the views they made: the application's own windows are not theirs.
    const refused = async (cmd, args) => {
      try {
        await k.invoke(cmd, args);
        return null;
      } catch (e) {
        return String(e.message ?? e);
      }
    };
    assert.match(await refused('navigate_web_browser_webview_cmd', { label: 'main', url }), /Web Browser webview 'main' not found/);
    assert.match(await refused('web_browser_reload_cmd', { label: 'main' }), /not found/);
    assert.match(await refused('create_web_browser_webview_cmd', { label: 'main', url, x: 0, y: 0, width: 10, height: 10 }), /begin with "wb-"/);
    assert.equal(await refused('destroy_web_browser_webview_cmd', { label: 'main' }), null);
    assert.deepEqual(await k.windowLabels(), ['main']);
    assert.match(await refused('create_web_browser_webview_cmd', { label: 'wb-x', url: 'ftp://h/', x: 0, y: 0, width: 10, height: 10 }), /Unsupported Web Browser URL: ftp:\/\/h\//);
    assert.match(await refused('create_web_browser_webview_cmd', { label: 'wb-x', url: null, x: 0, y: 0, width: 10, height: 10 }), /requires an http\(s\) URL/);
    // The main page still answers after all of it.
    assert.equal(await k.exec(() => 1 + 1), 2);

    // Closing the tab ends its view for good.
    const label = await k.exec(() => 'wb-' + document.querySelector('.kor-web-browser__page').dataset.webviewLabel.replace(/[^A-Za-z0-9/:_-]/g, '-'));
    await k.exec(() => {
      const core = window.__KORVEL_PLUGIN_HOST__.core();
      const tab = core.center.tabsArray.find((t) => ['browser', 'korvel.module.browser'].includes(t.moduleInstance?.type));
      core.closeTab(tab.id);
    });
    await until('the view gone', async () => (await refused('web_browser_reload_cmd', { label }))?.includes('not found'));
    await until('the page off the screen', () => pageColourPixels() === 0);
  } finally {
    await k.stop();
    server.close();
  }
});

test('downloads keep every earlier file and page requests need the user', async () => {
  const { server, port } = await loopbackServer();
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    await k.recordEvents(['web-browser-os-url', 'web-browser-new-window', 'web-browser-download']);
    const base = `http://127.0.0.1:${port}`;
    await k.exec((url) => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('browser', { url, title: '' }, {}), `${base}/links`);
    await until('the link page on screen', () => pageColourPixels() > 1000, 30000);
    const label = await k.exec(() => 'wb-' + document.querySelector('.kor-web-browser__page').dataset.webviewLabel.replace(/[^A-Za-z0-9/:_-]/g, '-'));
    // The page's own attempts (no user gesture) produce nothing.
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual((await k.recordedEvents()).filter((e) => e.event !== 'web-browser-download'), []);
    // A real click on the link hands the address to the system, once.
    const { x, y } = pageColour();
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    await until('the mail link event', async () => (await k.recordedEvents()).some((e) => e.event === 'web-browser-os-url'));
    const os = (await k.recordedEvents()).filter((e) => e.event === 'web-browser-os-url');
    assert.deepEqual(os.map((e) => e.payload.url), ['mailto:someone@example.org']);

    // Two downloads of one address: the second takes a new name; the server's name is not used.
    const downloads = (await k.invoke('get_system_paths_cmd')).downloads;
    for (let i = 0; i < 2; i++) {
      await k.invoke('navigate_web_browser_webview_cmd', { label, url: `${base}/files/report.pdf` });
      await until(`download ${i + 1}`, async () => (await k.recordedEvents()).filter((e) => e.event === 'web-browser-download').length === i + 1);
      await until(`download ${i + 1} on disk`, () => existsSync(join(downloads, i ? 'report (1).pdf' : 'report.pdf')));
    }
    await until('both files written', () => readdirSync(downloads).sort().join('|') === 'report (1).pdf|report.pdf');
    const announced = (await k.recordedEvents()).filter((e) => e.event === 'web-browser-download').map((e) => e.payload.name);
    assert.deepEqual(announced, ['report.pdf', 'report (1).pdf']);
  } finally {
    await k.stop();
    server.close();
  }
});
