// The property commands of a Workspace Folder called from the real window's page: the folder is
// registered by the test tool (the app's own services, on the app's home), then the page creates,
// changes and lists properties and options and tags a file, and the answers arrive as JSON text with
// their keys in the order the native half set them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
}

test('properties, options and tags of a Workspace Folder through the page', async () => {
  const k = await startKorvel();
  try {
    await ready(k);
    const home = realpathSync(k.home);
    const folder = join(home, 'Tasks');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'plan.md'), '# plan\n');
    execFileSync(FIXTURE, [join(k.home, '.korvel'), folder], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    const call = (cmd, args = {}) => k.invoke(cmd, { workspacePath: folder, ...args });
    // The answer's text exactly as the channel delivered it to the page (a value handed back through
    // the driver would not keep its key order).
    const text = async (cmd, args = {}) => {
      const answer = await k.invokeText(cmd, { workspacePath: folder, ...args });
      if (!answer.ok) throw new Error(answer.text);
      return answer.text;
    };
    const keys = async (cmd, args, pick) =>
      Object.keys(pick.reduce((v, key) => v[key], JSON.parse((await k.invokeText(cmd, { workspacePath: folder, ...args })).text)));

    const rating = '{"id":"rating","name":"rating","displayName":"Rating","type":"rating","sortOrder":1}';
    assert.equal(await text('get_properties_cmd'), `[${rating}]`);

    const price = '00000000-0000-4000-8000-00000000000b';
    assert.equal(
      await text('create_property_cmd', {
        name: 'price', displayName: 'Price', propertyType: 'number', propertyId: price.toUpperCase(), config: { displayAs: 'percent' },
      }),
      `{"id":"${price}","name":"price","displayName":"Price","type":"number","config":{"displayAs":"percent"},"sortOrder":1}`,
    );
    // Plain Number again: the preset does not come back.
    assert.equal(await call('update_property_cmd', { propertyId: price, config: {}, icon: 'coin' }), null);
    const plain = `{"id":"${price}","name":"price","displayName":"Price","type":"number","icon":"coin","sortOrder":1}`;
    assert.equal(await text('get_properties_cmd'), `[${rating},${plain}]`);

    const status = '00000000-0000-4000-8000-00000000000c';
    const created = await call('create_property_cmd', { name: 'state', displayName: 'State', propertyType: 'status', propertyId: status });
    assert.deepEqual(created.config.options.map((o) => `${o.value}:${o.color.token}:${o.sortOrder}`),
      ['Not Started:gray:0', 'In Progress:yellow:1', 'Done:green:2']);
    const blocked = '00000000-0000-4000-8000-0000000000a1';
    assert.equal(
      await text('add_property_option_cmd', { propertyId: status, value: 'Blocked', optionId: blocked }),
      `{"id":"${blocked}","value":"Blocked","color":{"kind":"theme","token":"gray"},"sortOrder":3}`,
    );
    const ids = [blocked, ...created.config.options.map((o) => o.id)];
    assert.equal(await call('reorder_property_options_cmd', { propertyId: status, optionIds: ids }), null);
    const listed = (await call('get_properties_cmd')).find((p) => p.id === status);
    assert.deepEqual(listed.config.options.map((o) => o.value), ['Blocked', 'Not Started', 'In Progress', 'Done']);

    await assert.rejects(
      call('update_property_cmd', { propertyId: '00000000-0000-4000-8000-0000000000ff', config: {} }),
      /^Error: Property was not found: 00000000-0000-4000-8000-0000000000ff$/,
    );
    await assert.rejects(
      call('update_formula_property_cmd', { propertyId: price }),
      /^Error: invalid args `formulaConfigs` for command `update_formula_property_cmd`: command update_formula_property_cmd missing required key formulaConfigs$/,
    );

    const tagged = JSON.parse(await text('set_workspace_folder_tags_cmd', { filePath: join(folder, 'plan.md'), filename: 'plan.md', tags: [' Work ', 'work'] }));
    assert.equal(tagged.cells[0].operation, 'set');
    assert.equal(tagged.cells[0].value.selectedOptions.length, 1);
    assert.deepEqual(await keys('set_workspace_folder_tags_cmd', { filePath: join(folder, 'plan.md'), filename: 'plan.md', tags: ['Home'] }, ['cells', 0]),
      ['workspaceId', 'workspacePath', 'fileId', 'filePath', 'propertyId', 'operation', 'value', 'mutationVersion']);
    assert.equal(await call('delete_property_cmd', { propertyId: price }), null);
    assert.deepEqual((await call('get_properties_cmd')).map((p) => p.id), ['rating', status]);
  } finally {
    await k.stop();
  }
});
