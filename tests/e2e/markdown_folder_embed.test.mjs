// A folder embedded in a Markdown note, in the real window with the real pointer and keys: the note,
// opened in its tab with a double click, shows a file browser of the folder in its text; a click and
// Down select a file of it and Enter opens that file in a tab of its own; a double click on a
// sub-folder opens it in a folder tab while the embed stays on its folder.
// Screenshots go to $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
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
