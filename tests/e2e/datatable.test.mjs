// The kit's data table in the real window: a virtual body of 50,000 rows draws only what is in view,
// headers sort, a text cell commits and cancels, and URL cells open http, https and mailto addresses
// through the system opener (a URL handler of the test's own, registered as the desktop's default,
// writes what it was given to a file). A screenshot goes to $KORVEL_E2E_SHOTS for people to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { focusKorvelWindow, usePrivateX } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');

// A cell's editor closes when it loses the focus, as it does when a window of a test alongside comes up
// on a shared display and takes the keyboard: this file has a display of its own, and its window holds
// the focus (a bare server would hand it to whatever the pointer is over).
await usePrivateX();

let k;
let root;
let opened;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  opened = join(root, 'opened.txt');
  const catcher = join(root, 'catch-url');
  writeFileSync(catcher, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(catcher, 0o755);
  mkdirSync(join(root, 'xdg-data', 'applications'), { recursive: true });
  mkdirSync(join(root, 'xdg-config'), { recursive: true });
  writeFileSync(
    join(root, 'xdg-data', 'applications', 'korvel-e2e-url.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL catcher\nExec=${catcher} %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n`,
  );
  writeFileSync(
    join(root, 'xdg-config', 'mimeapps.list'),
    '[Default Applications]\n' + ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=korvel-e2e-url.desktop\n`).join(''),
  );
  k = await startKorvel({ root });
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null && !!window.__korvelE2E, { timeout: 20000 });
  focusKorvelWindow();
  await k.exec(() => window.__korvelE2E.openDataTable(50000));
  await k.waitFor(() => document.querySelectorAll('.e2e-data-table .kor-data-table__body .kor-data-table__row').length > 0, { timeout: 15000 });
});
after(async () => {
  await k?.stop();
  rmSync(root, { recursive: true, force: true });
});

const view = () =>
  k.exec(() => {
    const rows = [...document.querySelectorAll('.e2e-data-table .kor-data-table__body .kor-data-table__row')];
    return { count: rows.length, names: rows.map((r) => r.querySelectorAll('[role="cell"]')[1].textContent.trim()) };
  });

test('the virtual body draws only the rows in view plus the overscan', async () => {
  const top = await view();
  assert.ok(top.count > 10 && top.count <= 26, `${top.count} rows drawn`);
  assert.equal(top.names[0], 'Item 00000');
  const height = await k.exec(() => document.querySelector('.e2e-data-table .kor-data-table__body').style.height);
  assert.equal(height, `${50000 * 34}px`);
  await k.exec(() => {
    const s = document.querySelector('.e2e-data-table .kor-data-table__scroll');
    s.scrollTop = 34 * 25000;
    s.dispatchEvent(new Event('scroll'));
  });
  await k.waitFor(() => [...document.querySelectorAll('.e2e-data-table .kor-data-table__body .kor-data-table__row')].some((r) => r.textContent.includes('Item 25000')));
  const middle = await view();
  assert.ok(middle.count <= 26, `${middle.count} rows drawn`);
  await k.exec(() => {
    const s = document.querySelector('.e2e-data-table .kor-data-table__scroll');
    s.scrollTop = 0;
    s.dispatchEvent(new Event('scroll'));
  });
  await k.waitFor(() => document.querySelector('.e2e-data-table .kor-data-table__body .kor-data-table__row')?.textContent.includes('Item 00000'));
});

test('a header click cycles ascending, descending and the data order', async () => {
  const click = () => k.exec(() => document.querySelector('.e2e-data-table .kor-data-table__th--sortable').click());
  await click();
  await click();
  await k.waitFor(() => document.querySelector('.e2e-data-table .kor-data-table__body .kor-data-table__row')?.textContent.includes('Item 49999'));
  assert.equal(await k.exec(() => document.querySelector('.e2e-data-table .kor-data-table__th--sortable').getAttribute('aria-sort')), 'descending');
  await click();
  await k.waitFor(() => document.querySelector('.e2e-data-table .kor-data-table__body .kor-data-table__row')?.textContent.includes('Item 00000'));
});

test('a text cell cancels with Escape and commits with Enter', async () => {
  const edit = (text, key) =>
    k.exec(
      async (text, key) => {
        const cellOf = () => document.querySelector('.e2e-data-table [data-row-id="r0"]');
        // What happens to the row's editor and to the focus meanwhile, for the failure's text.
        const seen = [];
        const observer = new MutationObserver((records) => {
          for (const r of records) {
            for (const n of r.addedNodes) if (n.nodeName === 'INPUT') seen.push('input added');
            for (const n of r.removedNodes) if (n.nodeName === 'INPUT') seen.push('input removed');
          }
        });
        observer.observe(document.body, { childList: true, subtree: true });
        const onFocus = (e) => seen.push(`focus ${e.target?.tagName?.toLowerCase()}.${String(e.target?.className ?? '').split(' ')[0]}`);
        document.addEventListener('focusin', onFocus, true);
        const onWindow = (e) => seen.push(`window ${e.type}`);
        window.addEventListener('blur', onWindow);
        window.addEventListener('focus', onWindow);
        seen.push(`page focused: ${document.hasFocus()}`);
        const display = cellOf()?.querySelector('.kor-cell-display');
        if (!display) throw new Error(`no cell display in row r0: ${cellOf()?.innerHTML.slice(0, 300)}`);
        display.click();
        // The editor replaces the cell's display once the click is handled: wait for it (a busy
        // window may take more than a frame or two).
        let input = null;
        for (const end = performance.now() + 10000; !input && performance.now() < end; ) {
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          input = cellOf()?.querySelector('input') ?? null;
        }
        observer.disconnect();
        document.removeEventListener('focusin', onFocus, true);
        window.removeEventListener('blur', onWindow);
        window.removeEventListener('focus', onWindow);
        if (!input) throw new Error(`the cell editor did not open: ${JSON.stringify(seen.slice(0, 20))}`);
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      },
      text,
      key,
    );
  await edit('Typed away', 'Escape');
  assert.deepEqual(await k.exec(() => window.__korvelE2ETable.changes), []);
  assert.equal((await view()).names[0], 'Item 00000');
  assert.ok(await k.exec(() => !!document.querySelector('.e2e-data-table')), 'Escape in the cell leaves the dialog open');
  await edit('Renamed', 'Enter');
  await k.waitFor(() => document.querySelector('.e2e-data-table [data-row-id="r0"]').textContent.includes('Renamed'));
  assert.deepEqual(await k.exec(() => window.__korvelE2ETable.changes), [{ id: 'r0', column: 'name', value: 'Renamed' }]);
});

test('URL cells open http, https and mailto addresses through the system opener and nothing else', async () => {
  const link = (id) => `.e2e-data-table [data-row-id="${id}"] .kor-cell-url__link`;
  assert.equal(await k.exec((s) => document.querySelector(s).disabled, link('r1')), true); // javascript:
  await k.exec((s) => document.querySelector(s).click(), link('r1'));
  await k.exec((s) => document.querySelector(s).click(), link('r0'));
  await k.exec((s) => document.querySelector(s).click(), link('r2'));
  const deadline = Date.now() + 10000;
  let lines = [];
  while (Date.now() < deadline) {
    lines = existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n').sort() : [];
    if (lines.length >= 2) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(lines, ['https://example.org/', 'mailto:someone@example.org']);
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, 'data-table.png'), await k.screenshot());
});
