// Plugins that throw or hang in their hooks, on the real application: each failure ends only the
// plugin's own piece. A command condition that throws leaves the built-in key on the same chord
// working (pressed through this file's X server); a preview that throws in create, update or destroy
// leaves the File module previewing the next file; a transaction that never settles holds the plugin
// database only until its plugin is deactivated.
//
// The plugins are registered in the page the way the plugin host registers a loaded plugin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => getComputedStyle(document.documentElement).getPropertyValue('--kor-window-menu-inset').trim() !== '', { timeout: 10000 });
}

/** A plain click on a listing row, as the page's own mouse events. */
const click = (k, name) =>
  k.exec((name) => {
    const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
    if (!row) return false;
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 }));
    return true;
  }, name);

const filePanel = (k) => k.exec(() => document.querySelector('[data-dock="right"] [data-file-panel]')?.textContent ?? null);

test('a plugin command whose condition throws leaves the built-in key on the same chord working', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    writeFileSync(join(home, 'a.txt'), 'a');
    await ready(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('a.txt'), 'the home listing');
    await k.exec(async () => {
      const host = window.__KORVEL_PLUGIN_HOST__;
      host.manager.register({
        id: 'e2e.badwhen', name: 'Bad condition', version: '1.0.0',
        providers: [{ type: 'command', id: 'e2e.badwhen.commands', name: 'Bad condition', commands: [{
          id: 'e2e.badwhen.newTab', label: 'Not a new tab', action: () => void (window.__e2eBadRan = true),
          when: () => { throw new Error('condition failed'); },
          shortcut: { defaults: ['CmdOrCtrl+T'], priority: 500 },
        }] }],
      });
      await host.manager.activate('e2e.badwhen');
    });
    assert.ok(await click(k, 'a.txt'));
    const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
    xdo('windowfocus', '--sync', ids[ids.length - 1]);
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
    const tabs = await k.exec(() => document.querySelectorAll('[data-center-root] [role="tab"]').length);
    xdo('key', 'ctrl+t');
    await k.waitFor((n) => document.querySelectorAll('[data-center-root] [role="tab"]').length === n + 1, { args: [tabs] });
    assert.equal(await k.exec(() => window.__e2eBadRan ?? false), false);
    // The command bar lists the commands without the broken one and still opens.
    xdo('key', 'ctrl+p');
    await k.waitFor(() => document.querySelectorAll('[data-command-bar] [data-command-id]').length > 0);
    assert.equal(await k.exec(() => !!document.querySelector('[data-command-bar] [data-command-id="e2e.badwhen.newTab"]')), false);
  } finally {
    await k.stop();
  }
});

test('previews that throw in create, update or destroy leave the File module previewing the next file', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    writeFileSync(join(home, 'one.failcreate'), 'x');
    writeFileSync(join(home, 'two.failupdate'), 'x');
    writeFileSync(join(home, 'three.faildestroy'), 'x');
    writeFileSync(join(home, 'notes.txt'), 'plain text after the failures\n');
    writeFileSync(join(home, 'later.txt'), 'still previewed after the plugin is gone\n');
    await ready(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('notes.txt'), 'the home listing');
    await k.exec(async () => {
      const preview = (fail) => ({
        type: 'preview', id: `e2e.bad.${fail}`, name: `Fails in ${fail}`, priority: 1000, extensions: [`fail${fail}`],
        surface: {
          create(target, props) {
            if (fail === 'create') throw new Error('create failed');
            const note = document.createElement('div');
            note.dataset.e2eBadPreview = fail;
            note.textContent = props.file?.name ?? '';
            target.appendChild(note);
            return {
              update(next) {
                if (fail === 'update') throw new Error('update failed');
                note.textContent = next.file?.name ?? '';
              },
              destroy() {
                if (fail === 'destroy') throw new Error('destroy failed');
                note.remove();
              },
            };
          },
        },
      });
      const host = window.__KORVEL_PLUGIN_HOST__;
      host.manager.register({ id: 'e2e.bad', name: 'Bad previews', version: '1.0.0', providers: ['create', 'update', 'destroy'].map(preview) });
      await host.manager.activate('e2e.bad');
    });
    const textShown = (text) =>
      k.waitFor((text) => document.querySelector('[data-dock="right"] [data-text-preview]')?.textContent.includes(text), { args: [text], timeout: 15000 }).catch(async (e) => {
        throw new Error(`${e.message}; the panel shows ${JSON.stringify(await filePanel(k))}`);
      });

    assert.ok(await click(k, 'one.failcreate'));
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-external-component-error]')?.textContent === 'create failed');
    assert.ok(await click(k, 'two.failupdate'));
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-e2e-bad-preview="update"]') || document.querySelector('[data-dock="right"] [data-external-component-error]'));
    assert.ok(await click(k, 'three.faildestroy'));
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-e2e-bad-preview="destroy"]') !== null);
    assert.ok(await click(k, 'notes.txt'));
    await textShown('plain text after the failures');

    await k.exec(async () => {
      const host = window.__KORVEL_PLUGIN_HOST__;
      await host.manager.deactivate('e2e.bad');
      host.manager.unregister('e2e.bad');
    });
    assert.ok(await click(k, 'later.txt'));
    await textShown('still previewed after the plugin is gone');
  } finally {
    await k.stop();
  }
});

test('a transaction that never settles holds the plugin database only until its plugin is deactivated', async () => {
  const k = await startKorvel();
  try {
    await ready(k);
    const outcome = await k.exec(async () => {
      const host = window.__KORVEL_PLUGIN_HOST__;
      const database = { version: 1, tables: [{ name: 'items', columns: [{ name: 'body', type: 'TEXT' }] }] };
      let hung;
      host.manager.register({
        id: 'e2e.hang', name: 'Hanging transaction', version: '1.0.0', database, providers: [],
        onActivate(api) {
          hung = api.database.transaction(() => new Promise(() => {}));
          hung.catch(() => {});
        },
      });
      await host.manager.activate('e2e.hang');
      // The transaction is open; another plugin's preparation waits behind it.
      await new Promise((r) => setTimeout(r, 300));
      let api;
      host.manager.register({ id: 'e2e.next', name: 'Next plugin', version: '1.0.0', database, providers: [], onActivate: (a) => void (api = a) });
      let activated = false;
      const next = host.manager.activate('e2e.next').then(() => (activated = true));
      await new Promise((r) => setTimeout(r, 500));
      const waitedBehind = !activated;
      await host.manager.deactivate('e2e.hang');
      const hungError = await hung.then(() => null, (e) => String(e.message ?? e));
      const settled = await Promise.race([next.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
      if (!settled) return { waitedBehind, hungError, settled };
      await api.database.insert('items', { body: 'after' });
      return { waitedBehind, hungError, settled, rows: await api.database.selectAll('items') };
    });
    assert.deepEqual(outcome, {
      waitedBehind: true,
      hungError: 'Plugin database transaction of "e2e.hang" was ended because its owner is gone',
      settled: true,
      rows: [{ body: 'after' }],
    });
  } finally {
    await k.stop();
  }
});
