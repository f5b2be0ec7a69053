// The workspace commands through the running app's real command channel: a folder is made a
// Workspace Folder, its schema read, properties of the stored types created, a cell of each written
// and read back (one by one, as a batch and as exact cells), its files and backlinks listed and a view
// saved; then the app is restarted on the same home and everything is read again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  // Workspace access is set when the application becomes Ready; wait for it to answer.
  const until = Date.now() + 15000;
  for (;;) {
    try {
      await k.invoke('invalidate_derived_for_property_cmd', { workspacePath: '/', propertyId: 'x' });
      await k.invoke('get_all_property_values_cmd', { workspacePath: '/' });
    } catch (e) {
      if (!/unavailable until Ready/.test(String(e.message)) || Date.now() > until) break;
      await new Promise((r) => setTimeout(r, 200));
      continue;
    }
    break;
  }
}

/**
 * A command's answer parsed here from the channel's own text, so that its key order is the one the app
 * sent (an object handed back through the driver does not keep it).
 */
async function invokeText(k, cmd, args) {
  const { ok, text } = await k.invokeText(cmd, args);
  if (!ok) throw new Error(text);
  return JSON.parse(text);
}

/** The stored values that each created property gets, and what a read answers for them. */
function cellsFor(ids, options, tags, b) {
  return [
    [ids.text, { valueText: 'héllo' }, { valueText: 'héllo' }],
    [ids.url, { valueText: 'https://x.test/a?b' }, { valueText: 'https://x.test/a?b' }],
    [ids.number, { valueNumber: 2.5 }, { valueNumber: 2.5 }],
    [ids.boolean, { valueBoolean: true }, { valueBoolean: true }],
    [ids.date, { valueDate: 1000, valueDateEnd: 5000, valueDateIncludeTime: true }, { valueDate: 1000, valueDateEnd: 5000, valueDateIncludeTime: true }],
    [ids.time, { valueNumber: 3600000 }, { valueNumber: 3600000 }],
    [ids.select, { selectedOptions: [options.red] }, { selectedOptions: [options.red] }],
    [ids.multiSelect, { selectedOptions: [options.one, options.two] }, { selectedOptions: [options.one, options.two].sort() }],
    [ids.status, { selectedOptions: [options.status] }, { selectedOptions: [options.status] }],
    ['tags', { selectedOptions: [tags[1], tags[0]] }, { selectedOptions: [tags[0], tags[1]] }],
    ['rating', { valueNumber: 4 }, { valueNumber: 4 }],
    ['calendar', { valueDate: 86400000 }, { valueDate: 86400000, valueDateIncludeTime: false }],
    [ids.relation, { relations: [b] }, { relations: [b] }],
  ];
}

test('workspace cells written through the command channel read back, also after a restart', async () => {
  let k = await startKorvel();
  const folder = join(k.home, 'projects');
  mkdirSync(join(folder, 'sub'), { recursive: true });
  for (const f of ['a.txt', 'b.txt', 'sub/c.txt']) writeFileSync(join(folder, f), 'x\n');
  const root = realpathSync(folder);
  const a = join(root, 'a.txt');
  const bPath = join(root, 'b.txt');
  try {
    await ready(k);
    const schema = await k.invoke('init_workspace_cmd', { path: root, name: 'Projects' });
    assert.equal(typeof schema.workspaceId, 'string');
    const workspaceId = schema.workspaceId;
    assert.deepEqual(await k.invoke('get_workspace_schema_cmd', { path: root }), schema);

    const create = (name, propertyType, config) =>
      k.invoke('create_property_cmd', { workspacePath: root, name, displayName: name, propertyType, ...(config ? { config } : {}) });
    const ids = {};
    for (const [key, type] of [
      ['text', 'text'], ['url', 'url'], ['number', 'number'], ['boolean', 'boolean'], ['date', 'date'], ['time', 'time'],
      ['select', 'select'], ['multiSelect', 'multi-select'], ['status', 'status'],
    ]) ids[key] = (await create(key, type)).id;
    assert.equal((await create('Tags', 'tags')).id, 'tags');
    assert.equal((await create('Rating', 'rating')).id, 'rating');
    assert.equal((await create('Calendar', 'calendar')).id, 'calendar');
    ids.relation = (await create('Linked', 'relation', { targetCollection: root, targetWorkspaceId: workspaceId, relationDirection: 'one-way' })).id;
    ids.rollup = (await create('Linked count', 'rollup', { rollupRelationPropertyId: ids.relation, rollupCalculation: 'count-related' })).id;
    const option = (propertyId, value) => k.invoke('add_property_option_cmd', { workspacePath: root, propertyId, value });
    const options = { red: (await option(ids.select, 'Red')).id, one: (await option(ids.multiSelect, 'One')).id, two: (await option(ids.multiSelect, 'Two')).id };
    const props = await k.invoke('get_properties_cmd', { workspacePath: root });
    options.status = props.find((p) => p.id === ids.status).config.options[0].id;

    // b.txt becomes a member by its first cell, so that a.txt's relation can point at it.
    const setCell = (filePath, propertyId, value) =>
      invokeText(k, 'set_file_property_value_cmd', { workspacePath: root, filePath, filename: filePath.split('/').pop(), propertyId, value });
    const bWrite = await setCell(bPath, ids.text, { valueText: 'b' });
    const bId = bWrite.cell.fileId;
    const b = { workspacePath: root, targetWorkspaceId: workspaceId, fileId: bId, filePath: bPath, filename: 'b.txt', isDir: false };
    // Tags name the profile's global tags (ascending ids come back in id order).
    const tags = ['00000000-0000-4000-8000-00000000000a', 'ffffffff-0000-4000-8000-00000000000b'];
    for (const [tagId, label] of [[tags[0], 'alpha'], [tags[1], 'zeta']]) await k.invoke('upsert_global_tag_cmd', { request: { tagId, label } });
    const cells = cellsFor(ids, options, tags, b);
    let aId = null;
    for (const [propertyId, value, stored] of cells) {
      const r = await setCell(a, propertyId, value);
      assert.deepEqual(Object.keys(r), ['cell', 'dependentDeltas']);
      assert.deepEqual(Object.keys(r.cell), ['workspaceId', 'workspacePath', 'fileId', 'filePath', 'propertyId', 'operation', 'value', 'mutationVersion']);
      assert.equal(r.cell.operation, 'set', propertyId);
      assert.deepEqual(r.cell.value, stored, propertyId);
      aId = r.cell.fileId;
    }

    const readBack = async (label) => {
      for (const [propertyId, , stored] of cells)
        assert.deepEqual(await k.invoke('get_file_property_value_cmd', { workspacePath: root, filePath: a, propertyId }), stored, `${label} ${propertyId}`);
      const batch = await k.invoke('get_workspace_property_values_batch_cmd', { workspacePath: root, filePaths: [a, join(root, 'sub/c.txt')], propertyIds: cells.map((c) => c[0]) });
      assert.deepEqual(batch.map((c) => c.value), cells.map((c) => c[2]), label);
      const exact = await invokeText(k, 'get_workspace_cells_cmd', {
        request: { workspaceId, cells: [...cells.map((c) => ({ fileId: aId, propertyId: c[0] })), { fileId: aId, propertyId: ids.rollup }], demand: 'presentation', requestRevision: 3 },
      });
      assert.deepEqual(Object.keys(exact), ['version', 'workspaceId', 'requestRevision', 'schemaRevision', 'catalogRevision', 'cells']);
      assert.equal(exact.requestRevision, 3);
      assert.deepEqual(exact.cells.map((c) => c.value), [...cells.map((c) => c[2]), { valueNumber: 1 }], label);
      const snapshot = await k.invoke('get_workspace_open_snapshot_cmd', { selector: { path: root } });
      assert.equal(snapshot.descriptor.workspaceId, workspaceId);
      assert.deepEqual(snapshot.files.map((f) => f.filename).sort(), ['a.txt', 'b.txt']);
      const files = await k.invoke('get_workspace_files_cmd', { path: root });
      assert.deepEqual(files.map((f) => [f.filename, f.id]).sort(), [['a.txt', aId], ['b.txt', bId]]);
      const backlinks = await k.invoke('get_backlinks_cmd', { workspacePath: root, targetCollection: root, targetFileId: bId });
      assert.deepEqual(backlinks.map((l) => [l.sourceFileId, l.sourceFilename, l.propertyId]), [[aId, 'a.txt', ids.relation]], label);
    };
    await readBack('before restart');

    const view = { id: '6f1c2b1e-2d7a-4c1e-9d7e-1a2b3c4d5e6f', name: 'By number', viewMode: 'details', sortCriteria: [{ property: ids.number, order: 'desc' }] };
    const shown = (v) => [v.id, v.name, v.viewMode, v.sortCriteria];
    assert.deepEqual(shown(await k.invoke('save_workspace_view_cmd', { path: root, view })), shown(view));

    await k.stop({ keepRoot: true });
    k = await startKorvel({ root: k.root });
    await ready(k);
    assert.equal((await k.invoke('get_workspace_schema_cmd', { path: root })).workspaceId, workspaceId);
    await readBack('after restart');
    const views = await k.invoke('get_saved_views_cmd', { path: root });
    assert.deepEqual(views.map(shown), [shown(view)]);
  } finally {
    await k.stop();
  }
});

test('the cell commands answer on the channel in their key order, and their writes outlive a restart', async () => {
  let k = await startKorvel();
  const folder = join(k.home, 'rated');
  mkdirSync(folder, { recursive: true });
  for (const f of ['a.txt', 'b.txt']) writeFileSync(join(folder, f), 'x\n');
  const root = realpathSync(folder);
  const b = join(root, 'b.txt');
  try {
    await ready(k);
    // Registered (with a.txt rated 3) by the test tool, through the app's own services on its home.
    execFileSync(FIXTURE, [join(k.home, '.korvel'), folder, 'a.txt', '3'], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    const snapshot = await invokeText(k, 'get_workspace_open_snapshot_cmd', { selector: { path: root } });
    assert.deepEqual(Object.keys(snapshot), ['version', 'descriptor', 'storageMode', 'schema', 'properties', 'files', 'notedFileIds', 'revisions']);
    const workspaceId = snapshot.descriptor.workspaceId;

    const w = await invokeText(k, 'set_file_property_value_cmd', { workspacePath: root, filePath: b, filename: 'b.txt', propertyId: 'rating', value: { valueNumber: 5 } });
    assert.deepEqual(Object.keys(w.cell), ['workspaceId', 'workspacePath', 'fileId', 'filePath', 'propertyId', 'operation', 'value', 'mutationVersion']);
    assert.deepEqual([w.cell.workspaceId, w.cell.workspacePath, w.cell.filePath, w.cell.operation], [workspaceId, root, b, 'set']);
    assert.deepEqual(w.dependentDeltas, []);
    const all = { [join(root, 'a.txt')]: { rating: { valueNumber: 3 } }, [b]: { rating: { valueNumber: 5 } } };
    assert.deepEqual(await k.invoke('get_all_property_values_cmd', { workspacePath: root }), all);
    await assert.rejects(
      k.invoke('clear_file_property_value_cmd', { workspacePath: root, filePath: 'b.txt', propertyId: 'rating' }),
      /invalid args `filePath` for command `clear_file_property_value_cmd`: the path is not absolute/,
    );
    assert.deepEqual(await k.invoke('invalidate_rollups_for_property_cmd', { workspacePath: root, propertyId: 'rating' }), []);

    const files = (await k.invoke('get_workspace_open_snapshot_cmd', { selector: { workspaceId } })).files;
    const request = (n) => ({ request: { workspaceId, cells: files.map((f) => ({ fileId: f.id, propertyId: 'rating' })), demand: 'presentation', requestRevision: n } });
    const before = await invokeText(k, 'get_workspace_cells_cmd', request(1));
    assert.deepEqual(before.cells.map((c) => [c.fileId, c.value]), files.map((f) => [f.id, { valueNumber: f.filename === 'a.txt' ? 3 : 5 }]));

    await k.stop({ keepRoot: true });
    k = await startKorvel({ root: k.root });
    await ready(k);
    const after = await invokeText(k, 'get_workspace_cells_cmd', request(2));
    assert.equal(after.requestRevision, 2);
    assert.deepEqual(after.cells, before.cells);
    assert.deepEqual(await k.invoke('get_file_property_value_cmd', { workspacePath: root, filePath: b, propertyId: 'rating' }), { valueNumber: 5 });
  } finally {
    await k.stop();
  }
});
