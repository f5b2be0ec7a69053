// A file note edited through the window's file note documents autosaves against the stored revision:
// once the save is acknowledged the note is on disk, so killing the app with SIGKILL right after loses
// nothing, and a fresh start on the same home reads it back. A note changed elsewhere pauses the
// autosave with a conflict (nothing is overwritten): closing the window then stops at the close
// summary, which lists the note, and Overwrite writes this window's text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { killApp } from './lib/app_process.mjs';
import { startKorvel } from './lib/driver.mjs';
import { findFiles } from './lib/files.mjs';
import { openFolder, saveScreenshot, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

await usePrivateX();

/** A real click (through X) near the centre of the first element matching `selector`. */
async function clickAt(k, selector) {
  const origin = await screenOrigin(k);
  const c = await k.waitFor(
    (selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: Math.round(r.left + Math.min(r.width / 2, 40)), y: Math.round(r.top + r.height / 2) } : null;
    },
    { args: [selector], timeout: 10000 },
  );
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
}

/** Opens the note's controller in the page and waits for its load. */
const openNote = (k, file, ws) =>
  k.exec(
    async (file, ws) => {
      const doc = window.__KORVEL_PLUGIN_HOST__.fileNotes().getStore({ path: file }, ws);
      const until = Date.now() + 10000;
      while (doc.loading && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      return { loading: doc.loading, loadError: doc.loadError, content: doc.content, dirty: doc.isDirty, label: doc.label };
    },
    file,
    ws,
  );

test('a file note autosaves against its revision and survives a SIGKILL right after the acknowledgement', { timeout: 120000 }, async () => {
  let k = await startKorvel();
  const root = k.root;
  const ws = join(realpathSync(k.home), 'Reports');
  mkdirSync(ws, { recursive: true });
  const file = join(ws, 'plan.pdf');
  writeFileSync(file, '%PDF-1.4\n');
  try {
    await openFolder(k, ws);
    await k.invoke('init_workspace_cmd', { path: ws, name: 'Reports' });
    const memberId = await k.invoke('add_file_to_workspace_cmd', { workspacePath: ws, filePath: file, filename: 'plan.pdf' });

    assert.deepEqual(await openNote(k, file, ws), { loading: false, loadError: null, content: '', dirty: false, label: 'plan.pdf note' });

    // Typed text: the controller saves 500 ms after the last edit and announces the save.
    const TEXT = '# Plan\n\nShip the **second** draft.\n';
    const ack = await k.exec(
      async (file, ws, text) => {
        const host = window.__KORVEL_PLUGIN_HOST__;
        const doc = host.fileNotes().getStore({ path: file }, ws);
        const events = [];
        const sub = host.events.on('core.file-note.saved', (p) => events.push({ ...p }));
        const started = performance.now();
        doc.setContent(text.slice(0, 10));
        await new Promise((r) => setTimeout(r, 100));
        doc.setContent(text);
        const until = Date.now() + 15000;
        while ((events.length === 0 || doc.hasPendingAutosave) && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
        sub.unsubscribe();
        return { events, ms: performance.now() - started, dirty: doc.isDirty, pause: doc.autosavePauseReason, revision: doc.diskRevision };
      },
      file,
      ws,
      TEXT,
    );
    // The SIGKILL comes before anything else can reach the store.
    await killApp(k);

    assert.deepEqual(ack.events, [{ path: file, workspacePath: ws, hasNote: true }], 'one save announced, with the final text only');
    assert.ok(ack.ms >= 600, `the save waited for the typing to pause (${ack.ms} ms)`);
    assert.equal(ack.dirty, false);
    assert.equal(ack.pause, null);
    assert.match(ack.revision, /^[0-9a-f]{64}$/);

    // On disk: the note file of the member, byte for byte.
    const stored = findFiles(root, `${memberId}.md`);
    assert.equal(stored.length, 1, `one note file for the member: ${JSON.stringify(stored)}`);
    assert.ok(stored[0].endsWith(`/notes/${memberId}.md`), stored[0]);
    assert.equal(readFileSync(stored[0], 'utf8'), TEXT);
    await k.stop({ keepRoot: true });

    // A new start on the same home reads the note back.
    k = await startKorvel({ root });
    await openFolder(k, ws);
    const again = await openNote(k, file, ws);
    assert.deepEqual(again, { loading: false, loadError: null, content: TEXT, dirty: false, label: 'plan.pdf note' });
    assert.equal(await k.invoke('get_file_note_cmd', { workspacePath: ws, filePath: file }), TEXT);

    // Changed elsewhere (another window, another program): the next autosave pauses and writes nothing.
    await k.invoke('set_file_note_cmd', { workspacePath: ws, filePath: file, content: 'Written elsewhere\n' });
    const paused = await k.exec(
      async (file, ws) => {
        const reg = window.__KORVEL_PLUGIN_HOST__.fileNotes();
        const doc = reg.getStore({ path: file }, ws);
        doc.setContent(doc.content + 'More from this window.\n');
        const until = Date.now() + 15000;
        while (!doc.autosavePauseReason && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
        return { reason: doc.autosavePauseReason, error: doc.saveError, blocked: reg.blockedDocuments(), saved: await doc.save() };
      },
      file,
      ws,
    );
    assert.equal(paused.reason, 'conflict');
    assert.equal(paused.error, 'The file note changed outside this editor.');
    assert.deepEqual(paused.blocked, [{ kind: 'file-note', path: file, label: 'plan.pdf note', reason: 'conflict', message: 'The file note changed outside this editor.' }]);
    assert.equal(paused.saved, false);
    assert.equal(await k.invoke('get_file_note_cmd', { workspacePath: ws, filePath: file }), 'Written elsewhere\n');

    // Closing the window now stops at the close summary, which lists the note; the window stays.
    await clickAt(k, '[data-testid="explorer-pane"] [data-testid="file-list"]');
    xdo('key', 'ctrl+shift+w');
    const summary = await k.waitFor(() => document.querySelector('[data-close-summary]')?.textContent ?? null, { timeout: 15000 });
    assert.match(summary, /Some documents could not be saved/);
    assert.match(summary, /plan\.pdf note/);
    assert.match(summary, /The file note changed outside this editor\./);
    await saveScreenshot(k, 'file-note', 'close-summary');
    await k.exec(() => [...document.querySelectorAll('[data-close-summary] button')].find((b) => b.textContent.trim() === 'Return to Korvel')?.setAttribute('data-e2e-return', ''));
    await clickAt(k, '[data-close-summary] [data-e2e-return]');
    await k.waitFor(() => document.querySelector('[data-close-summary]') === null, { timeout: 5000 });
    assert.ok((await k.windowLabels()).includes('main'), 'the window stays open');
    assert.equal(await k.invoke('get_file_note_cmd', { workspacePath: ws, filePath: file }), 'Written elsewhere\n');

    // Overwrite writes this window's text and clears the pause.
    const over = await k.exec(async (file, ws) => {
      const doc = window.__KORVEL_PLUGIN_HOST__.fileNotes().getStore({ path: file }, ws);
      return { ok: await doc.overwriteConflict(), reason: doc.autosavePauseReason, dirty: doc.isDirty };
    }, file, ws);
    assert.deepEqual(over, { ok: true, reason: null, dirty: false });
    assert.equal(await k.invoke('get_file_note_cmd', { workspacePath: ws, filePath: file }), `${TEXT}More from this window.\n`);
  } finally {
    await k.stop({ keepRoot: true });
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
