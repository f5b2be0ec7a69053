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
    const res = await fetch('korvel-ipc://localhost/get_app_version_cmd', { method: 'POST', body: '{}' });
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
    await fetch('korvel-ipc://localhost/' + encodeURIComponent('plugin:event|emit'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: 'e2e-ping', payload: { n: 42, s: 'ü' } }),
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
    const url = 'korvel-file://localhost' + path.split('/').map(encodeURIComponent).join('/');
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
    const res = await fetch('korvel-file://localhost' + path.split('/').map(encodeURIComponent).join('/'));
    const bytes = new Uint8Array(await res.arrayBuffer());
    let ok = true;
    for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i % 251) { ok = false; break; }
    return { status: res.status, length: bytes.length, ok };
  }, file);
  assert.deepEqual(r, { status: 200, length: 3 << 20, ok: true });
});

test('a raw payload reaches a command without JSON arguments', async () => {
  const v = await k.exec(async () => {
    const res = await fetch('korvel-ipc://localhost/get_app_version_cmd', {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Korvel-Path': '%2Ftmp%2Fa' },
      body: new Uint8Array([1, 2, 3]),
    });
    return res.json();
  });
  assert.match(v, /^\d+\.\d+\.\d+/);
});

test('large raw bodies are read without holding up later calls out of order', async () => {
  const r = await k.exec(async () => {
    const call = (body, type) =>
      fetch('korvel-ipc://localhost/get_app_version_cmd', { method: 'POST', headers: { 'Content-Type': type }, body })
        .then((x) => x.json());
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

test('a close request reaches a page that listens for it, and the window stays', async () => {
  const r = await k.exec(async () => {
    const call = (cmd, args) =>
      fetch('korvel-ipc://localhost/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      }).then((x) => x.json());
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
    const res = await fetch('korvel-ipc://localhost/' + encodeURIComponent('plugin:window|set_size'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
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
