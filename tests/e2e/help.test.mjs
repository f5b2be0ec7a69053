// Help in the real window: F1 opens the help tab on the user guide, the sidebar moves between pages,
// F1 and the Help button come back to the page last read, and holding Alt (pressed through X)
// outlines the help spots, while a short tap does not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startKorvel } from './lib/driver.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();

function mainWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  const geo = ids.map((id) => {
    const [w, h] = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', id)).slice(1).map(Number);
    return { id, area: w * h };
  });
  return geo.reduce((a, b) => (b.area > a.area ? b : a)).id;
}

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]') !== null, { timeout: 15000 });
}

/** The help tab as shown: its guide, its page, the article's text and the breadcrumbs. */
const helpTab = (k) =>
  k.exec(() => {
    const root = [...document.querySelectorAll('[data-testid="help-module"]')].find((el) => el.getClientRects().length > 0);
    if (!root) return null;
    return {
      set: root.dataset.helpSet,
      slug: root.dataset.helpSlug,
      article: root.querySelector('[data-testid="help-article"]')?.textContent ?? '',
      crumbs: [...root.querySelectorAll('.kor-help__crumb')].map((c) => c.textContent.trim()),
    };
  });

async function waitForHelp(k, pred, what) {
  const deadline = Date.now() + 15000;
  let last = null;
  while (Date.now() < deadline) {
    last = await helpTab(k);
    if (last && pred(last)) return last;
    await sleep(100);
  }
  const page = await k.exec(() => ({ url: location.href, tabs: [...document.querySelectorAll('[data-center-root] [role="tab"]')].map((t) => t.textContent.trim()) }));
  throw new Error(`timed out waiting for ${what}: the help tab shows ${JSON.stringify(last)}; the window: ${JSON.stringify(page)}`);
}

const tabCount = (k) => k.exec(() => document.querySelectorAll('[data-center-root] [role="tab"]').length);
const rings = (k) => k.exec(() => [...document.querySelectorAll('[data-testid="help-overlay"] [data-help-ring]')].map((r) => r.getAttribute('data-help-ring')));

/** The page keyboard focus goes to the listing, as a user's click there does. */
const focusList = (k) =>
  k.waitFor(() => {
    const list = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-list"]')].find((l) => l.getClientRects().length > 0);
    if (!list) return false;
    list.focus();
    return document.activeElement === list;
  }, { timeout: 5000 });

test('F1, the sidebar, the Help button and holding Alt', async () => {
  const k = await startKorvel();
  try {
    await ready(k);
    const win = mainWindow();
    const startUrl = await k.url();
    xdo('windowfocus', '--sync', win);
    await focusList(k);

    // F1: the help tab on the user guide's home page.
    xdo('key', 'F1');
    const home = await waitForHelp(k, (h) => h.set === 'user' && h.slug === '' && h.article.length > 0 && !h.article.includes('Loading documentation'), 'the user guide home');
    assert.deepEqual(home.crumbs, ['Korvel Help', 'User Documentation']);
    assert.equal(await k.exec(() => document.querySelector('[data-center-root] [role="tab"][aria-selected="true"]')?.textContent.trim()), 'Help');

    // A link between pages in the article, clicked with the pointer, stays in the help tab.
    const origin = await pageOrigin(k, win);
    const link = await k.exec(() => {
      const a = [...document.querySelectorAll('[data-testid="help-article"] a[href]')].find((el) => !/^(#|[a-z]+:)/i.test(el.getAttribute('href')));
      if (!a) return null;
      // Scrolled within the article only (scrollIntoView would also shift the window's own panes).
      const article = document.querySelector('[data-testid="help-article"]');
      const box = article.getBoundingClientRect();
      let r = a.getClientRects()[0];
      if (r.top < box.top || r.bottom > box.bottom) {
        article.scrollTop += r.top - box.top - box.height / 2;
        r = a.getClientRects()[0];
      }
      return { x: Math.round(r.left + Math.min(r.width / 2, 8)), y: Math.round(r.top + r.height / 2), href: a.getAttribute('href') };
    });
    assert.ok(link, 'the user guide home links to another page');
    // The pointer is on the link (as the page sees it) before the button goes down.
    // (Each try moves by a pixel: a synced move to where the pointer already is would wait forever.)
    let nudge = 0;
    const onLink = async () => {
      nudge = nudge === 0 ? 1 : 0;
      xdo('mousemove', '--sync', String(origin.x + link.x + nudge), String(origin.y + link.y));
      return k.exec((href) => {
        const m = window.__e2eMouse;
        const a = m && document.elementFromPoint(m.x, m.y)?.closest('a');
        return { seen: m, onLink: a?.getAttribute('href') === href };
      }, link.href);
    };
    let at = await onLink();
    for (let i = 0; i < 20 && !at.onLink; i += 1) {
      await sleep(100);
      at = await onLink();
    }
    assert.ok(at.onLink, `the pointer is on the link (page sees ${JSON.stringify(at.seen)}, link at ${link.x},${link.y})`);
    xdo('click', '1');
    await waitForHelp(k, (h) => h.slug !== '' && !h.article.includes('Loading documentation'), `the page behind ${link.href}`);
    assert.equal(await k.url(), startUrl, 'the window stayed on the interface');

    // The sidebar: the first section's overview, then the first page inside it.
    const section = await k.exec(() => {
      const row = document.querySelector('[data-testid="help-sidebar"] .kor-help-sidebar__row--group:not(:disabled)');
      const slug = row.getAttribute('data-doc-slug');
      row.click();
      return { slug, title: row.textContent.trim() };
    });
    await waitForHelp(k, (h) => h.slug === section.slug && h.crumbs.at(-1) === section.title, 'the section overview');
    // The section's first page: its groups are opened, in order, until a page row shows (a section may
    // hold only child sections). Waiting for the row itself also serves a window that gives no frames.
    const pageRow = await k.waitFor(() => {
      const sidebar = document.querySelector('[data-testid="help-sidebar"]');
      const row = sidebar.querySelector('button.kor-help-sidebar__row:not(.kor-help-sidebar__row--group):not([data-doc-slug=""])');
      if (!row) {
        sidebar.querySelector('.kor-help-sidebar__disclosure[aria-expanded="false"]')?.click();
        return null;
      }
      const slug = row.getAttribute('data-doc-slug');
      row.click();
      return { slug, title: row.textContent.trim() };
    });
    const page = await waitForHelp(k, (h) => h.slug === pageRow.slug && !h.article.includes('Loading documentation'), 'the page');
    assert.deepEqual(page.crumbs.slice(0, 3), ['Korvel Help', 'User Documentation', section.title]);
    assert.equal(page.crumbs.at(-1), pageRow.title);

    // Back in the explorer tab, F1 returns to the one help tab at the page last read.
    await k.exec(() => document.querySelector('[data-center-root] [role="tab"]').click());
    await k.waitFor(() => document.querySelector('[data-center-root] [role="tab"][aria-selected="true"]')?.textContent.trim() !== 'Help');
    await focusList(k);
    xdo('key', 'F1');
    await waitForHelp(k, (h) => h.slug === pageRow.slug, 'F1 back on the page last read');
    assert.equal(await k.exec(() => [...document.querySelectorAll('[data-center-root] [role="tab"]')].filter((t) => t.textContent.trim() === 'Help').length), 1);

    // The Help button of the left dock does the same.
    await k.exec(() => document.querySelector('[data-center-root] [role="tab"]').click());
    await k.waitFor(() => document.querySelector('[data-center-root] [role="tab"][aria-selected="true"]')?.textContent.trim() !== 'Help');
    await k.exec(() => [...document.querySelectorAll('.kor-module-panel__footer-button')].find((b) => b.textContent.trim() === 'Help').click());
    await waitForHelp(k, (h) => h.slug === pageRow.slug, 'the Help button');

    // Help mode: a short tap of Alt shows nothing; holding it outlines the spots of the window.
    await k.exec(() => document.querySelector('[data-center-root] [role="tab"]').click());
    await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getClientRects().length > 0);
    const tabsBefore = await tabCount(k);
    // What the page receives from here on, for the message of a failure below.
    await k.exec(() => {
      const log = (window.__e2eHelpEvents = []);
      const note = (e) =>
        log.push({
          type: e.type,
          at: Math.round(e.timeStamp),
          ...(e.key ? { key: e.key } : { detail: e.detail, alt: e.altKey, on: e.target?.closest?.('button')?.getAttribute('aria-label') ?? e.target?.tagName }),
        });
      for (const type of ['pointerdown', 'pointerup', 'pointercancel', 'mousedown', 'mouseup', 'click', 'dblclick', 'keydown', 'keyup']) window.addEventListener(type, note, true);
      window.addEventListener('blur', note);
      window.addEventListener('focus', note);
    });
    xdo('keydown', 'alt');
    xdo('keyup', 'alt');
    await sleep(600);
    assert.deepEqual(await rings(k), [], 'a short Alt tap started help mode');

    let plus = { x: 0, y: 0 };
    xdo('keydown', 'alt');
    try {
      await k.waitFor(() => document.querySelectorAll('[data-testid="help-overlay"] [data-help-ring]').length > 0, { timeout: 5000 });
      const outlined = await rings(k);
      for (const id of ['navigator.sidebar', 'center-tab-group.tabs', 'center-tab-group.new-tab', 'pathbar.toolbar', 'explorer-controls.saved-views']) {
        assert.ok(outlined.includes(id), `${id} is outlined (outlined: ${outlined.join(', ')})`);
      }
      // Hovering the path bar shows its short explanation.
      const bar = await k.exec(() => {
        const r = document.querySelector('[data-help-id="pathbar.toolbar"]').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      });
      xdo('mousemove', '--sync', String(origin.x + bar.x), String(origin.y + bar.y));
      xdo('mousemove', '--sync', String(origin.x + bar.x + 2), String(origin.y + bar.y));
      await k.waitFor(() => document.querySelector('[data-testid="help-popover"]')?.getAttribute('aria-label') === 'Path bar', { timeout: 5000 });
      // Alt-click on the new-tab button explains it at length and does not press it.
      plus = await k.exec(() => {
        const r = document.querySelector('[data-help-id="center-tab-group.new-tab"]').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      });
      xdo('mousemove', '--sync', String(origin.x + plus.x), String(origin.y + plus.y));
      xdo('click', '1');
      await k.waitFor(
        () => {
          const p = document.querySelector('[data-testid="help-popover"]');
          return p?.getAttribute('aria-label') === 'New tab' && p.classList.contains('kor-help-overlay__panel--expanded');
        },
        { timeout: 5000 },
      );
      await sleep(300);
      assert.equal(await tabCount(k), tabsBefore, 'the Alt-click pressed the new-tab button');
    } finally {
      xdo('keyup', 'alt');
    }
    await k.waitFor(() => document.querySelector('[data-testid="help-overlay"]') === null, { timeout: 5000 });
    // Alt released, the same click reaches the button.
    xdo('click', '1');
    try {
      await k.waitFor((n) => document.querySelectorAll('[data-center-root] [role="tab"]').length === n + 1, { args: [tabsBefore], timeout: 5000 });
    } catch (e) {
      const seen = await k.exec((p) => ({
        tabs: [...document.querySelectorAll('[data-center-root] [role="tab"]')].map((t) => t.textContent.trim()),
        underPointer: document.elementFromPoint(p.x, p.y)?.closest('button')?.getAttribute('aria-label') ?? document.elementFromPoint(p.x, p.y)?.tagName,
        focused: document.hasFocus(),
        events: window.__e2eHelpEvents,
      }), plus);
      throw new Error(`${e.message}; ${tabsBefore} tabs before, the page: ${JSON.stringify(seen)}`);
    }
  } finally {
    await k.stop();
  }
});
