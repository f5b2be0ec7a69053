// A folder embedded in a Markdown note, in the real window with the real pointer and keys: the note,
// opened in its tab with a double click, shows a file browser of the folder in its text; a click and
// Down select a file of it and Enter opens that file in a tab of its own; a double click on a
// sub-folder opens it in a folder tab while the embed stays on its folder. A long folder's browser grows
// with its rows (the wheel scrolls the note, not the listing) and follows a file added on disk; a
// Workspace Folder root is titled with its workspace's name and icon.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, openFolder, saveScreenshot, screenOrigin, steadyCentre } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A double click of the left button at the start of the element's text, as a hand makes it. */
async function doubleClick(k, origin, selector) {
  const at = await steadyCentre(k, selector, { maxHalfWidth: 60 });
  xdo('mousemove', '--sync', String(origin.x + at.x), String(origin.y + at.y));
  await sleep(100);
  xdo('click', '--repeat', '2', '--delay', '90', '1');
}

/** The window's active tab: a page tab's subject, or an explorer tab's folder. */
const activeTab = (k) =>
  k.exec(() => {
    const core = window.__KORVEL_PLUGIN_HOST__.core();
    const tab = core.activeTab;
    if (!tab) return null;
    if (tab.isFileExplorer) return { folder: tab.pane?.navigation.currentPath ?? null };
    const state = tab.moduleInstance?.state ?? {};
    return { id: tab.id, subject: state.subjectPath ?? state.path ?? null };
  });

test('a note embedding a folder shows its files; Enter opens the selected file and a double click opens a sub-folder', { timeout: 180000 }, async () => {
  const k = await startKorvel();
  try {
    const notes = join(realpathSync(k.home), 'Notes');
    const stuff = join(notes, 'stuff');
    mkdirSync(join(stuff, 'inner'), { recursive: true });
    writeFileSync(join(stuff, 'alpha.txt'), 'alpha\n');
    writeFileSync(join(stuff, 'beta.txt'), 'beta\n');
    writeFileSync(join(stuff, 'inner', 'deep.txt'), 'deep\n');
    const note = join(notes, 'plan.md');
    writeFileSync(note, '# Plan\n\nWhat the folder holds:\n\n![[./stuff/]]\n\nThe end.\n');
    await openFolder(k, notes);
    const origin = await screenOrigin(k);

    await doubleClick(k, origin, `[data-testid="explorer-pane"] [data-testid="file-row"][data-path="${note}"] [data-column="name"]`);
    const embed = '[data-page-tab] [data-file-embed="live"] [data-testid="folder-embed-browser"]';
    const row = (path) => `${embed} [data-testid="file-row"][data-path="${path}"]`;
    const names = await k
      .waitFor(
        (e) => {
          const rows = [...document.querySelectorAll(`${e} [data-testid="file-row"]`)].map((r) => r.getAttribute('data-path').split('/').pop());
          return rows.length >= 3 ? rows : null;
        },
        { args: [embed], timeout: 30000 },
      )
      .catch(async (e) => {
        await saveScreenshot(k, 'markdown-folder-embed', 'no-browser');
        throw new Error(`the note shows no file browser of its folder: ${e.message}; active tab ${JSON.stringify(await activeTab(k))}`);
      });
    assert.deepEqual([...names].sort(), ['alpha.txt', 'beta.txt', 'inner']);
    // In the document's flow: the text after the embed lies below the browser.
    const flow = await k.exec((e) => {
      const box = document.querySelector(e).getBoundingClientRect();
      const walk = document.createTreeWalker(document.querySelector('[data-page-tab]'), NodeFilter.SHOW_TEXT);
      let end = null;
      while (!end && walk.nextNode()) if (walk.currentNode.textContent.includes('The end.')) end = walk.currentNode.parentElement;
      return end ? { browserBottom: box.bottom, endTop: end.getBoundingClientRect().top } : null;
    }, embed);
    assert.ok(flow && flow.endTop >= flow.browserBottom - 1, `the text after the embed follows it: ${JSON.stringify(flow)}`);
    const noteTab = (await activeTab(k)).id;

    // Keys: a click on alpha.txt, Down to beta.txt, Enter opens it in a tab of its own.
    const alpha = await steadyCentre(k, `${row(join(stuff, 'alpha.txt'))} [data-column="name"]`, { maxHalfWidth: 60 });
    xdo('mousemove', '--sync', String(origin.x + alpha.x), String(origin.y + alpha.y));
    await sleep(100);
    xdo('click', '1');
    await k.waitFor((r) => document.querySelector(r)?.getAttribute('aria-selected') === 'true', { args: [row(join(stuff, 'alpha.txt'))], timeout: 10000 });
    xdo('key', '--delay', '120', 'Down');
    await k.waitFor((r) => document.querySelector(r)?.getAttribute('aria-selected') === 'true', { args: [row(join(stuff, 'beta.txt'))], timeout: 10000 });
    xdo('key', 'Return');
    await k.waitFor((p) => {
      const core = window.__KORVEL_PLUGIN_HOST__.core();
      const state = core.activeTab?.moduleInstance?.state ?? {};
      return (state.subjectPath ?? state.path) === p;
    }, { args: [join(stuff, 'beta.txt')], timeout: 15000 }).catch(async (e) => {
      throw new Error(`Enter did not open beta.txt: ${e.message}; active tab ${JSON.stringify(await activeTab(k))}`);
    });
    // The note's tab is still there, beside the file's.
    assert.ok(await k.exec((id) => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.some((t) => t.id === id), noteTab), 'the note keeps its tab');

    // Back to the note with the pointer; a double click on the sub-folder opens it in a folder tab.
    await clickAt(k, origin, `#center-tab-${noteTab}`);
    await k.waitFor((r) => !!document.querySelector(r), { args: [row(join(stuff, 'inner'))], timeout: 15000 });
    await doubleClick(k, origin, `${row(join(stuff, 'inner'))} [data-column="name"]`);
    await k.waitFor((p) => window.__KORVEL_PLUGIN_HOST__.core().activeTab?.pane?.navigation.currentPath === p, { args: [join(stuff, 'inner')], timeout: 15000 }).catch(async (e) => {
      throw new Error(`the sub-folder did not open in a folder tab: ${e.message}; active tab ${JSON.stringify(await activeTab(k))}`);
    });
  } finally {
    await k.stop();
  }
});

/** The embed's browser box, its view's scroller and the rows it draws. */
const browserGeometry = (k, embed) =>
  k.exec((e) => {
    const box = document.querySelector(e);
    if (!box) return null;
    const list = box.querySelector('[data-testid="file-list"]');
    const scroller = [...(list?.querySelectorAll('*') ?? [])].find((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowY));
    const rows = [...box.querySelectorAll('[data-testid="file-row"]')];
    const rect = box.getBoundingClientRect();
    const last = rows.map((r) => r.getBoundingClientRect()).sort((a, b) => b.bottom - a.bottom)[0];
    return {
      height: rect.height,
      top: rect.top,
      bottom: rect.bottom,
      rows: rows.length,
      lastBottom: last?.bottom ?? null,
      innerOverflow: scroller ? scroller.scrollHeight - scroller.clientHeight : null,
      viewport: window.innerHeight,
    };
  }, embed);

test('a long folder embed grows with its rows: the note scrolls with the wheel, a file added on disk adds a row, and a workspace root shows its workspace', { timeout: 180000 }, async () => {
  const k = await startKorvel();
  try {
    const notes = join(realpathSync(k.home), 'Notes');
    const many = join(notes, 'many');
    const lab = join(notes, 'lab');
    mkdirSync(many, { recursive: true });
    mkdirSync(lab, { recursive: true });
    for (let i = 1; i <= 40; i++) writeFileSync(join(many, `file-${String(i).padStart(2, '0')}.txt`), `${i}\n`);
    writeFileSync(join(lab, 'result.csv'), 'a,b\n1,2\n');
    // The stores open with the start-up's activation: the working interface shows once it is done.
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    await k.invoke('init_workspace_cmd', { path: lab, name: 'Lab Notebook' });
    const note = join(notes, 'index.md');
    writeFileSync(note, '# Index\n\n![[./lab/]]\n\nAll the files:\n\n![[./many/]]\n\nThe end.\n');
    await openFolder(k, notes);
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries().then(() => true));
    const origin = await screenOrigin(k);
    await doubleClick(k, origin, `[data-testid="explorer-pane"] [data-testid="file-row"][data-path="${note}"] [data-column="name"]`);

    const embedOf = (target) => `[data-page-tab] [data-file-embed="live"][data-target="${target}"]`;
    // The titles: a plain folder by its name and folder icon, a workspace root by its workspace.
    const titles = await k
      .waitFor(
        (cases) => {
          const out = {};
          for (const t of cases) {
            const row = document.querySelector(`[data-page-tab] [data-file-embed="live"][data-target="${t}"] [data-testid="folder-embed-title"]`);
            if (!row) return null;
            out[t] = { name: row.querySelector('.kor-file-embed__label')?.textContent.trim(), icon: row.querySelector('[data-icon]')?.getAttribute('data-icon') };
          }
          return out;
        },
        { args: [['./lab/', './many/']], timeout: 30000 },
      )
      .catch(async (e) => {
        await saveScreenshot(k, 'markdown-folder-embed', 'no-titles');
        throw e;
      });
    assert.deepEqual(titles, {
      './lab/': { name: 'Lab Notebook', icon: 'mdi:folder-table' },
      './many/': { name: 'many', icon: 'ostrelan-mono:folder' },
    });

    // Grown to all 40 rows: nothing scrolls inside the listing, its last row lies inside the box.
    const browser = `${embedOf('./many/')} [data-testid="folder-embed-browser"]`;
    const grown = await k
      .waitFor(
        (e) => {
          const box = document.querySelector(e);
          const rows = box?.querySelectorAll('[data-testid="file-row"]').length ?? 0;
          return rows >= 40 ? rows : null;
        },
        { args: [browser], timeout: 30000 },
      )
      .then(() => browserGeometry(k, browser))
      .catch(async (e) => {
        await saveScreenshot(k, 'markdown-folder-embed', 'not-grown');
        throw new Error(`the long folder's browser did not grow to its rows: ${e.message}; ${JSON.stringify(await browserGeometry(k, browser))}`);
      });
    assert.ok(grown.innerOverflow !== null && grown.innerOverflow <= 1, `the listing does not scroll inside: ${JSON.stringify(grown)}`);
    assert.ok(grown.height > 40 * 16 && grown.lastBottom <= grown.bottom + 1, `the browser holds every row: ${JSON.stringify(grown)}`);
    assert.ok(grown.bottom > grown.viewport, `the fixture reaches below the window: ${JSON.stringify(grown)}`);

    // The wheel over the listing scrolls the note until the last row and the text after it show.
    const over = await steadyCentre(k, `${browser} [data-testid="file-row"][data-path="${join(many, 'file-05.txt')}"] [data-column="name"]`, { maxHalfWidth: 60 });
    xdo('mousemove', '--sync', String(origin.x + over.x), String(origin.y + Math.min(over.y, grown.viewport - 40)));
    await sleep(100);
    const lastRow = `${browser} [data-testid="file-row"][data-path="${join(many, 'file-40.txt')}"]`;
    for (let i = 0; i < 40; i++) {
      const bottom = await k.exec((r) => document.querySelector(r)?.getBoundingClientRect().bottom ?? null, lastRow);
      if (bottom !== null && bottom <= grown.viewport) break;
      xdo('click', '5');
      await sleep(60);
    }
    const after = await browserGeometry(k, browser);
    const lastBottom = await k.exec((r) => document.querySelector(r)?.getBoundingClientRect().bottom ?? null, lastRow);
    assert.ok(after.top < grown.top - 100, `the note scrolled: ${JSON.stringify({ grown, after })}`);
    assert.ok(lastBottom !== null && lastBottom <= after.viewport, `the wheel brings the last row into view: ${lastBottom} of ${after.viewport}`);
    assert.ok(after.innerOverflow <= 1, `the listing still does not scroll inside: ${JSON.stringify(after)}`);

    // A file added on disk adds a row and the browser grows by it; removed, it shrinks back.
    writeFileSync(join(many, 'file-41.txt'), '41\n');
    const more = await k
      .waitFor((e, h) => {
        const box = document.querySelector(e);
        return box && box.querySelectorAll('[data-testid="file-row"]').length >= 41 && box.getBoundingClientRect().height > h + 8 ? box.getBoundingClientRect().height : null;
      }, { args: [browser, grown.height], timeout: 20000 })
      .catch(async (e) => {
        throw new Error(`a new file did not grow the browser: ${e.message}; ${JSON.stringify(await browserGeometry(k, browser))}`);
      });
    rmSync(join(many, 'file-41.txt'));
    await k
      .waitFor((e, h) => {
        const box = document.querySelector(e);
        return box && box.querySelectorAll('[data-testid="file-row"]').length === 40 && Math.abs(box.getBoundingClientRect().height - h) <= 1;
      }, { args: [browser, grown.height], timeout: 20000 })
      .catch(async (e) => {
        throw new Error(`the browser did not shrink back from ${more}px: ${e.message}; ${JSON.stringify(await browserGeometry(k, browser))}`);
      });
  } finally {
    await k.stop();
  }
});
