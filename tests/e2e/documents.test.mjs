// Documents in the real window: a Markdown file handed over by a second `korvel` opens in its file
// tab in the block editor; typing with real keys (X, GTK, the web view) autosaves to disk; an outside
// edit of the clean file is taken over; an outside edit while there are unsaved edits shows the
// banner, whose Overwrite writes the editor's text. A text file in its file tab saves with Ctrl+S,
// and a save over an outside edit is refused with the banner instead of overwriting it. Closing the
// window while a document is in conflict shows the close summary: Resolve brings its tab to the front
// and keeps the window, Quit Without Saving closes it without writing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';
import { clickPoint, steadyCentre } from './lib/window.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;

function korvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  return ids[ids.length - 1];
}

async function shot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(300);
  writeFileSync(join(shots, `documents-${name}.png`), await k.screenshot());
}

let origin = null;
/**
 * A real click on the middle of the first element matching `selector`, once it has settled. It returns
 * once the page has seen the button's release: under load the web view can hand the page a pointer
 * event well after key presses sent later, so keys typed after a click that has not arrived yet would
 * land wherever the focus was before it.
 */
async function click(k, selector) {
  const c = await steadyCentre(k, selector, { maxHalfWidth: 40 });
  origin ??= await pageOrigin(k, korvelWindow());
  await clickPoint(k, origin, c, { required: selector });
}

// Clicks into an editable element and waits until it has the keyboard focus, so that keys typed next
// land in it: the focused element is the element or inside it, or an editable host around it (the
// code editor's content around its line); the page body around it does not count. A click that
// missed (the page still moved under the pointer, say a panel above it growing as its content
// arrives) is measured and made again.
async function clickToType(k, selector) {
  await traceInput(k);
  for (let attempt = 0; ; attempt++) {
    await click(k, selector);
    const focused = await k
      .waitFor((s) => { const el = document.querySelector(s); const a = document.activeElement; return !!el && !!a && (el === a || el.contains(a) || (a.isContentEditable && a.contains(el))); }, { args: [selector], timeout: 3000 })
      .then(() => true, () => false);
    if (focused) return;
    if (attempt === 2) throw new Error(`${selector} never took the keyboard focus`);
    origin = null;
  }
}

// What the page saw of the pointer, the focus and the keys from here on (in order), so that a typing
// step that came to nothing says where its clicks and keys went.
async function traceInput(k) {
  await k.exec(() => {
    const d = (n) => {
      if (!n || !n.tagName) return String(n?.nodeName ?? n);
      const id = n.getAttribute('data-block-id');
      const cls = typeof n.className === 'string' ? n.className.split(' ').filter(Boolean).slice(0, 2).join('.') : '';
      return `${n.tagName.toLowerCase()}${cls ? '.' + cls : ''}${id ? `[${id}]` : ''}${n.isConnected ? '' : '(gone)'}`;
    };
    const t0 = performance.now();
    const log = (window.__e2eInput = []);
    const add = (s) => log.length < 300 && log.push(`${Math.round(performance.now() - t0)} ${s}`);
    if (window.__e2eInputOff) window.__e2eInputOff();
    const on = {
      mousedown: (e) => add(`mousedown ${e.clientX},${e.clientY} ${d(e.target)}`),
      mouseup: (e) => add(`mouseup ${d(e.target)}`),
      focusin: (e) => add(`focusin ${d(e.target)}`),
      focusout: (e) => add(`focusout ${d(e.target)} -> ${d(e.relatedTarget)}`),
      keydown: (e) => add(`keydown ${e.key} ${d(e.target)}`),
      beforeinput: (e) => add(`beforeinput ${e.inputType} ${JSON.stringify(e.data)} ${d(e.target)}`),
      blur: (e) => e.target === window && add('window blur'),
      focus: (e) => e.target === window && add('window focus'),
    };
    for (const [n, f] of Object.entries(on)) window.addEventListener(n, f, true);
    const mo = new MutationObserver((ms) => {
      for (const m of ms)
        for (const r of m.removedNodes)
          if (r.nodeType === 1 && (r.matches('[data-md-inline-surface], [data-markdown-preview]') || r.querySelector('[data-md-inline-surface]'))) add(`removed ${d(r)}`);
    });
    mo.observe(document.body, { childList: true, subtree: true });
    window.__e2eInputOff = () => {
      for (const [n, f] of Object.entries(on)) window.removeEventListener(n, f, true);
      mo.disconnect();
    };
  });
}
const inputTrace = (k) =>
  k.exec(() => {
    const a = document.activeElement;
    const texts = [...document.querySelectorAll('[data-markdown-preview] [contenteditable="true"], [data-text-preview] .cm-content')].map((e) => JSON.stringify(e.textContent));
    return `page has focus: ${document.hasFocus()}; active: ${a?.tagName.toLowerCase()}${a?.getAttribute('data-block-id') ? `[${a.getAttribute('data-block-id')}]` : ''}; bodies: ${texts.join(' ')}; seen: ${(window.__e2eInput ?? []).join(' | ')}`;
  }).catch((e) => `(no trace: ${e.message})`);

async function handOver(k, path) {
  const second = spawn(process.env.KORVEL_BIN, [path], { env: k.env ?? process.env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  second.stderr.on('data', (d) => (stderr += d));
  const code = await new Promise((resolve) => {
    const t = setTimeout(() => (second.kill('SIGKILL'), resolve('timed out')), 15000);
    second.on('exit', (c) => (clearTimeout(t), resolve(c)));
  });
  assert.equal(code, 0, `the second korvel should hand over and exit: ${stderr}`);
}

async function until(what, fn, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const envOf = (root) => ({
  ...process.env,
  KORVEL_HOME: join(root, 'home', '.korvel'),
  HOME: join(root, 'home'),
  XDG_DATA_HOME: join(root, 'xdg-data'),
  XDG_CACHE_HOME: join(root, 'xdg-cache'),
  XDG_CONFIG_HOME: join(root, 'xdg-config'),
});

test('a handed-over Markdown file opens in its file tab, autosaves typing and shows the banner for an outside edit', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  k.env = envOf(k.root);
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'docs');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'note.md');
    writeFileSync(file, '# Title\r\n\r\nFirst paragraph\r\n');

    await handOver(k, file);
    // The file tab is active and shows the block editor with the file's text.
    await k.waitFor(
      (p) => [...document.querySelectorAll('[data-center-root] [role="tab"]')].some((t) => t.getAttribute('aria-selected') === 'true' && t.textContent.includes('note.md')) &&
        document.querySelector(`[data-page-tab-path="${p}"] [data-markdown-preview] .kor-vx-column`)?.textContent.includes('First paragraph'),
      { timeout: 20000, args: [file] },
    ).catch(async (e) => {
      throw new Error(`${e.message}; tabs: ${await k.exec(() => [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim()).join(' | '))}`);
    });
    await shot(k, 'markdown-open');

    // Typing with the keyboard at the end of the paragraph.
    const para = '[data-markdown-preview] .kor-vx-column [contenteditable="true"]:not([data-heading])';
    await k.waitFor((s) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes('First paragraph')), { args: [para] });
    const target = await k.exec((s) => {
      const all = [...document.querySelectorAll(s)];
      const i = all.findIndex((e) => e.textContent.includes('First paragraph'));
      all[i].setAttribute('data-e2e-target', '1');
      return i;
    }, para);
    assert.ok(target >= 0);
    await clickToType(k, '[data-e2e-target="1"]');
    xdo('key', 'End');
    xdo('type', '--delay', '25', ' typed here');
    // Autosaved 500 ms after the last key: the file holds the text with "\n" line ends.
    await until('the autosave', () => readFileSync(file, 'utf8').includes('First paragraph typed here'), 10000).catch(async (e) => {
      throw new Error(`${e.message}; ${await inputTrace(k)}`);
    });
    assert.equal(readFileSync(file, 'utf8'), '# Title\n\nFirst paragraph typed here\n');
    // No temporary file is left beside it.
    assert.deepEqual(readdirSync(dir).filter((n) => n.includes('korvel-autosave')), []);

    // An outside edit of the clean document is taken over silently.
    await sleep(300);
    writeFileSync(file, '# Title\n\nChanged outside\n');
    await k.waitFor(() => document.querySelector('[data-markdown-preview] .kor-vx-column')?.textContent.includes('Changed outside'), { timeout: 10000 });
    assert.equal(await k.exec(() => document.querySelector('[data-markdown-preview] [role="alert"]') === null), true);

    // Unsaved edits and an outside edit at once: the banner, and nothing is overwritten.
    await k.exec(() => document.querySelector('[data-e2e-target]')?.removeAttribute('data-e2e-target'));
    await k.exec((s) => [...document.querySelectorAll(s)].find((e) => e.textContent.includes('Changed outside'))?.setAttribute('data-e2e-target', '2'), para);
    await clickToType(k, '[data-e2e-target="2"]');
    xdo('key', 'End');
    xdo('type', '--delay', '10', ' mine');
    writeFileSync(file, '# Title\n\nTheirs\n');
    await k.waitFor(() => document.querySelector('[data-markdown-preview] [data-save-error="conflict"]')?.textContent.includes('The markdown file changed outside Korvel.'), { timeout: 10000 }).catch(async (e) => {
      throw new Error(`${e.message}; ${await inputTrace(k)}`);
    });
    assert.equal(readFileSync(file, 'utf8'), '# Title\n\nTheirs\n');
    await shot(k, 'markdown-conflict');
    await click(k, '[data-markdown-preview] [data-save-error="conflict"] button:nth-of-type(2)');
    await until('the overwrite', () => readFileSync(file, 'utf8').includes('Changed outside mine'), 10000);
    await k.waitFor(() => document.querySelector('[data-markdown-preview] [data-save-error]') === null, { timeout: 5000 });
  } finally {
    await k.stop();
  }
});

test('a text file in its file tab saves with Ctrl+S and refuses to overwrite an outside edit', { timeout: 120000 }, async () => {
  const k = await startKorvel();
  k.env = envOf(k.root);
  origin = null;
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'docs');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'plain.txt');
    writeFileSync(file, 'alpha\n');
    await handOver(k, file);
    await k.waitFor(() => document.querySelector('[data-text-preview] .cm-content')?.textContent.includes('alpha'), { timeout: 20000 });
    await clickToType(k, '[data-text-preview] .cm-content .cm-line');
    xdo('key', 'ctrl+End');
    xdo('type', '--delay', '20', 'beta');
    await k.waitFor(() => document.querySelector('[data-text-preview] .cm-content')?.textContent.includes('beta')).catch(async (e) => {
      throw new Error(`${e.message}; ${await inputTrace(k)}`);
    });
    xdo('key', 'ctrl+s');
    await until('the save', () => readFileSync(file, 'utf8') === 'alpha\nbeta', 10000);

    writeFileSync(file, 'outside\n');
    xdo('type', '--delay', '20', 'gamma');
    await k.waitFor(() => document.querySelector('[data-text-preview] .cm-content')?.textContent.includes('gamma'));
    xdo('key', 'ctrl+s');
    await k.waitFor(() => document.querySelector('[data-text-preview] [data-save-error="conflict"]')?.textContent.includes('The file changed outside Korvel.'), { timeout: 10000 });
    assert.equal(readFileSync(file, 'utf8'), 'outside\n');
    await shot(k, 'text-conflict');
  } finally {
    await k.stop();
  }
});

test('closing the window with a document in conflict shows the close summary; Resolve goes to it, Quit Without Saving closes without writing', { timeout: 150000 }, async () => {
  const k = await startKorvel();
  k.env = envOf(k.root);
  origin = null;
  const byText = async (text) => {
    const ok = await k.exec(
      (t) => {
        const b = [...document.querySelectorAll('[data-close-summary] button')].find((e) => e.textContent.trim() === t);
        b?.setAttribute('data-e2e-answer', t);
        return !!b;
      },
      text,
    );
    assert.ok(ok, `the close summary has no button "${text}"`);
    return `[data-e2e-answer="${text}"]`;
  };
  const activeTab = () => k.exec(() => [...document.querySelectorAll('[data-center-root] [role="tab"]')].find((t) => t.getAttribute('aria-selected') === 'true')?.textContent.trim() ?? '');
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'docs');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'note.md');
    const other = join(dir, 'other.txt');
    writeFileSync(file, 'First paragraph\n');
    writeFileSync(other, 'other text\n');
    await handOver(k, file);
    const para = '[data-markdown-preview] .kor-vx-column [contenteditable="true"]';
    await k.waitFor((s) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes('First paragraph')), { args: [para], timeout: 20000 });
    await clickToType(k, para);
    xdo('key', 'End');
    xdo('type', '--delay', '10', ' mine');
    // The page has the typed text before the file changes outside: keys still on their way would land
    // in the reloaded outside text, and nothing would be in conflict. Looked at often: the autosave
    // writes the typed text 500 ms after the last key.
    await k.waitFor((s) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes('First paragraph mine')), { args: [para], timeout: 20000, interval: 20 }).catch(async (e) => {
      throw new Error(`${e.message}; ${await inputTrace(k)}`);
    });
    writeFileSync(file, 'Theirs\n');
    await k.waitFor(() => document.querySelector('[data-markdown-preview] [data-save-error="conflict"]') !== null, { timeout: 10000 });
    // Another file's tab is in front, so that Resolve has somewhere to come back from.
    await handOver(k, other);
    await k.waitFor(() => document.querySelector('[data-text-preview] .cm-content')?.textContent.includes('other text'), { timeout: 20000 });
    assert.match(await activeTab(), /other\.txt/);

    const summary = () => document.querySelector('[data-close-summary]')?.textContent ?? null;
    xdo('key', 'ctrl+shift+w');
    const shown = await k.waitFor(summary, { timeout: 15000 });
    assert.match(shown, /Some documents could not be saved/);
    assert.match(shown, /Korvel is staying open so these edits are not lost\./);
    assert.match(shown, /note\.md/);
    assert.match(shown, /The markdown file changed outside Korvel\./);
    await shot(k, 'close-summary');
    await click(k, await byText('Resolve'));
    await k.waitFor(() => document.querySelector('[data-close-summary]') === null, { timeout: 5000 });
    await k.waitFor(() => [...document.querySelectorAll('[data-center-root] [role="tab"]')].find((t) => t.getAttribute('aria-selected') === 'true')?.textContent.includes('note.md'), { timeout: 5000 });
    assert.ok((await k.windowLabels()).includes('main'), 'the window stays open after Resolve');
    assert.equal(readFileSync(file, 'utf8'), 'Theirs\n');

    xdo('key', 'ctrl+shift+w');
    await k.waitFor(summary, { timeout: 15000 });
    await click(k, await byText('Quit Without Saving'));
    let ended = false;
    for (let i = 0; i < 100 && !ended; i++) {
      try {
        await k.windowLabels();
        await sleep(100);
      } catch {
        ended = true;
      }
    }
    assert.ok(ended, 'Quit Without Saving closed the window and the application ended');
    assert.equal(readFileSync(file, 'utf8'), 'Theirs\n');
  } finally {
    await k.stop();
  }
});
