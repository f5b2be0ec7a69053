// Two main windows of one process: each keeps its own tabs. The further window's saves go to its own
// session entry and never replace the main window's Layout, which a restart brings back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { openFolder } from './lib/window.mjs';

const shownPath = (k) => k.exec(() => document.querySelector('[data-testid="explorer-pane"]')?.getAttribute('data-path') ?? null);

// The active Layout's stored centre, as text.
async function storedLayout(k) {
  const catalog = await k.invoke('list_work_environment_catalog_cmd');
  return (await k.invoke('get_layout_snapshot_cmd', { layoutId: catalog.activeLayoutId })) ?? '';
}

test("a further window's tabs never replace the main window's; a restart shows the main window's own", async () => {
  let k = await startKorvel();
  const root = k.root;
  let other;
  try {
    const home = realpathSync(k.home);
    const alpha = join(home, 'Alpha');
    const beta = join(home, 'Beta');
    mkdirSync(alpha);
    mkdirSync(beta);
    const mainHandle = await k.request('GET', '/window');
    await openFolder(k, alpha);
    await until('the main window saved its tab', async () => (await storedLayout(k)).includes(alpha));

    const label = await k.invoke('create_new_window_cmd');
    for (let i = 0; i < 100 && !other; i++) {
      other = (await k.request('GET', '/window/handles')).find((h) => h !== mainHandle);
      if (!other) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(other, 'the second window is visible to the driver');
    await k.request('POST', '/window', { handle: other });
    await k.waitFor(() => document.readyState === 'complete' && !!window.__KORVEL_IPC__, { timeout: 30000 });
    assert.equal(await k.exec(() => window.__KORVEL_IPC__.label), label);
    await openFolder(k, beta);
    // Its save lands somewhere: in its own entry, never in the Layout the main window shows.
    const entryOf = () => k.exec((key) => window.__KORVEL_PLUGIN_HOST__.core().state.get(key), `windowCenter:${label}`);
    await until('the further window saved its tabs', async () =>
      JSON.stringify(await entryOf()).includes(beta) || (await storedLayout(k)).includes(beta) ? true : null,
    );
    const stored = await storedLayout(k);
    assert.ok(stored.includes(alpha) && !stored.includes(beta), stored);
    const entry = await entryOf();
    assert.ok(JSON.stringify(entry).includes(beta) && entry.tabs.length >= 1, JSON.stringify(entry));
    await k.request('POST', '/window', { handle: mainHandle });
    assert.equal(await shownPath(k), alpha);

    await k.request('POST', '/window', { handle: other });
    await k.request('DELETE', '/window');
    other = undefined;
    await k.request('POST', '/window', { handle: mainHandle });
    await k.stop({ keepRoot: true });
    k = await startKorvel({ root });
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await until('the restored main window', async () => ((await shownPath(k)) === alpha ? true : null));
    // The closed window's entry is swept at the start: no window reopens it.
    await until('the closed window swept', async () => {
      const keys = await k.exec(async () => [...(await window.__KORVEL_PLUGIN_HOST__.core().state.entries()).keys()]);
      return keys.some((key) => key.startsWith('windowCenter:')) ? null : true;
    });
  } finally {
    await k.stop();
  }
});
