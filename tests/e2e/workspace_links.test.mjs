// The note, global tag, wiki-link and property browser commands on the real channel of the running
// app: a Workspace Folder registered and rated by the test tool on the app's home, then each command
// called from the page, its answer compared as JSON text in the order the keys arrive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');
/** The answer's text as it arrives on the channel (the driver's own transport reorders object keys). */
async function raw(k, cmd, args = {}) {
  const { ok, text } = await k.invokeText(cmd, args);
  if (!ok) throw new Error(text);
  return text;
}

const EMPTY = execFileSync('b3sum', ['--no-names', '/dev/null']).toString().trim();

test('notes, tags, wiki links and the property browser answer through the window', async () => {
  const k = await startKorvel();
  const folder = join(k.home, 'projects');
  mkdirSync(folder, { recursive: true });
  for (const f of ['plan.md', 'unrated.txt']) writeFileSync(join(folder, f), 'x\n');
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
    // "unrated.txt" was rated and then un-rated (a stored 0).
    execFileSync(FIXTURE, [join(k.home, '.korvel'), folder, 'plan.md', '3.5', 'unrated.txt', '0'], {
      env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    });
    const root = realpathSync(folder);
    const plan = join(root, 'plan.md');

    // Notes: the autosave protocol, revisions as b3sum computes them.
    const note = { workspacePath: root, filePath: plan };
    assert.equal(await raw(k, 'get_file_note_autosave_cmd', note), `{"content":null,"revision":"${EMPTY}"}`);
    const savedText = await raw(k, 'autosave_file_note_cmd', { ...note, content: 'Plan\r\n', expectedRevision: EMPTY });
    const saved = JSON.parse(savedText);
    const noteFile = execFileSync('sh', ['-c', `find '${k.home}/.korvel' -path '*/notes/*.md'`]).toString().trim();
    assert.equal(readFileSync(noteFile, 'utf8'), 'Plan\r\n');
    assert.equal(savedText, `{"status":"saved","revision":"${execFileSync('b3sum', ['--no-names', noteFile]).toString().trim()}"}`);
    const stale = await raw(k, 'autosave_file_note_cmd', { ...note, content: 'lost', expectedRevision: EMPTY });
    assert.equal(stale, `{"status":"conflict","actual_revision":"${saved.revision}"}`);
    assert.equal(await k.invoke('get_file_note_cmd', note), 'Plan\r\n');
    assert.equal(await k.invoke('set_file_note_cmd', { ...note, content: '' }), null);
    assert.equal(await raw(k, 'get_file_note_autosave_cmd', note), `{"content":null,"revision":"${EMPTY}"}`);
    await assert.rejects(k.invoke('get_file_note_cmd', { workspacePath: root }), /missing required key filePath/);

    // Global tags: the stored record in its key order; a second definition counts one more.
    const tagId = '6f1e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b';
    const tag = JSON.parse(await raw(k, 'upsert_global_tag_cmd', { request: { tagId: tagId.toUpperCase(), label: 'Draft' } }));
    assert.deepEqual(Object.keys(tag), ['tagId', 'label', 'icon', 'colorJson', 'definitionRevision', 'originProfileId', 'lifecycle', 'createdAtUnixMs', 'updatedAtUnixMs']);
    assert.equal(tag.tagId, tagId);
    const renamed = await k.invoke('upsert_global_tag_cmd', { request: [tagId, 'Drafts', null, '{"kind":"theme","token":"red"}'] });
    assert.equal(renamed.definitionRevision, 2);
    assert.deepEqual((await k.invoke('list_global_tags_cmd')).map((t) => t.label), ['Drafts']);

    // Wiki links over the registered folder.
    const found = await k.invoke('search_wiki_links_cmd', { request: { query: 'PLAN' } });
    assert.equal(found.state, 'ready');
    assert.deepEqual(found.candidates.map((c) => [c.id, c.target, c.availability]), [[plan, 'plan', 'available']]);
    const resolved = await k.invoke('resolve_wiki_link_cmd', { request: { target: 'plan' } });
    assert.deepEqual([resolved.state, resolved.absolutePath], ['exact', plan]);

    // The property browser: 3.5 shows four stars, the un-rated file no rating.
    const snapshot = JSON.parse(await raw(k, 'get_property_browser_projection_cmd'));
    assert.deepEqual(Object.keys(snapshot), ['files', 'tagsByPath', 'options', 'optionLabels']);
    assert.deepEqual(snapshot.files.map((f) => [f.path, f.rating, f.available]), [[plan, 4, true], [join(root, 'unrated.txt'), null, true]]);
    assert.equal(JSON.stringify(snapshot.options), '[{"value":"Drafts","color":{"kind":"theme","token":"red"}}]');
  } finally {
    await k.stop();
  }
});
