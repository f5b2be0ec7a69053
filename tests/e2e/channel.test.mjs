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
