// Search on the real app: the search panel opened by its shortcut searches a folder by name and by
// content, shows the native error of a bad pattern, streams the hits of a long search into the panel
// and the pane while it runs, cancels a long search (which stops the stream), and a saved search is
// still there after a restart, listed by the Navigator, which applies it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
}

// Ctrl+F through the page's own key handling opens the search panel (the home folder: no pane folder).
async function openPanel(k) {
  await k.exec(() =>
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true, cancelable: true })),
  );
  await k.waitFor(() => document.querySelector('input[aria-label="Search query"]') !== null, { timeout: 10000 });
}

function setField(k, selector, value) {
  return k.exec(
    (selector, value) => {
      const el = document.querySelector(selector);
      el.value = value;
      el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
      if (el.tagName === 'INPUT' && el.type === 'search')
        el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      return true;
    },
    selector,
    value,
  );
}


function results(k) {
  return k.exec(() => [...document.querySelectorAll('.kor-search-results__row')].map((r) => r.textContent.trim()));
}

function status(k) {
  return k.exec(() => document.querySelector('.kor-search-panel__status')?.textContent ?? '');
}

/** Chooses `value` in the kit's drop-down named `label`, as a click on it and on its row would. */
async function selectOption(k, label, value) {
  await k.exec((label) => document.querySelector(`.kor-search-panel [data-option="${label}"] .kor-select__trigger`).click(), label);
  await k.waitFor((value) => document.querySelector(`.kor-select__list [role="option"][data-value="${value}"]`) !== null, { args: [value] });
  await k.exec((value) => document.querySelector(`.kor-select__list [role="option"][data-value="${value}"]`).click(), value);
}

test('search by name and by content, a bad pattern shows its error, a long search cancels', async () => {
  const k = await startKorvel();
  const docs = join(k.home, 'docs');
  mkdirSync(join(docs, 'deep'), { recursive: true });
  writeFileSync(join(docs, 'Quarterly report.txt'), 'alpha\nthe needle line\n');
  writeFileSync(join(docs, 'deep', 'notes.md'), 'nothing here\n');
  writeFileSync(join(docs, 'deep', 'report-2.md'), 'x\n');
  try {
    await ready(k);
    await openPanel(k);
    // The pane's folder (or the home folder): walk it recursively.
    await k.exec(() => {
      const box = [...document.querySelectorAll('.kor-search-panel__options .kor-checkbox')].find((l) => l.textContent.trim() === 'Recursive')?.querySelector('[role="checkbox"]');
      if (box && box.getAttribute('aria-checked') !== 'true') box.click();
      return true;
    });
    await setField(k, 'input[aria-label="Search query"]', 'REPORT');
    await k.waitFor(() => document.querySelectorAll('.kor-search-results__row').length === 2, { timeout: 10000 }).catch(async (e) => {
      throw new Error(e.message + ' rows: ' + (await results(k)).join(' | ') + ' status: ' + (await status(k)));
    });
    assert.match(await status(k), /^2 matches$/);
    const names = await results(k);
    assert.ok(names.some((n) => n.startsWith('Quarterly report.txt')), names.join('|'));

    await selectOption(k, 'Target', 'content');
    await setField(k, 'input[aria-label="Search query"]', 'needle');
    await k.waitFor(() => document.querySelector('.kor-search-results__preview')?.textContent === '2: the needle line', { timeout: 10000 });
    assert.equal((await results(k)).length, 1);

    await selectOption(k, 'Target', 'filename');
    await selectOption(k, 'Mode', 'regex');
    await setField(k, 'input[aria-label="Search query"]', '(unclosed');
    await k.waitFor(() => /^Invalid regex pattern: /.test(document.querySelector('.kor-search-panel__status')?.textContent ?? ''), { timeout: 10000 });

    // A long content search over many files, cancelled from the panel: it answers at once, truncated.
    const big = join(k.home, 'big');
    for (let d = 0; d < 80; d++) {
      mkdirSync(join(big, `d${d}`), { recursive: true });
      for (let f = 0; f < 1000; f++) writeFileSync(join(big, `d${d}`, `f${f}.txt`), f === 500 ? 'a streamed needle\n' : 'hello world\n');
    }
    await selectOption(k, 'Mode', 'simple');
    await selectOption(k, 'Target', 'content');

    // The hits stream in: the panel's list and the pane's listing show them while the walk still runs,
    // and a cancel stops them (the count stays where the cancelled answer left it). The page watches its
    // own document and presses Cancel in the same turn that shows the first hits in both places (a
    // round trip through the driver, or waiting for frames a loaded machine spaces out, could let the
    // walk finish first).
    await k.exec(() => {
      window.__searchSeen = [];
      window.__cancelPressed = null;
      const check = () => {
        const paneRows = [...document.querySelectorAll('[data-testid="file-row"]')].filter((r) => (r.getAttribute('data-path') ?? '').includes('/big/')).length;
        const seen = {
          rows: document.querySelectorAll('.kor-search-results__row').length,
          paneRows,
          status: document.querySelector('.kor-search-panel__status')?.textContent ?? '',
        };
        window.__searchSeen.push(seen);
        if (window.__cancelPressed || !(seen.rows > 0 && seen.paneRows > 0 && seen.status === 'Searching…')) return;
        const cancel = [...document.querySelectorAll('.kor-search-panel__button')].find((b) => b.textContent.trim() === 'Cancel');
        if (!cancel) return;
        cancel.click();
        window.__cancelPressed = seen;
      };
      window.__searchObserver = new MutationObserver(check);
      window.__searchObserver.observe(document.body, { childList: true, subtree: true, characterData: true });
      return true;
    });
    await setField(k, 'input[aria-label="Search query"]', 'streamed needle');
    await k.waitFor(() => window.__cancelPressed !== null, { timeout: 20000 }).catch(async (e) => {
      const seen = await k.exec(() => window.__searchSeen.filter((s) => s.rows > 0 || s.paneRows > 0).slice(0, 5));
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    await k.waitFor(() => /\(cap 1000\)$/.test(document.querySelector('.kor-search-panel__status')?.textContent ?? ''), { timeout: 10000 });
    const afterCancel = (await results(k)).length;
    assert.ok(afterCancel > 0 && afterCancel < 80, `hits after the cancel: ${afterCancel}`);
    await new Promise((r) => setTimeout(r, 700));
    assert.equal((await results(k)).length, afterCancel);
    const timing = await k.exec(() => {
      window.__searchObserver.disconnect();
      const first = performance.getEntriesByName('korvel:search-first-result').pop();
      return first ? first.detail.ms : null;
    });
    assert.ok(typeof timing === 'number' && timing >= 0, `first-result mark: ${timing}`);
    // A search with no hit at all, cancelled as soon as it runs: it answers at once, truncated.
    await k.exec(() => {
      window.__cancelRun = null;
      const observer = new MutationObserver(() => {
        const status = document.querySelector('.kor-search-panel__status')?.textContent ?? '';
        if (!window.__cancelRun && status === 'Searching…') {
          const cancel = [...document.querySelectorAll('.kor-search-panel__button')].find((b) => b.textContent.trim() === 'Cancel');
          if (!cancel) return;
          cancel.click();
          window.__cancelRun = { pressed: performance.now() };
        } else if (window.__cancelRun && !window.__cancelRun.answered && /\(cap 1000\)$/.test(status)) {
          window.__cancelRun.answered = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      return true;
    });
    await setField(k, 'input[aria-label="Search query"]', 'not-in-any-file');
    const run = await k.waitFor(() => window.__cancelRun?.answered && window.__cancelRun, { timeout: 15000 });
    assert.ok(run.answered - run.pressed < 5000, `the cancel answered after ${run.answered - run.pressed} ms`);
    // The same through the commands: a cancelled run answers normally with truncated true.
    const answer = await k.exec(async () => {
      const call = async (cmd, args) => {
        const res = await window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' });
        return { ok: res.ok, text: await res.text() };
      };
      const generation = 987654321;
      const run = call('search_files_cmd', {
        query: { text: 'not-in-any-file', target: 'content', mode: 'simple', caseSensitive: false, scope: { kind: 'home' },
          includeHidden: false, includeSystem: false, respectGitignore: true, maxResults: 1000 },
        generation,
      });
      await new Promise((r) => setTimeout(r, 200));
      await call('search_cancel_cmd', { generation });
      const r = await run;
      return r.ok ? JSON.parse(r.text) : { error: r.text };
    });
    assert.equal(answer.truncated, true);
  } finally {
    await k.stop();
  }
});

test('a saved search is still there after a restart', async () => {
  let k = await startKorvel();
  const sessionFile = join(k.home, '.korvel', 'state', 'session.json');
  const savedNames = () => {
    if (!existsSync(sessionFile)) return [];
    const doc = JSON.parse(readFileSync(sessionFile, 'utf8'));
    return (doc.state?.savedSearches ?? []).map((s) => s.name);
  };
  try {
    await ready(k);
    await openPanel(k);
    await setField(k, 'input[aria-label="Search query"]', 'photos');
    await k.waitFor(() => document.querySelector('input[aria-label="Saved search name"]') !== null);
    await setField(k, 'input[aria-label="Saved search name"]', 'My photos');
    await k.exec(() => {
      [...document.querySelectorAll('.kor-search-panel__button')].find((b) => b.textContent.trim() === 'Save search').click();
      return true;
    });
    await k.waitFor(() => document.querySelector('input[aria-label="Saved search name"]')?.value === '', { timeout: 5000 });
  } finally {
    await k.stop({ keepRoot: true });
  }
  assert.deepEqual(savedNames(), ['My photos']);
  k = await startKorvel({ root: k.root });
  try {
    await ready(k);
    // The list was loaded at start: a second save writes both entries.
    await openPanel(k);
    await setField(k, 'input[aria-label="Search query"]', 'music');
    await k.waitFor(() => document.querySelector('input[aria-label="Saved search name"]') !== null);
    await setField(k, 'input[aria-label="Saved search name"]', 'Music');
    await k.exec(() => {
      [...document.querySelectorAll('.kor-search-panel__button')].find((b) => b.textContent.trim() === 'Save search').click();
      return true;
    });
    await k.waitFor(() => document.querySelector('input[aria-label="Saved search name"]')?.value === '', { timeout: 5000 });
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(savedNames(), ['My photos', 'Music']);
    // The Navigator lists both; the one matching the panel's query is marked, a click applies another.
    const rows = () =>
      k.exec(() =>
        [...document.querySelectorAll('[data-nav-section="savedSearches"] .kor-nav-row')].map((r) => ({
          label: r.getAttribute('aria-label'),
          active: r.getAttribute('aria-current') === 'location',
        })),
      );
    await k.waitFor(() => document.querySelectorAll('[data-nav-section="savedSearches"] .kor-nav-row').length === 2, { timeout: 10000 });
    assert.deepEqual(await rows(), [
      { label: 'My photos', active: false },
      { label: 'Music', active: true },
    ]);
    await k.exec(() => {
      [...document.querySelectorAll('[data-nav-section="savedSearches"] .kor-nav-row')].find((r) => r.getAttribute('aria-label') === 'My photos').click();
      return true;
    });
    await k.waitFor(() => document.querySelector('input[aria-label="Search query"]')?.value === 'photos', { timeout: 10000 });
    await k.waitFor(
      () => document.querySelector('[data-nav-section="savedSearches"] [aria-current="location"]')?.getAttribute('aria-label') === 'My photos',
      { timeout: 5000 },
    );
  } finally {
    await k.stop();
  }
});
