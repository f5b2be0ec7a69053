// The relation commands in the real app, called from its page: a two-way pair between two Workspace
// Folders (registered by the test tool through the app's own services), a cell written on one side with
// its reciprocal edge on the other, and the pair dissolved keeping this side. Answers are read as the
// channel sends them, keys in their order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');

/** The answer's text exactly as sent, or the failure text prefixed with "failed: ". */
async function call(k, cmd, args) {
  const { ok, text } = await k.invokeText(cmd, args);
  return ok ? text : `failed: ${text}`;
}

/** The member id of `name` in whichever workspace bundle under the app's home holds it. */
function memberId(home, name) {
  const found = execFileSync('sh', ['-c', `find '${home}/.korvel' -name metadata.db`]).toString().trim().split('\n');
  for (const db of found) {
    const id = execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', db, `SELECT member_id FROM members WHERE basename = '${name}'`]).toString().trim();
    if (id) return id;
  }
  throw new Error(`no member ${name} in ${found.join(', ')}`);
}

test('a two-way relation between two Workspace Folders is written on both sides and dissolved', async () => {
  const k = await startKorvel();
  const home = realpathSync(k.home);
  const projects = join(home, 'projects');
  const people = join(home, 'people');
  mkdirSync(projects, { recursive: true });
  mkdirSync(people, { recursive: true });
  writeFileSync(join(projects, 'plan.md'), '# plan\n');
  writeFileSync(join(people, 'ana.txt'), 'Ana\n');
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
    for (const folder of [projects, people])
      execFileSync(FIXTURE, [join(k.home, '.korvel'), folder], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });

    const created = await call(k, 'create_relation_property_cmd', {
      workspacePath: projects, targetWorkspacePath: people, displayName: ' Owners ', counterpartDisplayName: 'Projects', direction: 'two-way',
    });
    assert.doesNotMatch(created, /^failed/, created);
    const pair = JSON.parse(created);
    assert.deepEqual(Object.keys(pair), ['property', 'counterpart', 'counterpartWorkspaceId']);
    assert.equal(pair.property.displayName, 'Owners');
    assert.equal(pair.counterpart.config.relationCounterpartPropertyId, pair.property.id);

    const ana = { workspacePath: people, fileId: memberId(k.home, 'ana.txt'), filePath: join(people, 'ana.txt'), filename: 'ana.txt' };
    const written = await call(k, 'set_file_relations_cmd', {
      workspacePath: projects, filePath: join(projects, 'plan.md'), filename: 'plan.md', propertyId: pair.property.id, targets: [ana],
    });
    assert.doesNotMatch(written, /^failed/, written);
    const result = JSON.parse(written);
    assert.deepEqual(Object.keys(result), ['cell', 'dependentDeltas']);
    assert.equal(result.dependentDeltas[0].filePath, join(people, 'ana.txt'));

    const back = JSON.parse(await call(k, 'get_file_relations_cmd', {
      workspacePath: people, filePath: join(people, 'ana.txt'), propertyId: pair.counterpart.id,
    }));
    assert.deepEqual(back.map((t) => [t.filePath, t.filename]), [[join(projects, 'plan.md'), 'plan.md']]);
    assert.deepEqual(Object.keys(back[0]), ['workspacePath', 'targetWorkspaceId', 'fileId', 'filePath', 'filename', 'isDir']);

    const kept = JSON.parse(await call(k, 'change_two_way_relation_cmd', { workspacePath: projects, propertyId: pair.property.id, keep: 'this' }));
    assert.equal(kept.counterpart, null);
    assert.equal(kept.property.config.relationDirection, 'one-way');
    assert.equal(await call(k, 'change_two_way_relation_cmd', { workspacePath: projects, propertyId: pair.property.id, keep: 'none' }),
      'failed: Relation Property is not two-way');
    const all = JSON.parse(await call(k, 'get_all_file_relations_cmd', { workspacePath: projects }));
    assert.deepEqual(Object.keys(all), [join(projects, 'plan.md')]);
  } finally {
    await k.stop();
  }
});
