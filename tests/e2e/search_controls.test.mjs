// The search panel's controls in the real window, through the user's own pointer and keys (xdotool on
// this file's own X server): Ctrl+F puts the keys into its field, its drop-downs and check boxes are the
// kit's and work by click, and in the light and the dark scheme their colours are the kit's tokens of
// that scheme (no dark native drop-down or black field in the light theme, unchecked boxes visible).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { waitForPane } from './lib/page.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const key = (...keys) => xdo('key', '--clearmodifiers', ...keys);

/** The largest visible window of the app (a tooltip is a small window of the same class). */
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
  // The page has had the press and the release (a key pressed next can otherwise overtake them: keys
  // may be the window's accelerators, while the pointer events still queue for the page).
  await k.waitFor(() => window.__e2eReleased, { timeout: 10000 });
}

/** Waits for the panel's status text; on a time-out says what the panel showed. */
async function waitForStatus(k, text) {
  await k.waitFor((t) => document.querySelector('.kor-search-panel__status')?.textContent?.trim() === t, { args: [text], timeout: 10000 }).catch(async (e) => {
    const seen = await k.exec(() => ({
      status: document.querySelector('.kor-search-panel__status')?.textContent ?? null,
      field: document.querySelector('input[aria-label="Search query"]')?.value ?? null,
      focus: document.activeElement?.outerHTML.slice(0, 120) ?? null,
      rows: [...document.querySelectorAll('.kor-search-results__row')].map((r) => r.getAttribute('data-path')),
    }));
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
}

/**
 * The computed colours of the panel's controls next to the kit's tokens resolved in the same place
 * (a probe inside the panel), and what is left of native form controls.
 */
function panelColours(k) {
  return k.exec(() => {
    const panel = document.querySelector('.kor-search-panel');
    const probe = document.createElement('span');
    panel.appendChild(probe);
    const token = (name, prop = 'color') => {
      probe.style.cssText = '';
      probe.style[prop] = `var(${name})`;
      return getComputedStyle(probe)[prop];
    };
    const css = (el, prop) => (el ? getComputedStyle(el)[prop] : null);
    const field = panel.querySelector('input[aria-label="Search query"]');
    const trigger = panel.querySelector('[data-option="Target"] .kor-select__trigger');
    const box = [...panel.querySelectorAll('.kor-checkbox')].find((c) => c.textContent.trim() === 'Case sensitive');
    const indicator = box?.querySelector('[role="checkbox"]');
    const label = box?.querySelector('.kor-checkbox__label');
    const add = [...panel.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add filter');
    const r = {
      theme: document.documentElement.dataset.theme ?? null,
      panelBg: css(panel, 'backgroundColor'),
      field: { color: css(field, 'color'), border: css(field?.closest('.kor-text-input'), 'borderTopColor') },
      trigger: { color: css(trigger, 'color'), background: css(trigger, 'backgroundColor') },
      box: { border: css(indicator, 'borderTopColor'), checked: indicator?.getAttribute('aria-checked'), label: css(label, 'color') },
      add: { color: css(add, 'color'), kit: add?.classList.contains('kor-button') ?? false },
      want: {
        text: token('--color-txt-primary'),
        fieldBorder: token('--color-border-muted', 'borderTopColor'),
        selectText: token('--select-text'),
        selectBg: token('--color-surface-overlay-base', 'backgroundColor'),
        boxBorder: token('--color-border-default', 'borderTopColor'),
        surface: token('--surface-base', 'backgroundColor'),
      },
      native: panel.querySelectorAll('select, input[type="checkbox"], input[type="date"], input[type="number"]').length,
    };
    probe.remove();
    return r;
  });
}

/** Relative luminance of a computed `rgb(...)` / `rgba(...)` colour. */
function luminance(css) {
  const [r, g, b] = /rgba?\(([^)]+)\)/.exec(css)[1].split(',').map((v) => Number(v.trim()) / 255);
  const lin = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

test('the search panel: keys after Ctrl+F, the kit drop-downs and boxes by click, colours of the scheme', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    mkdirSync(join(home, 'docs'), { recursive: true });
    writeFileSync(join(home, 'docs', 'Quarterly report.txt'), 'the needle line\n');
    writeFileSync(join(home, 'report-top.txt'), 'x\n');
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="explorer-pane"] [data-testid="file-list"]') !== null, { timeout: 30000 });
    await waitForPane(k, (s) => s.path === home, 'the home folder');
    const win = mainWindow();
    const origin = await pageOrigin(k, win);

    // Ctrl+F from the file list: the field has the keys.
    await click(k, origin, '[data-testid="explorer-pane"] [data-testid="file-list"]');
    key('ctrl+f');
    await k.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Search query', { timeout: 10000 });
    xdo('type', '--delay', '10', 'report');
    key('Return');
    await waitForStatus(k, '1 match');

    // Recursive (a kit check box): a click turns it on, the sub-folder's match joins.
    const recursive = '.kor-search-panel__options .kor-checkbox:has(.kor-checkbox__label) [role="checkbox"]';
    assert.equal(await k.exec(() => [...document.querySelectorAll('.kor-search-panel__options .kor-checkbox')][0]?.textContent.trim()), 'Recursive');
    await click(k, origin, recursive);
    await k.waitFor((sel) => document.querySelector(sel)?.getAttribute('aria-checked') === 'true', { args: [recursive], timeout: 5000 });
    await waitForStatus(k, '2 matches');

    // Target (a kit drop-down): its list opens on a click, a click on "File content" chooses it.
    await click(k, origin, '.kor-search-panel [data-option="Target"] .kor-select__trigger');
    await click(k, origin, '.kor-select__list [role="option"][data-value="content"]');
    await k.waitFor(() => document.querySelector('.kor-search-panel [data-option="Target"] .kor-select__trigger')?.textContent.trim() === 'File content', { timeout: 5000 });
    await click(k, origin, '.kor-search-panel input[aria-label="Search query"]');
    key('ctrl+a');
    xdo('type', '--delay', '10', 'needle');
    key('Return');
    await k.waitFor(() => document.querySelector('.kor-search-results__preview')?.textContent === '1: the needle line', { timeout: 10000 });

    // Away from the controls, so no hover colours count.
    await click(k, origin, '[data-testid="explorer-pane"] [data-testid="path-bar"]');
    key('Escape');
    for (const scheme of ['light', 'dark']) {
      const cfg = await k.invoke('get_config_cmd');
      cfg.appearance.color_scheme = scheme;
      await k.invoke('set_config_cmd', { cfg });
      await k.waitFor((t) => document.documentElement.dataset.theme === t, { args: [`kor.default-${scheme}`], timeout: 15000 });
      await k.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      // The controls ease into the scheme's colours: read them once those transitions have ended.
      await k.exec(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
      const c = await panelColours(k);
      const at = `${scheme}: ${JSON.stringify(c)}`;
      assert.equal(c.native, 0, `no native form control is left: ${at}`);
      assert.equal(c.field.color, c.want.text, at);
      assert.equal(c.field.border, c.want.fieldBorder, at);
      assert.equal(c.trigger.color, c.want.selectText, at);
      assert.equal(c.trigger.background, c.want.selectBg, at);
      assert.equal(c.box.checked, 'false', at);
      assert.equal(c.box.border, c.want.boxBorder, at);
      assert.equal(c.box.label, c.want.text, at);
      assert.ok(c.add.kit, at);
      assert.equal(c.add.color, c.want.text, at);
      assert.equal(c.panelBg, c.want.surface, at);
      // The scheme's own look: dark text on a light panel in the light scheme, the other way round in
      // the dark one, and an unchecked box that stands out from the panel.
      const textLum = luminance(c.field.color);
      const panelLum = luminance(c.panelBg);
      if (scheme === 'light') assert.ok(textLum < 0.2 && panelLum > 0.6, at);
      else assert.ok(textLum > 0.5 && panelLum < 0.1, at);
      assert.ok(contrast(c.field.color, c.panelBg) > 7, at);
      assert.ok(contrast(c.box.border, c.panelBg) > 1.2, at);
    }
  } finally {
    await k.stop();
  }
});
