// The Details view on the real app: columns resized and reordered by dragging their headers, a sort
// by a column header, all of it kept across a restart on the same home tree; a range selected with
// Shift and a rename started by the slow second click on a name; user folders with their icons; a
// split pane on the same folder that follows a column resize; a metadata column filled for the rows on
// screen and sorted; screenshots of the table.
//
// WebKitWebDriver has no input actions, so the tests dispatch the page's own pointer, mouse and key
// events. Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, realpathSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { usePrivateX } from './lib/xserver.mjs';

// The rename field must keep the keyboard focus, which windows of tests alongside would take.
await usePrivateX();

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600); // the web view's snapshot trails the last paint
  const file = join(shots, `details-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

async function waitForReady(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
}

/** The shown table: its folder, header columns with widths, row names and the selected ones. */
const table = (k) =>
  k.exec(() => {
    const pane = document.querySelector('[data-testid="explorer-pane"]');
    const view = pane?.querySelector('[data-testid="details-view"]');
    const rows = [...(view?.querySelectorAll('[data-testid="file-row"]') ?? [])].sort(
      (a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top,
    );
    return {
      path: pane?.getAttribute('data-path') ?? null,
      columns: [...(view?.querySelectorAll('[data-testid="column-header"]') ?? [])].map((h) => ({
        id: h.getAttribute('data-column'),
        width: Math.round(h.getBoundingClientRect().width),
        sort: h.getAttribute('aria-sort'),
      })),
      names: rows.map((r) => r.getAttribute('data-path').split('/').pop()),
      selected: rows.filter((r) => r.getAttribute('aria-selected') === 'true').map((r) => r.getAttribute('data-path').split('/').pop()),
    };
  });

async function waitForTable(k, pred, what, timeout = 10000) {
  const until = Date.now() + timeout;
  let s;
  while (Date.now() < until) {
    s = await table(k);
    if (pred(s)) return s;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
}

/** A pointer drag from the centre (or the right edge) of a header cell by `dx` pixels. */
const dragHeader = (k, column, dx, { edge = false } = {}) =>
  k.exec(
    async (column, dx, edge) => {
      const cell = document.querySelector(`[data-testid="column-header"][data-column="${column}"]`);
      if (!cell) return false;
      const target = edge ? cell.querySelector('[data-testid="column-resize"]') : cell;
      const r = target.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const frame = () => new Promise((res) => requestAnimationFrame(() => res()));
      const init = (cx) => ({ bubbles: true, cancelable: true, clientX: cx, clientY: y, button: 0, buttons: 1, pointerId: 1, isPrimary: true });
      target.dispatchEvent(new PointerEvent('pointerdown', init(x)));
      for (let i = 1; i <= 6; i++) {
        window.dispatchEvent(new PointerEvent('pointermove', init(x + (dx * i) / 6)));
        await frame();
      }
      window.dispatchEvent(new PointerEvent('pointerup', { ...init(x + dx), buttons: 0 }));
      target.dispatchEvent(new MouseEvent('click', { ...init(x + dx), buttons: 0 }));
      return true;
    },
    column,
    dx,
    edge,
  );

/** A click on a row's name cell (or elsewhere on the row), with modifiers. */
const clickRow = (k, name, { shift = false, ctrl = false, cell = 'name' } = {}) =>
  k.exec(
    (name, shift, ctrl, cell) => {
      const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/' + name));
      const target = row?.querySelector(`[data-column="${cell}"]`);
      if (!target) return false;
      const r = target.getBoundingClientRect();
      const init = { bubbles: true, cancelable: true, clientX: r.left + 30, clientY: r.top + r.height / 2, button: 0, detail: 1, shiftKey: shift, ctrlKey: ctrl };
      target.dispatchEvent(new MouseEvent('mousedown', init));
      target.dispatchEvent(new MouseEvent('mouseup', init));
      target.dispatchEvent(new MouseEvent('click', init));
      return true;
    },
    name,
    shift,
    ctrl,
    cell,
  );

const ctrlClickHeader = (k, column) =>
  k.exec((column) => {
    const cell = document.querySelector(`[data-testid="column-header"][data-column="${column}"]`);
    if (!cell) return false;
    cell.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    return true;
  }, column);

const openFolder = (k, path) =>
  k.exec((path) => {
    const pane = window.__korvelE2E?.activePane?.();
    if (pane) return pane.navigation.navigateTo(path);
    return false;
  }, path);

function makeFolder(root) {
  const dir = join(root, 'Reports');
  mkdirSync(dir, { recursive: true });
  mkdirSync(join(dir, 'archive'));
  const files = [
    ['alpha.txt', 10],
    ['bravo.pdf', 3 * 1024 * 1024],
    ['charlie.png', 1536],
    ['delta.md', 200],
    ['echo.json', 50 * 1024],
  ];
  const t = Date.now() / 1000;
  files.forEach(([name, size], i) => {
    const p = join(dir, name);
    writeFileSync(p, Buffer.alloc(size, 97));
    utimesSync(p, t - i * 86400, t - i * 86400);
  });
  return dir;
}

test('columns: resize, reorder and sort by a header, kept across a restart', async () => {
  let k = await startKorvel();
  const root = k.root;
  try {
    const home = realpathSync(k.home);
    makeFolder(home);
    await waitForReady(k);
    let s = await waitForTable(k, (s) => s.names.includes('Reports'), 'the home listing');
    assert.deepEqual(s.columns.map((c) => c.id), ['name', 'type', 'modified', 'size']);

    assert.ok(await k.exec(() => {
      const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/Reports'));
      row?.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
      return !!row;
    }));
    s = await waitForTable(k, (s) => s.path?.endsWith('/Reports') && s.names.length === 6, 'Reports');
    assert.deepEqual(s.names, ['archive', 'alpha.txt', 'bravo.pdf', 'charlie.png', 'delta.md', 'echo.json']);
    await screenshot(k, 'folder');

    // Resize the name column by its right edge; reorder by dragging the Size header to the front.
    const nameWidth = s.columns[0].width;
    assert.ok(await dragHeader(k, 'name', 90, { edge: true }));
    s = await waitForTable(k, (s) => s.columns[0].width === nameWidth + 90, `the name column ${nameWidth} + 90 px wide`);
    const sizeLeftToName = -(s.columns[0].width + s.columns[1].width + s.columns[2].width + 10);
    assert.ok(await dragHeader(k, 'size', sizeLeftToName));
    s = await waitForTable(k, (s) => s.columns[0].id === 'size', 'Size first');
    assert.deepEqual(s.columns.map((c) => c.id), ['size', 'name', 'type', 'modified']);
    // Neither drag opened the column menu.
    assert.equal(await k.exec(() => document.querySelector('[role="menu"]') !== null), false);

    // Ctrl-click on Size sorts by size (folders first), again reverses it.
    assert.ok(await ctrlClickHeader(k, 'size'));
    s = await waitForTable(k, (s) => s.columns[0].sort === 'ascending', 'sorted by size');
    assert.deepEqual(s.names, ['archive', 'alpha.txt', 'delta.md', 'charlie.png', 'echo.json', 'bravo.pdf']);
    assert.ok(await ctrlClickHeader(k, 'size'));
    s = await waitForTable(k, (s) => s.columns[0].sort === 'descending', 'sorted by size, descending');
    assert.deepEqual(s.names, ['archive', 'bravo.pdf', 'echo.json', 'charlie.png', 'delta.md', 'alpha.txt']);
    await screenshot(k, 'sorted');
    await sleep(800); // the width debounce

    await k.stop({ keepRoot: true });
    k = await startKorvel({ root });
    await waitForReady(k);
    s = await waitForTable(k, (s) => s.path?.endsWith('/Reports') && s.columns[0]?.id === 'size' && s.names.length === 6, 'the restored layout', 15000);
    assert.deepEqual(s.columns.map((c) => c.id), ['size', 'name', 'type', 'modified']);
    assert.equal(s.columns[1].width, nameWidth + 90);
    assert.equal(s.columns[0].sort, 'descending');
    assert.deepEqual(s.names, ['archive', 'bravo.pdf', 'echo.json', 'charlie.png', 'delta.md', 'alpha.txt']);
  } finally {
    await k.stop();
  }
});

test('selection: a Shift range, then the slow second click renames in place', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const dir = makeFolder(home);
    await waitForReady(k);
    await waitForTable(k, (s) => s.names.includes('Reports'), 'the home listing');
    await k.exec(() => {
      const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/Reports'));
      row?.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    });
    await waitForTable(k, (s) => s.path?.endsWith('/Reports') && s.names.length === 6, 'Reports');

    assert.ok(await clickRow(k, 'alpha.txt', { cell: 'modified' }));
    assert.ok(await clickRow(k, 'delta.md', { shift: true, cell: 'size' }));
    let s = await waitForTable(k, (s) => s.selected.length === 4, 'the range');
    assert.deepEqual(s.selected, ['alpha.txt', 'bravo.pdf', 'charlie.png', 'delta.md']);
    await screenshot(k, 'range');

    // One selected file; a second click on its name 600 ms later opens the rename field.
    assert.ok(await clickRow(k, 'charlie.png', { cell: 'type' }));
    s = await waitForTable(k, (s) => s.selected.join() === 'charlie.png', 'charlie alone');
    // Both clicks come from the page, so the time between them (a slow second click is 500 to 1000 ms after
    // the first) is not stretched by the driver's round trips; a late timer only adds to the 600 ms.
    assert.ok(await k.exec(async () => {
      const cell = () => [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/charlie.png'))?.querySelector('[data-column="name"]');
      const click = () => {
        const target = cell();
        if (!target) return false;
        const r = target.getBoundingClientRect();
        const init = { bubbles: true, cancelable: true, clientX: r.left + 30, clientY: r.top + r.height / 2, button: 0, detail: 1 };
        for (const type of ['mousedown', 'mouseup', 'click']) target.dispatchEvent(new MouseEvent(type, init));
        return true;
      };
      if (!click()) return false;
      await new Promise((r) => setTimeout(r, 600));
      return click();
    }));
    await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'rename-input', { timeout: 3000 });
    const selection = await k.exec(() => {
      const input = document.activeElement;
      return [input.value, input.selectionStart, input.selectionEnd];
    });
    assert.deepEqual(selection, ['charlie.png', 0, 7]);
    await screenshot(k, 'rename');
    await k.exec(() => {
      const input = document.activeElement;
      input.value = 'chart.png';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    });
    s = await waitForTable(k, (s) => s.names.includes('chart.png'), 'the renamed file');
    assert.ok(existsSync(join(dir, 'chart.png')) && !existsSync(join(dir, 'charlie.png')));
    assert.deepEqual(s.selected, ['chart.png']);

    // A forbidden character is refused with the reason and nothing changes on disk.
    assert.ok(await clickRow(k, 'chart.png'));
    await sleep(700);
    assert.ok(await clickRow(k, 'chart.png'));
    await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'rename-input', { timeout: 3000 });
    await k.exec(() => {
      const input = document.activeElement;
      input.value = 'a:b.png';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    });
    await k.waitFor(() => document.querySelector('[data-testid="rename-error"]')?.textContent.includes('Invalid characters in filename') ?? false, { timeout: 3000 });
    assert.ok(existsSync(join(dir, 'chart.png')));

    // A quick second click (a double click's pace) does not rename.
    assert.ok(await clickRow(k, 'chart.png'));
    await sleep(200);
    assert.ok(await clickRow(k, 'chart.png'));
    await sleep(300);
    assert.equal(await k.exec(() => document.querySelector('[data-testid="rename-input"]') !== null), false);

    // F2 on the listing renames the focused entry in place, and the window's Rename prompt stays shut.
    assert.ok(await clickRow(k, 'alpha.txt', { cell: 'size' }));
    await waitForTable(k, (s) => s.selected.join() === 'alpha.txt', 'alpha alone');
    await k.exec(() => document.querySelector('[data-testid="file-list"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', bubbles: true, cancelable: true })));
    await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'rename-input' && document.activeElement.value === 'alpha.txt', { timeout: 3000 });
    await sleep(300);
    assert.equal(await k.exec(() => document.querySelector('.kor-modal-layer') !== null), false, 'no Rename prompt');
    await k.exec(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
  } finally {
    await k.stop();
  }
});

/** A key press as the page's shortcut handling hears it. */
const pressKeys = (k, key, mods = {}) =>
  k.exec(
    (key, mods) => {
      const target = document.activeElement ?? document.body;
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }));
    },
    key,
    mods,
  );

/** The header widths of the Details view in each centre group. */
const groupWidths = (k) =>
  k.exec(() =>
    [...document.querySelectorAll('[data-center-group]')].map((g) =>
      Object.fromEntries([...g.querySelectorAll('[data-testid="column-header"]')].map((h) => [h.getAttribute('data-column'), Math.round(h.getBoundingClientRect().width)])),
    ),
  );

test('home: user folders show their icons; a split pane on the same folder follows a column resize', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    for (const d of ['Documents', 'Downloads', 'Projects']) mkdirSync(join(home, d), { recursive: true });
    await waitForReady(k);
    await waitForTable(k, (s) => s.names.includes('Documents') && s.names.includes('Projects'), 'the home listing');
    const icons = await k.waitFor(
      () => {
        const icon = (name) =>
          [...document.querySelectorAll('[data-testid="file-row"]')]
            .find((r) => r.getAttribute('data-path').endsWith('/' + name))
            ?.querySelector('[data-column="name"] [data-icon]')
            ?.getAttribute('data-icon');
        const out = { Documents: icon('Documents'), Downloads: icon('Downloads'), Projects: icon('Projects') };
        return out.Documents === 'ostrelan-mono:file-outline' ? out : null;
      },
      { timeout: 10000 },
    );
    assert.deepEqual(icons, { Documents: 'ostrelan-mono:file-outline', Downloads: 'ostrelan-mono:downloads', Projects: 'vscode-icons:default-folder' });
    await screenshot(k, 'home');

    // A second tab on the home folder, moved into a group of its own on the right.
    await pressKeys(k, 't', { ctrlKey: true });
    await k.waitFor(() => document.querySelectorAll('[data-center-root] [role="tab"]').length === 2, { timeout: 5000 });
    await pressKeys(k, 'ArrowRight', { ctrlKey: true, altKey: true, shiftKey: true });
    await k.waitFor(() => document.querySelectorAll('[data-center-group]').length === 2, { timeout: 5000 });
    await k.waitFor(() => document.querySelectorAll('[data-center-group] [data-testid="details-view"]').length === 2, { timeout: 10000 });
    let widths = await groupWidths(k);
    assert.equal(widths[0].name, widths[1].name);
    const before = widths[0].name;

    // Resize the name column in the left group: the right group's pane takes the layout at once.
    assert.ok(
      await k.exec(async () => {
        const handle = document.querySelector('[data-center-group] [data-testid="column-header"][data-column="name"] [data-testid="column-resize"]');
        if (!handle) return false;
        const r = handle.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        const init = (cx) => ({ bubbles: true, cancelable: true, clientX: cx, clientY: y, button: 0, buttons: 1, pointerId: 1, isPrimary: true });
        handle.dispatchEvent(new PointerEvent('pointerdown', init(x)));
        window.dispatchEvent(new PointerEvent('pointermove', init(x + 60)));
        window.dispatchEvent(new PointerEvent('pointerup', { ...init(x + 60), buttons: 0 }));
        return true;
      }),
    );
    const until = Date.now() + 5000;
    while (Date.now() < until) {
      widths = await groupWidths(k);
      if (widths[0].name === before + 60 && widths[1].name === before + 60) break;
      await sleep(100);
    }
    assert.deepEqual([widths[0].name, widths[1].name], [before + 60, before + 60]);
    await screenshot(k, 'split-sync');
  } finally {
    await k.stop();
  }
});

test('metadata columns: a provider that leads the folder shows its field; the rows on screen are extracted first, a sort by it extracts the rest', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const dir = join(home, 'words');
    mkdirSync(dir);
    // 60 text files whose names differ in length; far more than one screen of rows.
    for (let i = 0; i < 60; i++) writeFileSync(join(dir, `w${String(i).padStart(2, '0')}${'x'.repeat((i * 7) % 13)}.txt`), 'text');
    await waitForReady(k);
    await waitForTable(k, (s) => s.names.includes('words'), 'the home listing');
    // A plugin of the page's own with one metadata field: the length of the file name.
    await k.exec(async () => {
      window.__e2eExtracted = [];
      const host = window.__KORVEL_PLUGIN_HOST__;
      host.manager.register({
        id: 'e2e.words',
        name: 'Word lengths',
        version: '1.0.0',
        providers: [
          {
            type: 'metadata',
            id: 'e2e.words.meta',
            name: 'Word lengths',
            extensions: ['txt'],
            schema: { fields: [{ key: 'e2e.words:length', label: 'Name length', type: 'number' }] },
            extract: (file) => {
              window.__e2eExtracted.push(file.name);
              return { 'e2e.words:length': file.name.length };
            },
          },
        ],
      });
      await host.manager.activate('e2e.words');
    });
    await k.exec(() => {
      const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/words'));
      row?.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    });
    const column = 'meta:e2e.words.meta:e2e.words:length';
    const cells = () =>
      k.exec((column) => {
        const rows = [...document.querySelectorAll('[data-testid="file-row"]')].sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
        const view = document.querySelector('[data-testid="details-view"]');
        const bottom = view.getBoundingClientRect().bottom;
        return {
          header: !!document.querySelector(`[data-testid="column-header"][data-column="${column}"]`),
          rows: rows
            .filter((r) => r.getBoundingClientRect().top < bottom)
            .map((r) => [r.getAttribute('data-path').split('/').pop(), r.querySelector(`[data-column="${column}"]`)?.textContent.trim() ?? null]),
          extracted: window.__e2eExtracted.length,
        };
      }, column);
    const until = Date.now() + 10000;
    let c;
    while (Date.now() < until) {
      c = await cells();
      if (c.header && c.rows.length > 5 && c.rows.every(([name, text]) => text === String(name.length))) break;
      await sleep(150);
    }
    assert.ok(c.header, 'the metadata column is shown by itself');
    assert.ok(c.rows.every(([name, text]) => text === String(name.length)), JSON.stringify(c.rows));
    await sleep(500);
    c = await cells();
    assert.ok(c.extracted < 60, `only the rows on screen and their neighbours were extracted (${c.extracted} of 60)`);
    await screenshot(k, 'metadata');

    // Sorting by the field asks for every file; the order follows the lengths.
    assert.ok(await ctrlClickHeader(k, column));
    const sorted = await waitForTable(
      k,
      (s) => s.columns.find((x) => x.id === column)?.sort === 'ascending' && s.names.length > 5,
      'sorted by name length',
    );
    await k.waitFor(() => window.__e2eExtracted.length >= 60, { timeout: 10000 });
    const s = await waitForTable(k, (s) => {
      const lengths = s.names.map((n) => n.length);
      return lengths.every((l, i) => i === 0 || lengths[i - 1] <= l);
    }, 'rows in order of name length');
    assert.ok(sorted && s.names.length > 5);
    assert.equal(await k.exec(() => new Set(window.__e2eExtracted).size), 60, 'each file was extracted once');
  } finally {
    await k.stop();
  }
});

test('scrolling: a clicked row does not hold the view; moving the focus brings its row back', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const dir = join(home, 'Many');
    mkdirSync(dir);
    for (let i = 0; i < 300; i++) writeFileSync(join(dir, `f${String(i).padStart(3, '0')}.txt`), 'x');
    await waitForReady(k);
    await waitForTable(k, (s) => s.names.includes('Many'), 'the home listing');
    await k.exec(() => {
      const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/Many'));
      row?.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    });
    await waitForTable(k, (s) => s.path?.endsWith('/Many') && s.names.includes('f003.txt'), 'Many');
    assert.ok(await clickRow(k, 'f003.txt', { cell: 'size' }));
    await waitForTable(k, (s) => s.selected.join() === 'f003.txt', 'f003 selected');
    const scrolled = await k.exec(async () => {
      const el = document.querySelector('[data-testid="details-view"] [data-testid="file-row"]').closest('[data-testid="details-view"]');
      let box = document.querySelector('[data-testid="details-view"] [data-testid="file-row"]').parentElement;
      while (box && box !== el.parentElement && box.scrollHeight <= box.clientHeight + 1) box = box.parentElement;
      box.scrollTop = 3000;
      await new Promise((r) => setTimeout(r, 600));
      return box.scrollTop;
    });
    assert.ok(scrolled >= 2900, `the view snapped back to ${scrolled}`);
    // The rows follow the scroll at the page's next rendering update, which WebKit spaces out for a
    // window other windows cover (four apps share the screen here): wait for it instead of a fixed time.
    await waitForTable(k, (s) => !s.names.includes('f003.txt'), 'the rows drawn for the scrolled view');
    const s = await table(k);
    assert.ok(!s.names.includes('f003.txt') && s.selected.length === 0, 'f003 is out of view');
    assert.ok((await k.exec(() => {
      const el = document.querySelector('[data-testid="details-view"] [data-testid="file-row"]').closest('[data-testid="details-view"]');
      let box = document.querySelector('[data-testid="details-view"] [data-testid="file-row"]').parentElement;
      while (box && box !== el.parentElement && box.scrollHeight <= box.clientHeight + 1) box = box.parentElement;
      return box.scrollTop;
    })) >= 2900, 'the view stayed where it was scrolled');
    // The keyboard moves the focus: its row is scrolled into view again.
    await k.exec(() => document.querySelector('[data-testid="file-list"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true })));
    await waitForTable(k, (s) => s.selected.join() === 'f004.txt', 'f004 focused and shown');
  } finally {
    await k.stop();
  }
});
