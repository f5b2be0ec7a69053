// Helpers of the tests that type into the block editor of a Markdown file's tab with real keys and
// pointer (xdotool) and read the file back from disk.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { until } from './page.mjs';
import { xdo } from './xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The newest Korvel window on the display. */
export function korvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  return ids[ids.length - 1];
}

/** Writes `content` to `file`, opens it in its file tab and waits for its editable blocks. */
export async function openDoc(k, file, content) {
  writeFileSync(file, content);
  await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('page-tab', { subjectPath: p }, {}), file);
  await k.waitFor(
    (p) => document.querySelector(`[data-page-tab-path="${p}"] [data-markdown-preview] .kor-vx-column [contenteditable="true"]`) !== null,
    { timeout: 30000, args: [file] },
  );
}

/**
 * A real click on an element of the file's editor until it holds the keyboard focus: the editable
 * body of block `which` (an index, or the first whose text starts with a text), or with `selector`
 * the first element matching it (a table cell, a title, the code editor).
 */
export async function clickIn(k, origin, file, which, { selector = null, x = 40 } = {}) {
  for (let attempt = 0; ; attempt++) {
    const c = await k.exec(
      (p, w, sel, dx) => {
        const root = document.querySelector(`[data-page-tab-path="${p}"] [data-markdown-preview] .kor-vx-column`);
        if (!root) return null;
        const all = [...root.querySelectorAll(sel ?? '[contenteditable="true"]')];
        const el = sel ? all[0] : typeof w === 'number' ? all[w] : all.find((e) => e.textContent.startsWith(w));
        if (!el) return null;
        document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
        el.setAttribute('data-e2e-target', '1');
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.left + Math.min(r.width - 4, dx)), y: Math.round(r.top + r.height / 2) };
      },
      file,
      which,
      selector,
      x,
    );
    assert.ok(c, `no ${selector ?? `block ${which}`}`);
    xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
    await sleep(80);
    xdo('click', '1');
    const focused = await k
      .waitFor(() => {
        const t = document.querySelector('[data-e2e-target]');
        return !!t && (document.activeElement === t || t.contains(document.activeElement));
      }, { timeout: 3000 })
      .then(() => true, () => false);
    if (focused) return;
    if (attempt === 2) throw new Error(`${selector ?? `block ${which}`} never took the keyboard focus`);
  }
}

/** A real click on the editable body of block `which` (an index, or the first whose text starts with a text). */
export const clickBody = (k, origin, file, which) => clickIn(k, origin, file, which);

/** The file's text once it is `want` (the autosave has written it), else what it holds after 15 s. */
export async function savedText(file, want, timeout = 15000) {
  let seen = '';
  await until(`the file to hold ${JSON.stringify(want)}`, () => (seen = readFileSync(file, 'utf8')) === want, timeout).catch(() => {});
  return seen;
}
