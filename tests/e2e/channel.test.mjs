// The command channel and events on the real application.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKorvel } from './lib/driver.mjs';

let k;
before(async () => {
  k = await startKorvel();
});
after(async () => {
  await k?.stop();
});

test('the main window shows the interface from the embedded assets', async () => {
  assert.match(await k.url(), /^korvel:\/\/localhost\//);
  const title = await k.exec(() => document.title);
  assert.equal(title, 'Korvel');
});

test('a command answers JSON; an unknown name answers its not-found text', async () => {
  const type = await k.exec(async () => {
    const res = await window.__KORVEL_IPC__.invoke('get_app_version_cmd', '{}', {});
    return res.headers.get('Content-Type');
  });
  assert.equal(type, 'application/json');
  const version = await k.invoke('get_app_version_cmd');
  assert.match(version, /^\d+\.\d+\.\d+/);
  await assert.rejects(k.invoke('nope_cmd'), /^Error: Command nope_cmd not found$/);
  await assert.rejects(k.invoke('GET_APP_VERSION_CMD'), /Command GET_APP_VERSION_CMD not found/);
});

test('an event emitted from the page comes back through the native half', async () => {
  const got = await k.exec(async () => {
    const bridge = window.__KORVEL_IPC__;
    const seen = new Promise((resolve) => {
      const prev = bridge.dispatch;
      bridge.dispatch = (e, p) => {
        if (e === 'e2e-ping') resolve(p);
        else prev(e, p);
      };
    });
    await bridge.invoke('plugin:event|emit', JSON.stringify({ event: 'e2e-ping', payload: { n: 42, s: 'ü' } }), {
      'Content-Type': 'application/json',
    });
    return seen;
  });
  assert.deepEqual(got, { n: 42, s: 'ü' });
});

test('the settings page is served at /settings and unknown paths fall back to the index page', async () => {
  const r = await k.exec(async () => {
    const a = await (await fetch('korvel://localhost/settings')).text();
    const b = await (await fetch('korvel://localhost/settings.html')).text();
    const c = await (await fetch('korvel://localhost/no/such/page')).text();
    const i = await (await fetch('korvel://localhost/')).text();
    return { same: a === b, fallback: c === i, hasTitle: a.includes('<title>Korvel</title>') };
  });
  assert.deepEqual(r, { same: true, fallback: true, hasTitle: true });
});

test('local files reach the page by path, with byte ranges', async () => {
  const { writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const file = join(k.home, 'clip with space.txt');
  writeFileSync(file, '0123456789abcdef');
  const r = await k.exec(async (path) => {
    const url = window.__KORVEL_IPC__.files + path.split('/').map(encodeURIComponent).join('/');
    const whole = await fetch(url);
    const part = await fetch(url, { headers: { Range: 'bytes=10-' } });
    const missing = await fetch(url + '.nope');
    return {
      whole: await whole.text(),
      status: part.status,
      part: await part.text(),
      range: part.headers.get('Content-Range'),
      missing: missing.status,
    };
  }, file);
  assert.deepEqual(r, { whole: '0123456789abcdef', status: 206, part: 'abcdef', range: 'bytes 10-15/16', missing: 404 });
});

test('a large local file streams whole to the page', async () => {
  const { writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const file = join(k.home, 'big.bin');
  const data = Buffer.alloc(3 << 20);
  for (let i = 0; i < data.length; i++) data[i] = i % 251;
  writeFileSync(file, data);
  const r = await k.exec(async (path) => {
    const res = await fetch(window.__KORVEL_IPC__.files + path.split('/').map(encodeURIComponent).join('/'));
    const bytes = new Uint8Array(await res.arrayBuffer());
    let ok = true;
    for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i % 251) { ok = false; break; }
    return { status: res.status, length: bytes.length, ok };
  }, file);
  assert.deepEqual(r, { status: 200, length: 3 << 20, ok: true });
});

test('a raw payload reaches a command without JSON arguments', async () => {
  const v = await k.exec(async () => {
    const res = await window.__KORVEL_IPC__.invoke('get_app_version_cmd', new Uint8Array([1, 2, 3]), {
      'Content-Type': 'application/octet-stream',
      'X-Korvel-Path': '%2Ftmp%2Fa',
    });
    return res.json();
  });
  assert.match(v, /^\d+\.\d+\.\d+/);
});

test('large raw bodies are read without holding up later calls out of order', async () => {
  const r = await k.exec(async () => {
    const call = (body, type) =>
      window.__KORVEL_IPC__.invoke('get_app_version_cmd', body, { 'Content-Type': type }).then((x) => x.json());
    const big = new Uint8Array(24 << 20);
    const order = [];
    await Promise.all([
      call(big, 'application/octet-stream').then(() => order.push('big')),
      call('{}', 'application/json').then(() => order.push('small')),
    ]);
    return order;
  });
  // Synchronous commands answer in arrival order.
  assert.deepEqual(r, ['big', 'small']);
});

test('a large JSON body is parsed where its command runs: a small call sent after it is not held up', async () => {
  const r = await k.exec(async () => {
    const send = (cmd, body) => {
      const t0 = performance.now();
      return window.__KORVEL_IPC__.invoke(cmd, body, { 'Content-Type': 'application/json' }).then(async (res) => ({
        ms: performance.now() - t0,
        status: res.status,
        text: (await res.text()).slice(0, 80),
      }));
    };
    // JSON that is slow to parse and quick to send (a list of half a million numbers, 1 MiB) for an
    // asynchronous command, whose task parses it; then, 5 ms later, a settings read. A long string
    // would be quick to parse and slow to send, and the sending is the web engine's, not ours.
    const body = '{"url":"x","padding":[' + '1,'.repeat(1 << 19) + '1]}';
    const big = send('fetch_link_preview_cmd', body);
    await new Promise((res) => setTimeout(res, 5));
    const small = await send('get_config_path_cmd', '{}');
    return { small, big: await big };
  });
  console.log(`small call ${Math.round(r.small.ms)} ms, large ${Math.round(r.big.ms)} ms`);
  assert.equal(r.small.status, 200);
  assert.equal(r.big.status, 400);
  assert.match(r.big.text, /^Only http\(s\) URLs are supported/);
  // Held up by the parse, the small call would end about when the large one does.
  assert.ok(r.small.ms < r.big.ms / 2, `the small call (${r.small.ms} ms) waited for the large one (${r.big.ms} ms)`);
});

test('a JSON body past 64 MiB is refused before it is parsed; raw bodies are not bounded', async () => {
  const r = await k.exec(async () => {
    const call = async (body, type, cmd = 'get_app_version_cmd') => {
      const res = await window.__KORVEL_IPC__.invoke(cmd, body, { 'Content-Type': type });
      return { status: res.status, text: await res.text() };
    };
    const json = '{"pad":"' + 'x'.repeat((64 << 20) - 9) + '"}';  // one byte past 64 MiB
    const atLimit = '{"pad":"' + 'x'.repeat((64 << 20) - 10) + '"}';
    return {
      over: await call(json, 'application/json'),
      at: await call(atLimit, 'application/json'),
      raw: await call(new Uint8Array(80 << 20), 'application/octet-stream'),
      after: await call('{}', 'application/json'),
    };
  });
  assert.equal(r.over.status, 413);
  assert.equal(r.over.text, 'the request body is larger than 67108864 bytes, the most a command with JSON arguments takes');
  assert.equal(r.at.status, 200);
  assert.equal(r.raw.status, 200);
  assert.equal(r.after.status, 200);
  assert.match(JSON.parse(r.after.text), /^\d+\.\d+\.\d+/);
});

test('a close request reaches a page that listens for it, and the window stays', async () => {
  const r = await k.exec(async () => {
    const call = (cmd, args) =>
      window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' }).then((x) => x.json());
    const bridge = window.__KORVEL_IPC__;
    const heard = new Promise((resolve) => {
      const prev = bridge.dispatch;
      bridge.dispatch = (e, p) => (e === 'korvel://close-requested' ? resolve(p) : prev(e, p));
    });
    await call('plugin:event|listen', { event: 'korvel://close-requested' });
    await call('plugin:window|close', {});
    const payload = await heard;
    const windows = await call('plugin:window|get_all_windows', {});
    await call('plugin:event|unlisten', { event: 'korvel://close-requested' });
    return { payload, windows };
  });
  assert.deepEqual(r.payload, { label: 'main' });
  assert.ok(r.windows.includes('main'));
});

test('a framework operation outside the capability is refused', async () => {
  const text = await k.exec(async () => {
    const res = await window.__KORVEL_IPC__.invoke('plugin:window|set_size', '{}', { 'Content-Type': 'application/json' });
    return `${res.status} ${await res.text()}`;
  });
  assert.match(text, /^400 plugin:window\|set_size not allowed/);
});

test('a page that is not one of ours gets no command channel', async () => {
  await k.request('POST', '/url', { url: 'about:blank' });
  const r = await k.exec(async () => {
    try {
      const res = await fetch('korvel-ipc://localhost/get_app_version_cmd', { method: 'POST', body: '{}' });
      return `status ${res.status}`;
    } catch (e) {
      return 'refused';
    }
  });
  assert.notEqual(r, 'status 200');
  await k.request('POST', '/url', { url: 'korvel://localhost/' });
});

test('a call without the channel secret, or with a wrong one, is refused and runs nothing', async () => {
  const before = await k.windowLabels();
  const r = await k.exec(async () => {
    const plain = await fetch('korvel-ipc://localhost/create_new_window_cmd', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    const forged = await fetch('korvel-ipc://localhost/create_new_window_cmd', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Korvel-Channel': '00'.repeat(24) },
      body: '{}',
    });
    return { plain: plain.status, forged: forged.status, bridge: Object.keys(window.__KORVEL_IPC__).sort() };
  });
  // The bridge shows no channel secret: only its label, the event queue, the functions it offers and
  // the media players' loopback address.
  assert.deepEqual(r, { plain: 403, forged: 403, bridge: ['dispatch', 'files', 'invoke', 'label', 'media', 'queue'] });
  await new Promise((res) => setTimeout(res, 500));
  assert.deepEqual(await k.windowLabels(), before);
});

test('a getter on Object.prototype catches nothing of a command call', async () => {
  const r = await k.exec(async () => {
    // Every option `fetch` reads by name, and the headers' iterator: on an ordinary options object a
    // missing one is looked up here, with the options (headers, secret and all) as `this`.
    const names = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method', 'mode', 'priority',
      'redirect', 'referrer', 'referrerPolicy', 'signal', 'window', 'Content-Type', 'X-Korvel-Channel'];
    const seen = [];
    const look = (self) => {
      try {
        return JSON.stringify(self) ?? String(self);
      } catch {
        return Object.getOwnPropertyNames(self).join(',');
      }
    };
    const saved = Object.getOwnPropertyDescriptor(Object.prototype, Symbol.iterator);
    for (const name of names)
      Object.defineProperty(Object.prototype, name, { configurable: true, get() { seen.push(look(this)); return undefined; } });
    Object.defineProperty(Object.prototype, Symbol.iterator, { configurable: true, get() { seen.push(look(this)); return undefined; } });
    let status;
    try {
      const res = await window.__KORVEL_IPC__.invoke('get_app_version_cmd', '{}', { 'Content-Type': 'application/json' });
      status = res.status;
    } finally {
      for (const name of names) delete Object.prototype[name];
      delete Object.prototype[Symbol.iterator];
      if (saved) Object.defineProperty(Object.prototype, Symbol.iterator, saved);
    }
    return { status, caught: seen.filter((t) => /x-korvel-channel|[0-9a-f]{32}/i.test(t)) };
  });
  assert.deepEqual(r, { status: 200, caught: [] });
});

test('a sandboxed frame in the page runs no command and reads no local file; the page still does', async () => {
  const { existsSync, writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const png = join(k.home, 'dot.svg');
  writeFileSync(png, '<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="2" height="2" fill="red"/></svg>');
  const made = join(k.home, 'made-by-frame');
  const page = join(k.home, 'hostile.html');
  writeFileSync(page, '<!doctype html><script>parent.postMessage({ e2eFrame: { ran: true } }, "*")</script>');
  const before = await k.windowLabels();
  await k.recordEvents(['e2e-from-frame']);
  const r = await k.exec(async (png, made, pageUrl) => {
    const bare = 'korvel-file://localhost' + png;
    const proven = window.__KORVEL_IPC__.files + png;
    // The frame tries what a hostile preview would: commands through the scheme (simple requests,
    // which go out without a preflight), one of them with an effect on disk, the bridge of its
    // parent, and local files by path.
    const script = `
      const results = {};
      const post = (cmd, body) => fetch('korvel-ipc://localhost/' + encodeURIComponent(cmd),
        { method: 'POST', body }).then((r) => 'status ' + r.status, (e) => 'refused');
      const load = (src) => new Promise((res) => { const i = new Image(); i.onload = () => res('loaded');
        i.onerror = () => res('error'); i.src = src; });
      (async () => {
        results.emit = await post('plugin:event|emit', JSON.stringify({ event: 'e2e-from-frame', payload: 1 }));
        results.window = await post('create_new_window_cmd', '{}');
        results.mkdir = await post('create_directory_cmd', JSON.stringify({ path: ${JSON.stringify(made)} }));
        try { results.parentBridge = typeof parent.__KORVEL_IPC__; } catch (e) { results.parentBridge = 'blocked'; }
        results.ownBridge = typeof window.__KORVEL_IPC__;
        results.bareImage = await load(${JSON.stringify(bare)});
        results.bareFetch = await fetch(${JSON.stringify(bare)}).then((r) => 'status ' + r.status, () => 'refused');
        results.provenImage = await load(${JSON.stringify(proven)});
        parent.postMessage({ e2eFrame: results }, '*');
      })();`;
    const report = (frame) => {
      const got = new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), 3000);
        window.addEventListener('message', function on(ev) {
          if (!ev.data || !ev.data.e2eFrame || ev.source !== frame.contentWindow) return;
          window.removeEventListener('message', on);
          clearTimeout(timer);
          resolve(ev.data.e2eFrame);
        });
      });
      document.body.appendChild(frame);
      return got.finally(() => frame.remove());
    };
    const inline = document.createElement('iframe');
    inline.sandbox = 'allow-scripts';
    inline.srcdoc = '<script>' + script + '<\/script>';
    // A frame that would show an HTML file of a folder on its local-file URL: our windows show only
    // our own pages, so it never loads, and its script never runs.
    const file = document.createElement('iframe');
    file.sandbox = 'allow-scripts';
    file.src = pageUrl;
    const results = await report(inline);
    const fileFrame = await report(file);
    const img = await new Promise((res) => {
      const i = new Image();
      i.onload = () => res('loaded');
      i.onerror = () => res('error');
      i.src = proven;
    });
    const policy = document.querySelector('meta[http-equiv="content-security-policy" i]')?.getAttribute('content') ?? '';
    return { results, fileFrame, pageImage: img, policy };
  }, png, made, await k.fileUrl(page));
  if (r.results === null) {
    // The frame's script was stopped by the page's script policy before it could try anything.
    assert.match(r.policy, /script-src 'self'/);
  } else {
    assert.notEqual(r.results.emit, 'status 200');
    assert.notEqual(r.results.window, 'status 200');
    assert.notEqual(r.results.mkdir, 'status 200');
    assert.equal(r.results.parentBridge, 'blocked');
    assert.equal(r.results.ownBridge, 'undefined');
    assert.equal(r.results.bareImage, 'error');
    assert.notEqual(r.results.bareFetch, 'status 200');
    // A preview frame that our page hands a local-file URL (with the launch proof) shows it.
    assert.equal(r.results.provenImage, 'loaded');
  }
  assert.equal(r.fileFrame, null);
  assert.equal(r.pageImage, 'loaded');
  // Whichever way the frames were stopped, nothing they asked for ran natively: no event reached the
  // page, no window opened, no folder was made.
  await new Promise((res) => setTimeout(res, 500));
  assert.deepEqual(await k.recordedEvents(), []);
  assert.deepEqual(await k.windowLabels(), before);
  assert.equal(existsSync(made), false);
  // The page itself still runs commands.
  assert.match(await k.invoke('get_app_version_cmd'), /^\d+\.\d+\.\d+/);
});

test('local-file URLs need the launch proof and a well-formed path', async () => {
  const { writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const file = join(k.home, 'plain.txt');
  writeFileSync(file, 'hello');
  const r = await k.exec(async (path) => {
    const status = (url) => fetch(url).then((x) => x.status, () => 'refused');
    const files = window.__KORVEL_IPC__.files;
    return {
      proven: await status(files + path),
      bare: await status('korvel-file://localhost' + path),
      wrongProof: await status('korvel-file://localhost/' + '0'.repeat(48) + path),
      nul: await status(files + path + '%00.png'),
      badEscape: await status(files + path + '%zz'),
    };
  }, file);
  assert.deepEqual(r, { proven: 200, bare: 403, wrongProof: 403, nul: 400, badEscape: 400 });
});

test('error texts echo only a short prefix of their input; repeated keys are refused', async () => {
  const r = await k.exec(async () => {
    const call = async (cmd, body) => {
      const res = await window.__KORVEL_IPC__.invoke(cmd, body, { 'Content-Type': 'application/json' });
      return { status: res.status, text: await res.text() };
    };
    const longName = await call('x'.repeat(1 << 20), '{}');
    const unterminated = await call('get_state_file_path_cmd', '{"name":"' + 'a'.repeat(10 << 20));
    const repeated = await call('get_state_file_path_cmd', '{"name":"a","name":"b"}');
    const nul = await call('get_state_file_path_cmd', JSON.stringify({ name: 'session\u0000.json' }));
    return {
      longName: [longName.status, longName.text.length < 200, longName.text.startsWith('Command xxx')],
      unterminated: [unterminated.status, unterminated.text.length < 300],
      repeated: repeated.text,
      nul: nul.text,
    };
  });
  assert.deepEqual(r.longName, [400, true, true]);
  assert.deepEqual(r.unterminated, [400, true]);
  assert.equal(r.repeated, 'invalid args `name` for command `get_state_file_path_cmd`: duplicate field `name`');
  assert.equal(r.nul, 'Invalid state file name');
});

test('the page takes style sheets and frames from no other host; remote images and fetches still load', async () => {
  const { createServer } = await import('node:http');
  const asked = [];
  const server = createServer((req, res) => {
    asked.push(req.url);
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
    if (req.url === '/i.png') res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' }).end(png);
    else if (req.url === '/data') res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' }).end('ok');
    else if (req.url === '/s.css') res.writeHead(200, { 'Content-Type': 'text/css' }).end('body { outline: 9px solid red; }');
    else res.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>frame</p>');
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const r = await k.exec(async (base) => {
      const refused = [];
      const onViolation = (e) => refused.push(`${e.effectiveDirective} ${e.blockedURI}`);
      document.addEventListener('securitypolicyviolation', onViolation);
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = base + '/s.css';
      const style = document.createElement('style');
      style.textContent = `@import url("${base}/import.css"); .kor-e2e-inline { color: rgb(1, 2, 3); }`;
      const frame = document.createElement('iframe');
      frame.src = base + '/frame';
      const probe = document.createElement('span');
      probe.className = 'kor-e2e-inline';
      document.head.append(link, style);
      document.body.append(frame, probe);
      const image = await new Promise((res) => {
        const i = new Image();
        i.onload = () => res('loaded');
        i.onerror = () => res('error');
        i.src = base + '/i.png';
      });
      const fetched = await fetch(base + '/data').then((x) => x.text(), () => 'refused');
      await new Promise((res) => setTimeout(res, 1000));
      const inline = getComputedStyle(probe).color;
      const policy = document.querySelector('meta[http-equiv="content-security-policy" i]')?.getAttribute('content') ?? '';
      document.removeEventListener('securitypolicyviolation', onViolation);
      link.remove();
      style.remove();
      frame.remove();
      probe.remove();
      return { refused: refused.sort(), image, fetched, inline, policy };
    }, base);
    assert.match(r.policy, /style-src 'self' 'unsafe-inline'/);
    assert.match(r.policy, /frame-src 'self' korvel-file:/);
    assert.deepEqual(r.refused, [`frame-src ${base}`, `style-src-elem ${base}/import.css`, `style-src-elem ${base}/s.css`]);
    // Inline styles, remote images and fetches are untouched; the refused ones never reached the host.
    assert.equal(r.inline, 'rgb(1, 2, 3)');
    assert.equal(r.image, 'loaded');
    assert.equal(r.fetched, 'ok');
    assert.deepEqual(asked.sort(), ['/data', '/i.png']);
  } finally {
    server.close();
  }
});
