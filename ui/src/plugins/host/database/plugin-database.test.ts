import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import {
  abandonPluginTransactions,
  createDatabaseAPI,
  createNoOpDatabaseAPI,
  dropPluginTables,
  initializePluginDatabase,
  openTransactionCount,
} from './plugin-database';
import { validatePluginDatabaseSchema, type PluginDatabaseSchema } from './schema';

let native: FakeNative;
let storedVersion: number | undefined;
let nextToken: number;
let failCommit = false;
let failRollback = false;
const reports: Array<Record<string, unknown>> = [];

beforeEach(() => {
  native = new FakeNative().install();
  storedVersion = undefined;
  nextToken = 1;
  failCommit = failRollback = false;
  reports.length = 0;
  native.on('plugin_database_begin_cmd', () => `owner-${nextToken++}`);
  native.on('plugin_database_finish_cmd', ({ commit }) => {
    if (commit && failCommit) throw 'invalid plugin store: commit refused';
    if (!commit && failRollback) throw 'invalid plugin store: plugin database transaction is no longer active';
    return null;
  });
  native.on('plugin_database_select_cmd', ({ sql }) => {
    if (String(sql).startsWith('SELECT version FROM __korvel_plugin_schema_versions'))
      return storedVersion === undefined ? [] : [{ version: storedVersion }];
    if (String(sql).startsWith('SELECT object_type'))
      return [
        { object_type: 'index', physical_name: 'idx_p_acme_notes_items_by_body' },
        { object_type: 'table', physical_name: 'p_acme_notes_items' },
      ];
    return [];
  });
  native.on('plugin_database_execute_cmd', () => ({ rowsAffected: 1, lastInsertId: 7 }));
  native.on('report_plugin_database_migration_cmd', ({ report }) => void reports.push(report as Record<string, unknown>));
});
afterEach(() => native.uninstall());

const sqlOf = (cmd: string) => native.callsOf(cmd).map((c) => c.args.sql);

const schema = (version: number, extra: Partial<PluginDatabaseSchema> = {}): PluginDatabaseSchema => ({
  version,
  tables: [
    {
      name: 'items',
      columns: [
        { name: 'id', type: 'INTEGER', primaryKey: true, autoIncrement: true },
        { name: 'body', type: 'TEXT', notNull: true, default: "it's" },
        { name: 'data', type: 'BLOB' },
      ],
      indexes: [{ name: 'by_body', columns: ['body'], unique: true }],
    },
  ],
  ...extra,
});

describe('schema validation', () => {
  const t = (columns: unknown[], indexes?: unknown[]) => [{ name: 'items', columns, indexes }];
  it.each([
    [{ version: 0, tables: t([{ name: 'a', type: 'TEXT' }]) }, 'Plugin database version must be a positive integer'],
    [{ version: 1, tables: [] }, 'Plugin database schema must declare at least one table'],
    [{ version: 1, tables: t([]) }, 'Table "items" must declare at least one column'],
    [
      {
        version: 1,
        tables: t([
          { name: 'a', type: 'TEXT', primaryKey: true },
          { name: 'b', type: 'TEXT', primaryKey: true },
        ]),
      },
      'Table "items" cannot declare multiple primary keys',
    ],
    [
      { version: 1, tables: t([{ name: 'a', type: 'TEXT' }], [{ name: 'i', columns: ['zz'] }]) },
      'Index "items.i" references undeclared column "zz"',
    ],
    [{ version: 1, tables: t([{ name: 'a', type: 'BLOB', default: 'x' }]) }, 'Default for column "a" is incompatible with BLOB'],
    [{ version: 1, tables: t([{ name: 'a', type: 'TEXT', notNull: true, default: null }]) }, 'Column "a" cannot default to NULL'],
    [
      { version: 1, tables: t([{ name: 'a', type: 'TEXT', autoIncrement: true }]) },
      'Auto-increment column "items.a" must be an INTEGER primary key',
    ],
    [{ version: 1, tables: t([{ name: 'A', type: 'TEXT' }]) }, 'Invalid plugin database column "A"; use lowercase snake_case'],
    [
      { version: 3, tables: t([{ name: 'a', type: 'TEXT' }]), migrations: [{ from: 1, to: 3, up() {} }] },
      'Plugin database migration 1 → 3 must be a forward contiguous step within schema version 3',
    ],
  ])('refuses %#', (s, message) => {
    expect(() => validatePluginDatabaseSchema(s as PluginDatabaseSchema)).toThrow(message);
  });
});

describe('preparation', () => {
  it('creates the declared tables at once on first activation, in one transaction, and runs no migration', async () => {
    let ran = false;
    await initializePluginDatabase(
      'acme.notes',
      schema(3, {
        migrations: [
          { from: 1, to: 2, up: () => void (ran = true) },
          { from: 2, to: 3, up() {} },
        ],
      }),
    );
    expect(ran).toBe(false);
    expect(native.callsOf('plugin_database_begin_cmd').map((c) => c.args)).toEqual([{ pluginId: 'acme.notes' }]);
    const executed = sqlOf('plugin_database_execute_cmd');
    expect(executed).toContain(
      "CREATE TABLE IF NOT EXISTS p_acme_notes_items (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL DEFAULT 'it''s', data BLOB)",
    );
    expect(executed).toContain('CREATE UNIQUE INDEX IF NOT EXISTS idx_p_acme_notes_items_by_body ON p_acme_notes_items (body)');
    expect(executed.at(-1)).toBe('INSERT INTO __korvel_plugin_schema_versions (plugin_id, version) VALUES (?, ?)');
    expect(reports.map((r) => r.phase)).toEqual(['pending', 'ready']);
    expect(native.callsOf('plugin_database_finish_cmd').map((c) => c.args.commit)).toEqual([true]);
  });

  it('migrates step by step, one transaction per step, reporting each phase', async () => {
    storedVersion = 1;
    const steps: string[] = [];
    await initializePluginDatabase(
      'acme.notes',
      schema(3, {
        migrations: [
          { from: 2, to: 3, up: async (tx) => void steps.push('2→3', String(await tx.query('items', 'SELECT * FROM items'))) },
          {
            from: 1,
            to: 2,
            up: async (tx) => void (steps.push('1→2'), await tx.schema.addColumn('items', { name: 'data', type: 'BLOB' })),
          },
        ],
      }),
    );
    expect(steps).toEqual(['1→2', '2→3', '']);
    expect(reports.map((r) => [r.phase, r.migrationFrom, r.migrationTo])).toEqual([
      ['pending', undefined, undefined],
      ['migrating', 1, 2],
      ['migrating', 2, 3],
      ['ready', undefined, undefined],
    ]);
    expect(native.callsOf('plugin_database_begin_cmd')).toHaveLength(2);
    expect(sqlOf('plugin_database_execute_cmd')).toContain('ALTER TABLE p_acme_notes_items ADD COLUMN data BLOB');
    // Statements inside a transaction carry its owner token and the plugin.
    const tokens = native
      .callsOf('plugin_database_execute_cmd')
      .filter((c) => c.args.transactionOwner)
      .map((c) => [c.args.transactionOwner, c.args.pluginId]);
    expect(tokens).toContainEqual(['owner-1', 'acme.notes']);
    expect(tokens).toContainEqual(['owner-2', 'acme.notes']);
  });

  it('a failing step is rolled back, reported with its numbers, and fails the preparation', async () => {
    storedVersion = 1;
    await expect(
      initializePluginDatabase('acme.notes', schema(2, { migrations: [{ from: 1, to: 2, up: () => Promise.reject(new Error('boom')) }] })),
    ).rejects.toThrow('boom');
    expect(reports.at(-1)).toEqual({
      pluginId: 'acme.notes',
      phase: 'failed',
      foundVersion: 1,
      currentVersion: 2,
      migrationFrom: 1,
      migrationTo: 2,
      message: 'boom',
    });
    expect(native.callsOf('plugin_database_finish_cmd').map((c) => c.args.commit)).toEqual([false]);
    expect(sqlOf('plugin_database_execute_cmd')).not.toContain(
      'UPDATE __korvel_plugin_schema_versions SET version = ? WHERE plugin_id = ? AND version = ?',
    );
  });

  it('a newer stored version fails after the pending report', async () => {
    storedVersion = 3;
    await expect(initializePluginDatabase('acme.notes', schema(2))).rejects.toThrow(
      'Plugin database is version 3, newer than supported version 2',
    );
    expect(reports.map((r) => r.phase)).toEqual(['pending', 'failed']);
  });

  it('a refused commit and a failing rollback give one error holding both', async () => {
    failCommit = failRollback = true;
    const db = createDatabaseAPI('acme.notes', schema(1));
    await expect(db.transaction(async () => 1)).rejects.toThrow('Plugin database operation and rollback both failed');
  });

  it('removal drops indexes before tables, in one transaction of the plugin', async () => {
    await dropPluginTables('acme.notes');
    const executed = sqlOf('plugin_database_execute_cmd').filter((s) => String(s).startsWith('DROP'));
    expect(executed).toEqual(['DROP INDEX IF EXISTS idx_p_acme_notes_items_by_body', 'DROP TABLE IF EXISTS p_acme_notes_items']);
    expect(native.callsOf('plugin_database_begin_cmd')[0].args).toEqual({ pluginId: 'acme.notes' });
  });
});

describe('the scoped interface', () => {
  it('checks names and values before anything is sent, and sends bytes as number arrays', async () => {
    const db = createDatabaseAPI('acme.notes', schema(1));
    await expect(db.insert('items', {})).rejects.toThrow('Insert data cannot be empty');
    await expect(db.insert('other', { a: 1 })).rejects.toThrow('Undeclared plugin table "other"');
    await expect(db.insert('items', { nope: 1 })).rejects.toThrow('Undeclared plugin column "items.nope"');
    await expect(db.query('SELECT * FROM items WHERE id = ?', [Infinity])).rejects.toThrow(
      'Plugin database parameters must be finite scalar or binary values',
    );
    await expect(db.selectAll('items', 'id IN (SELECT id FROM items)')).rejects.toThrow(
      'WHERE clause references undeclared column "items.SELECT"',
    );
    expect(native.calls.filter((c) => c.cmd.startsWith('plugin_database'))).toHaveLength(0);

    expect(await db.insert('items', { body: 'x', data: new Uint8Array([1, 255]) })).toBe(7);
    const last = native.callsOf('plugin_database_execute_cmd').at(-1)!.args;
    expect(last).toMatchObject({ sql: 'INSERT INTO p_acme_notes_items (body, data) VALUES (?, ?)', params: ['x', [1, 255]] });
    expect(last.transactionOwner).toBeUndefined();
    await db.selectAll('items');
    expect(sqlOf('plugin_database_select_cmd').at(-1)).toBe('SELECT * FROM p_acme_notes_items');
  });

  it('a plugin without a schema has an interface that refuses everything', async () => {
    for (const api of [createNoOpDatabaseAPI(), createDatabaseAPI('acme.notes', undefined)])
      await expect(api.query('SELECT 1')).rejects.toThrow('Plugin has no database schema defined');
  });

  it('a transaction whose owner is gone is rolled back, and its further statements are refused', async () => {
    const db = createDatabaseAPI('acme.notes', schema(1));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const work = db.transaction(async (tx) => {
      await gate;
      return tx.execute('items', 'DELETE FROM items');
    });
    await flush(5);
    expect(openTransactionCount()).toBe(1);
    await abandonPluginTransactions('acme.other');
    expect(openTransactionCount()).toBe(1);
    await abandonPluginTransactions('acme.notes');
    expect(openTransactionCount()).toBe(0);
    expect(native.callsOf('plugin_database_finish_cmd').map((c) => c.args)).toEqual([{ transactionOwner: 'owner-1', commit: false }]);
    release();
    await expect(work).rejects.toThrow('Plugin database transaction of "acme.notes" was ended because its owner is gone');
    expect(native.callsOf('plugin_database_execute_cmd')).toHaveLength(0);
    // The queue goes on: the next transaction runs.
    await db.transaction(async () => null);
    expect(native.callsOf('plugin_database_finish_cmd').at(-1)!.args).toEqual({ transactionOwner: 'owner-2', commit: true });
  });

  it.each([
    ['still open natively', false],
    ['already ended by the native idle limit', true],
  ])('work that never settles holds the queue only until its transaction is abandoned (%s)', async (_case, endedNatively) => {
    const db = createDatabaseAPI('acme.hang', schema(1));
    const hung = db.transaction(() => new Promise<never>(() => {}));
    await flush(5);
    // Another plugin's preparation waits behind it.
    let prepared = false;
    const next = initializePluginDatabase('acme.next', schema(1)).then(() => (prepared = true));
    await flush(10);
    expect(prepared).toBe(false);
    failRollback = endedNatively;
    await abandonPluginTransactions('acme.hang');
    failRollback = false;
    await expect(hung).rejects.toThrow('Plugin database transaction of "acme.hang" was ended because its owner is gone');
    await next;
    expect(prepared).toBe(true);
    expect(openTransactionCount()).toBe(0);
  });
});
