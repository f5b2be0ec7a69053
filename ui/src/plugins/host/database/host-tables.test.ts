// The host's own tables are made once for the page, ahead of the plugins' loads when the start asks
// for it, and made again by the next load after a failed try. (Its own file: that "once" is the
// module's state.)
import { afterEach, beforeEach, expect, it } from 'vitest';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { initializePluginDatabase, preparePluginDatabases } from './plugin-database';
import type { PluginDatabaseSchema } from './schema';

let native: FakeNative;
let failHostTables = false;
beforeEach(() => {
  native = new FakeNative().install();
  native.on('plugin_database_begin_cmd', () => 'owner-1');
  native.on('plugin_database_finish_cmd', () => null);
  native.on('plugin_database_select_cmd', () => [{ version: 1 }]);
  native.on('plugin_database_execute_cmd', ({ sql }) => {
    if (failHostTables && String(sql).includes('__korvel_plugin')) throw 'database is locked';
    return { rowsAffected: 0, lastInsertId: 0 };
  });
  native.on('report_plugin_database_migration_cmd', () => null);
});
afterEach(() => native.uninstall());

const schema: PluginDatabaseSchema = {
  version: 1,
  tables: [{ name: 'items', columns: [{ name: 'id', type: 'INTEGER', primaryKey: true }] }],
};
const hostStatements = () =>
  native.callsOf('plugin_database_execute_cmd').filter((c) => String(c.args.sql).includes('CREATE TABLE IF NOT EXISTS __korvel_plugin'))
    .length;
const versionReads = () => native.callsOf('plugin_database_select_cmd').map((c) => c.args.params);

it('a failed try is made again; then the tables are made once for every load', async () => {
  failHostTables = true;
  preparePluginDatabases();
  await expect(initializePluginDatabase('acme.one', schema)).rejects.toBe('database is locked');
  failHostTables = false;
  native.calls.length = 0;

  await Promise.all([initializePluginDatabase('acme.one', schema), initializePluginDatabase('acme.two', schema)]);
  expect(hostStatements()).toBe(2);
  expect(versionReads()).toEqual([['acme.one'], ['acme.two']]);

  preparePluginDatabases();
  await initializePluginDatabase('acme.three', schema);
  await flush();
  expect(hostStatements()).toBe(2);
});
