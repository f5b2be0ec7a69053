// The roads a newcomer takes to files, with real keys and pointer in the window: Return on a Markdown
// file opens it as a double-click does, even when the desktop's default handler for the type can only
// run in a terminal that is not there; File → New Markdown File leaves the new note open with the caret
// in it, and the File panel's size follows what was typed and saved; Edit → Select All selects the files
// of the listing, and the text of a field that has the focus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { clickAt, doubleClickAt, openFolder, screenOrigin } from './lib/window.mjs';
import { chooseFromWindowMenu, focusKorvelWindow, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

const row = (name) => `[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/${name}"]`;

/** A home with Documents/{notes.md, plan.txt, todo.md} whose Markdown handler needs a terminal. */
function makeRoot() {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-roads-'));
  const docs = join(root, 'home', 'Documents');
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, 'notes.md'), '# Notes\n\nA line of notes.\n');
  writeFileSync(join(docs, 'plan.txt'), 'plan\n');
  writeFileSync(join(docs, 'todo.md'), '- one\n');
  const apps = join(root, 'xdg-data', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'korvel-e2e-tui.desktop'),
    '[Desktop Entry]\nType=Application\nName=Tui Notes\nExec=korvel-e2e-missing-editor %f\nTerminal=true\nMimeType=text/markdown;\n',
  );
  writeFileSync(join(apps, 'mimeinfo.cache'), '[MIME Cache]\ntext/markdown=korvel-e2e-tui.desktop;\n');
  mkdirSync(join(root, 'xdg-config'), { recursive: true });
  writeFileSync(join(root, 'xdg-config', 'mimeapps.list'), '[Default Applications]\ntext/markdown=korvel-e2e-tui.desktop\n');
  return { root, docs };
}

/** The page tabs of the centre (their subject paths) and the error notices shown. */
const shown = (k) =>
  k.exec(() => ({
    tabs: [...document.querySelectorAll('[data-markdown-preview][data-tour="markdown-editor"]')].map((e) => e.getAttribute('data-markdown-path')),
    errors: [...document.querySelectorAll('[role="alert"], [data-toast]')].map((t) => t.textContent.trim()).filter((t) => /could not be opened/.test(t)),
  }));

test('Return on a Markdown file opens it where a double-click does, past a handler that cannot start', async () => {
  const { root, docs } = makeRoot();
  const k = await startKorvel({ root });
  try {
    await openFolder(k, docs);
    const origin = await screenOrigin(k);
    await clickAt(k, origin, row('notes.md'));
    focusKorvelWindow();
    xdo('key', 'Return');
    let s = await until('notes.md open in a tab', async () => {
      const v = await shown(k);
      return v.tabs.some((p) => p.endsWith('/notes.md')) || v.errors.length ? v : null;
    });
    assert.deepEqual(s.errors, []);
    assert.deepEqual(s.tabs, [join(docs, 'notes.md')]);

    // A double-click on the other note takes the same road (back in the folder's tab first).
    focusKorvelWindow();
    xdo('key', 'ctrl+w');
    await until('the folder tab again', () => k.exec(() => !document.querySelector('[data-markdown-preview][data-tour="markdown-editor"]')));
    await openFolder(k, docs);
    await doubleClickAt(k, await screenOrigin(k), row('todo.md'));
    let last = null;
    s = await until('todo.md open in a tab', async () => {
      last = await shown(k);
      return last.tabs.some((p) => p.endsWith('/todo.md')) || last.errors.length ? last : null;
    }).catch((e) => {
      throw new Error(`${e.message}; the window shows ${JSON.stringify(last)}`);
    });
    assert.deepEqual(s.errors, []);
    assert.deepEqual(s.tabs, [join(docs, 'todo.md')]);
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('File → New Markdown File opens the note to be written, and the File panel follows its saves', async () => {
  const { root, docs } = makeRoot();
  const k = await startKorvel({ root });
  try {
    await openFolder(k, docs);
    const origin = await screenOrigin(k);
    await clickAt(k, origin, row('plan.txt'));
    // The File panel writes the chosen file's date as its row in the list does.
    const dates = await k.waitFor(
      (sel) => {
        const panel = document.querySelector('[data-file-panel] [data-metadata-value="modified"]')?.textContent.trim();
        const cell = document.querySelector(`${sel} [data-column="modified"]`)?.textContent.trim();
        return panel && cell ? { panel, cell } : null;
      },
      { args: [row('plan.txt')], timeout: 15000 },
    );
    assert.equal(dates.panel, dates.cell);
    // File: New Folder, New Markdown File.
    focusKorvelWindow();
    await chooseFromWindowMenu({ sideways: ['Right', 'Left'], downs: 1 });
    await k.waitFor(() => document.activeElement?.closest('[data-testid="new-item-modal"]') !== null, { timeout: 15000 });
    xdo('type', '--delay', '40', 'ideas');
    xdo('key', 'Return');
    const file = join(docs, 'ideas.md');
    await k.waitFor((p) => document.querySelector('[data-markdown-preview][data-tour="markdown-editor"]')?.getAttribute('data-markdown-path') === p, {
      args: [file],
      timeout: 15000,
    });
    // The new entry is the listing's selection, and the caret is in the editor.
    await k.waitFor(
      (p) => {
        const pane = window.__KORVEL_PLUGIN_HOST__.core().inspectorExplorerPane;
        return pane?.view?.selectedFile?.path === p || [...(pane?.selectedPaths ?? [])].includes(p);
      },
      { args: [file] },
    );
    await k.waitFor(() => !!document.activeElement?.closest('[data-markdown-preview]'), { timeout: 10000 });
    const panelSize = () => k.exec(() => document.querySelector('[data-file-panel] [data-metadata-field="sizeFormatted"]')?.textContent.replace(/\s+/g, ' ').trim());
    await until('the File panel showing the empty note', async () => (await panelSize()) === 'Size 0 B');
    const text = 'Forty-three bytes typed into a new note!!';
    xdo('type', '--delay', '30', text);
    await until('the note saved', () => {
      try {
        return readFileSync(file, 'utf8').includes(text);
      } catch {
        return false;
      }
    }, 20000);
    const bytes = readFileSync(file).length;
    // The File panel shows the saved size without the file being chosen again.
    let last = null;
    await until(`the File panel at ${bytes} B`, async () => {
      last = await panelSize();
      return last === `Size ${bytes} B`;
    }).catch((e) => {
      throw new Error(`${e.message}; the panel says ${JSON.stringify(last)}`);
    });
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('Edit → Select All selects the files of the listing, and a field its own text', async () => {
  const { root, docs } = makeRoot();
  const k = await startKorvel({ root });
  try {
    await openFolder(k, docs);
    const origin = await screenOrigin(k);
    await clickAt(k, origin, row('plan.txt'));
    // Edit: Undo, Redo, Cut, Copy, Paste, Select All.
    focusKorvelWindow();
    await chooseFromWindowMenu({ sideways: ['Right'], downs: 5 });
    const picked = await until('every file selected', async () => {
      const s = await k.exec(() => ({
        rows: [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].filter((r) => r.getAttribute('aria-selected') === 'true' || r.dataset.selected === 'true').length,
        text: String(window.getSelection() ?? ''),
      }));
      return s.rows === 3 ? s : null;
    });
    assert.equal(picked.text, '', 'no text of the window is selected');

    // In the rename field the same item selects the name's text, and the files stay as they were.
    await clickAt(k, origin, row('plan.txt'));
    focusKorvelWindow();
    xdo('key', 'F2');
    await k.waitFor(() => document.activeElement?.tagName === 'INPUT' && document.activeElement.value === 'plan.txt', { timeout: 10000 });
    focusKorvelWindow();
    await chooseFromWindowMenu({ sideways: ['Right'], downs: 5 });
    const field = await until('the whole name selected', () =>
      k.exec(() => {
        const a = document.activeElement;
        return a?.tagName === 'INPUT' && a.selectionStart === 0 && a.selectionEnd === a.value.length ? a.value : null;
      }),
    );
    assert.equal(field, 'plan.txt');
    xdo('key', 'Escape');
  } finally {
    await k.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
