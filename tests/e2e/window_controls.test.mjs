// Controls of the window that a newcomer clicks first, through the real pointer (xdotool on this file's
// own X server): the search panel's close button closes the panel, and the chevron beside the tab
// bar's "+" opens the new-tab menu, whose row opens that module in a tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { waitForPane } from './lib/page.mjs';
import { openFolder } from './lib/window.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const key = (...keys) => xdo('key', '--clearmodifiers', ...keys);

function mainWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  const area = (id) => {
    const m = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', id));
    return m ? Number(m[1]) * Number(m[2]) : 0;
  };
  return ids.reduce((best, id) => (area(id) > area(best) ? id : best), ids[ids.length - 1]);
}

async function click(k, origin, selector) {
  const p = await k.waitFor(
    (selector) => {
      const el = document.querySelector(selector);
      const r = el?.getBoundingClientRect();
      return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
    },
    { args: [selector], timeout: 10000 },
  );
  await k.exec(() => {
    window.__e2eReleased = false;
    window.addEventListener('pointerup', () => (window.__e2eReleased = true), { capture: true, once: true });
  });
  xdo('mousemove', '--sync', String(origin.x + p.x), String(origin.y + p.y));
  await sleep(80);
  xdo('click', '1');
  await k.waitFor(() => window.__e2eReleased, { timeout: 10000 });
}

test('the search panel closes on its close button; the new-tab chevron opens its menu and a row opens a tab', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="explorer-pane"] [data-testid="file-list"]') !== null, { timeout: 30000 });
    await waitForPane(k, (s) => s.path === home, 'the home folder');
    const origin = await pageOrigin(k, mainWindow());

    await click(k, origin, '[data-testid="explorer-pane"] [data-testid="file-list"]');
    key('ctrl+f');
    await k.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Search query', { timeout: 10000 });
    xdo('type', '--delay', '10', 'report');
    // The panel fits its dock surface: an overflow puts a scroll bar over the header's buttons.
    const fit = await k.exec(() => {
      const surface = document.querySelector('.kor-search-panel').closest('.kor-module-surface');
      return { scroll: surface.scrollHeight, client: surface.clientHeight };
    });
    assert.ok(fit.scroll <= fit.client, JSON.stringify(fit));
    await click(k, origin, '.kor-search-panel button[aria-label="Close Search"]');
    await k.waitFor(() => document.querySelector('.kor-search-panel') === null, { timeout: 5000 }).catch(async (e) => {
      // What lies under the button's centre (a scroll bar of an overflowing panel took the click).
      const seen = await k.exec(() => {
        const b = document.querySelector('.kor-search-panel button[aria-label="Close Search"]');
        const r = b?.getBoundingClientRect();
        const at = r ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
        return { panels: document.querySelectorAll('.kor-search-panel').length, at: at?.className ?? null };
      });
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });

    const before = await k.exec(() => document.querySelectorAll('[role="tab"]').length);
    await click(k, origin, '.kor-center-tabbar__button--narrow[aria-label="New tab options in this group"]');
    const rows = await k.waitFor(() => {
      const menu = [...document.querySelectorAll('[role="menu"]')].find((m) => m.getBoundingClientRect().width > 0);
      const items = menu ? [...menu.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent.trim()) : [];
      return items.length > 0 ? items : null;
    }, { timeout: 5000 }).catch(async (e) => {
      const seen = await k.exec(() => ({ menus: [...document.querySelectorAll('[role="menu"]')].map((m) => m.outerHTML.slice(0, 200)), active: document.activeElement?.outerHTML.slice(0, 200) }));
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    assert.ok(rows.includes('Help'), JSON.stringify(rows));
    await k.exec(() => {
      const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((i) => i.textContent.trim() === 'Help');
      item.dataset.e2eRow = 'help';
    });
    await click(k, origin, '[data-e2e-row="help"]');
    await k.waitFor((n) => document.querySelectorAll('[role="tab"]').length > n, { args: [before], timeout: 10000 });
  } finally {
    await k.stop();
  }
});

test('the first Add Property on an empty folder shows its column at once', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  try {
    const folder = join(realpathSync(k.home), 'Empty');
    mkdirSync(folder);
    await openFolder(k, folder);
    const origin = await pageOrigin(k, mainWindow());
    const headers = () => k.exec(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].map((h) => h.textContent.trim()));
    await click(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    await k.waitFor(() => document.querySelector('[role="menu"] [data-id="add-property-tags"]') !== null, { timeout: 5000 });
    await click(k, origin, '[role="menu"] [data-id="add-property-tags"]');
    await k.waitFor(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="column-header"]')].some((h) => h.textContent.trim() === 'Tags'), { timeout: 10000 }).catch(async (e) => {
      throw new Error(`${e.message}; the header shows ${JSON.stringify(await headers())}; toasts: ${await k.exec(() => [...document.querySelectorAll('[role="status"], [role="alert"]')].map((t) => t.textContent.trim()).join(' | '))}`);
    });
    assert.equal(await k.invoke('is_workspace_cmd', { path: folder }), true);
  } finally {
    await k.stop();
  }
});
