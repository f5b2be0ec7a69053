// How long a Page's note takes to be stored after the last key, in the real window with real key
// presses (run by hand, not by make test; it starts a private X server of its own):
//
//     KORVEL_BIN=$PWD/build/release/korvel dbus-run-session -- node tests/e2e/bench/note_autosave.bench.mjs
//
// A Workspace Folder member's Page tab; a sentence is typed into the Page body through X at 40 ms a key.
// From the moment the last key was sent: when the page holds the whole text, and when the app's own
// read command answers the stored note with it (the autosave's wait after the last change included).
// Three rounds; prints each and the median.
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { clickAt, openFolder, screenOrigin } from '../lib/window.mjs';
import { startPrivateX, xdo } from '../lib/xserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SENTENCE = ' the quick brown fox jumps over the lazy dog';
const body = '[data-page-tab] [data-testid="page-body"] [contenteditable="true"]';

const server = await startPrivateX();
const k = await startKorvel();
try {
  const folder = join(realpathSync(k.home), 'Notes');
  mkdirSync(folder, { recursive: true });
  const plan = join(folder, 'plan.txt');
  writeFileSync(plan, 'plan\n');
  await openFolder(k, folder);
  const origin = await screenOrigin(k);
  await k.exec((p) => {
    const core = window.__KORVEL_PLUGIN_HOST__.core();
    return core.openPageTab({ subjectPath: p, contentMode: 'file', originatingPaneId: core.activePane.id }).then(() => true);
  }, plan);
  await k.waitFor(() => document.querySelector('[data-page-tab] [data-preview-destination="page"]') !== null, { timeout: 15000 });
  await clickAt(k, origin, '[data-page-tab] [data-page-tab-mode="page"]');
  await k.waitFor((s) => !!document.querySelector(s), { args: [body], timeout: 20000 });
  await clickAt(k, origin, body);
  await k.waitFor(() => !!document.activeElement?.closest('[data-page-tab] [data-testid="page-body"]'), { timeout: 5000 });
  const note = { workspacePath: folder, filePath: plan };
  const rows = [];
  for (let round = 1; round <= 3; round++) {
    const word = `Round${round}`;
    const text = `${word}${SENTENCE}`;
    xdo('key', 'ctrl+End');
    await sleep(1500);
    xdo('type', '--delay', '40', text);
    const sent = Date.now();
    let shown = null;
    let stored = null;
    while (Date.now() - sent < 30000 && stored === null) {
      if (shown === null && (await k.exec((s, t) => document.querySelector(s)?.textContent.includes(t) ?? false, body, text))) shown = Date.now() - sent;
      if (String((await k.invoke('get_file_note_cmd', note)) ?? '').includes(text)) stored = Date.now() - sent;
      else await sleep(20);
    }
    if (stored === null) throw new Error(`round ${round}: the note was never stored`);
    rows.push({ shown: shown ?? stored, stored });
    console.log(`round ${round}: ${text.length} keys at 40 ms; after the last key the page holds the text at ${shown ?? stored} ms, the note is stored at ${stored} ms`);
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(`median: page ${median(rows.map((r) => r.shown))} ms, stored ${median(rows.map((r) => r.stored))} ms after the last key`);
} finally {
  await k.stop();
  server.kill();
}
