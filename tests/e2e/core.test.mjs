// The interface core on the real app: the main window reaches its shell, a preference saved in the
// settings window reaches the main window, unreadable preferences are shown and left alone, and the
// time to ready is measured.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const shellState = () => document.querySelector('[data-shell-state]')?.getAttribute('data-shell-state') ?? null;

// The app may still be writing its caches while the test tree is removed; try the removal again then.
async function stop(k) {
  try {
    await k.stop();
  } catch {
    await new Promise((r) => setTimeout(r, 500));
    rmSync(k.root, { recursive: true, force: true });
  }
}

async function waitForReady(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; the page shows: ${await k.exec(() => document.body.innerText)}`);
  });
}

test('the main window reaches its shell, and the time to ready is measured', async () => {
  const k = await startKorvel();
  try {
    await waitForReady(k);
    const t = await k.exec(() => {
      const mark = (n) => performance.getEntriesByName(n)[0]?.startTime ?? null;
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        domContentLoaded: nav ? nav.domContentLoadedEventEnd : null,
        prepared: mark('korvel:startup-prepared'),
        ready: mark('korvel:ready'),
      };
    });
    const ms = (v) => (v === null || v === undefined ? 'n/a' : `${v.toFixed(0)} ms`);
    console.log(
      `time to ready: ${ms(t.ready)} after navigation start (document loaded ${ms(t.domContentLoaded)}, start-up updates and preferences done ${ms(t.prepared)})`,
    );
    assert.ok(t.ready !== null && t.prepared !== null && t.ready >= t.prepared);
    assert.ok(t.ready < 10000, `time to ready ${t.ready} ms`);

    // The page draws its own window controls on Linux and hides the web view's menu.
    const controls = await k.exec(() =>
      [...document.querySelectorAll('[aria-label="Window controls"] button')].map((b) => b.getAttribute('aria-label')),
    );
    assert.deepEqual(controls, ['Minimize window', 'Maximize/restore window', 'Close window']);
    const menuPrevented = await k.exec(() => {
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(ev);
      return ev.defaultPrevented;
    });
    assert.equal(menuPrevented, true);
    // A theme of the kit is applied from the preferences.
    assert.match(await k.exec(() => document.documentElement.getAttribute('data-theme') ?? ''), /^kor\./);
  } finally {
    await stop(k);
  }
});

test('a preference saved in the settings window is seen by the main window', async () => {
  const k = await startKorvel();
  try {
    await waitForReady(k);
    const main = await k.request('GET', '/window');
    const before = await k.exec(() => document.documentElement.getAttribute('data-theme'));
    await k.invoke('open_settings_window_cmd');
    let settings = null;
    for (let i = 0; i < 100 && !settings; i++) {
      const handles = await k.request('GET', '/window/handles');
      settings = handles.find((h) => h !== main) ?? null;
      if (!settings) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(settings, 'the settings window opened');
    await k.request('POST', '/window', { handle: settings });
    await k.waitFor(() => document.querySelector('[data-settings-ready="true"]') !== null, { timeout: 20000 });
    const target = before === 'kor.default-light' ? 'dark' : 'light';
    await k.exec(async (scheme) => {
      const call = async (cmd, args) => {
        const res = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
        const text = await res.text();
        if (!res.ok) throw new Error(text);
        return text ? JSON.parse(text) : null;
      };
      const cfg = await call('get_config_cmd', {});
      cfg.appearance.color_scheme = scheme;
      await call('set_config_cmd', { cfg });
    }, target);
    await k.request('POST', '/window', { handle: main });
    const want = target === 'light' ? 'kor.default-light' : 'kor.default-dark';
    await k.waitFor((want) => document.documentElement.getAttribute('data-theme') === want, { timeout: 10000, args: [want] });
  } finally {
    await stop(k);
  }
});

test('unreadable preferences are shown with Retry and the file is left as it is', async () => {
  const k = await startKorvel();
  try {
    await waitForReady(k);
    const file = join(k.home, '.korvel', 'config.toml');
    // The What's New gate's first save (the running version on a fresh profile) is over first.
    for (let i = 0; i < 200 && !(existsSync(file) && /last_dismissed_release_notes_version/.test(readFileSync(file, 'utf8'))); i++)
      await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 300));
    const broken = '# hand-edited\n[appearance\ncolor_scheme = "dark"\n';
    writeFileSync(file, broken);
    await k.invoke('plugin:event|emit', { event: 'korvel-preferences-changed', payload: null });
    await k.waitFor(() => document.querySelector('[data-storage-notice="config"]') !== null, { timeout: 10000 });
    const text = await k.exec(() => document.querySelector('[data-storage-notice="config"]').innerText);
    assert.match(text, /Failed to parse config\.toml/);
    assert.equal(await k.exec(shellState), 'ready');
    assert.equal(readFileSync(file, 'utf8'), broken);
    writeFileSync(file, '[appearance]\ncolor_scheme = "light"\n');
    await k.exec(() => [...document.querySelectorAll('[data-storage-notice="config"] button')].find((b) => b.textContent.trim() === 'Retry').click());
    await k.waitFor(() => document.querySelector('[data-storage-notice="config"]') === null, { timeout: 10000 });
    await k.waitFor(() => document.documentElement.getAttribute('data-theme') === 'kor.default-light', { timeout: 10000 });
  } finally {
    await stop(k);
  }
});
