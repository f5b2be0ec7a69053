// The plugin database in the interface: a plugin's tables in plugins.db under its physical names,
// created and migrated from its declared schema, reached through a scoped interface that names only
// its own logical tables. Talks to the native half only through the plugin_database_* commands.
import { errorText } from '$framework/errors';
import { invoke } from '$framework';
import { createIndexSql, createTableSql, columnText, isIdentifier, PLUGIN_STORE_SCHEMA, validatePluginDatabaseSchema } from './schema';
import type {
  PluginColumnDefinition,
  PluginDatabaseSchema,
  PluginDatabaseValue,
  PluginIndexDefinition,
  PluginTableDefinition,
} from './schema';
import { physicalIndexName, physicalTableName, rewriteScopedSql, validateWhereFragment } from './sql-filter';

export interface DatabaseExecuteResult {
  rowsAffected: number;
  lastInsertId?: number | null;
}
export type Row = Record<string, unknown>;

export interface PluginDatabaseSchemaOperations {
  createTable(definition: PluginTableDefinition): Promise<void>;
  addColumn(table: string, column: PluginColumnDefinition): Promise<void>;
  renameColumn(table: string, from: string, to: string): Promise<void>;
  dropColumn(table: string, column: string): Promise<void>;
  createIndex(table: string, index: PluginIndexDefinition): Promise<void>;
  dropIndex(table: string, index: string): Promise<void>;
}

export interface PluginDatabaseTransaction {
  query(table: string, sql: string, values?: PluginDatabaseValue[]): Promise<Row[]>;
  execute(table: string, sql: string, values?: PluginDatabaseValue[]): Promise<DatabaseExecuteResult>;
  readonly schema: PluginDatabaseSchemaOperations;
}

export interface PluginDatabaseAPI {
  query(sql: string, values?: PluginDatabaseValue[]): Promise<Row[]>;
  execute(sql: string, values?: PluginDatabaseValue[]): Promise<DatabaseExecuteResult>;
  insert(table: string, data: Record<string, PluginDatabaseValue>): Promise<number>;
  update(table: string, data: Record<string, PluginDatabaseValue>, where: string, values?: PluginDatabaseValue[]): Promise<number>;
  deleteFrom(table: string, where: string, values?: PluginDatabaseValue[]): Promise<number>;
  selectAll(table: string, where?: string, values?: PluginDatabaseValue[]): Promise<Row[]>;
  transaction<T>(work: (tx: PluginDatabaseTransaction) => Promise<T> | T): Promise<T>;
}

export class AggregateDatabaseError extends Error {
  constructor(
    message: string,
    readonly errors: unknown[],
  ) {
    super(message);
  }
}

// --- the native commands ----------------------------------------------------------------------------

/** A handle on the commands: without a token (plain calls) or bound to one open transaction. */
interface Handle {
  select(sql: string, params: unknown[]): Promise<Row[]>;
  execute(sql: string, params: unknown[]): Promise<DatabaseExecuteResult>;
}

const encode = (values: readonly PluginDatabaseValue[]) => values.map((v) => (v instanceof Uint8Array ? Array.from(v) : v));

function plainHandle(pluginId?: string): Handle {
  return {
    select: (sql, params) => invoke<Row[]>('plugin_database_select_cmd', { sql, params, pluginId }),
    execute: (sql, params) => invoke<DatabaseExecuteResult>('plugin_database_execute_cmd', { sql, params, pluginId }),
  };
}

function checkValues(values: readonly unknown[]): void {
  for (const v of values) {
    const ok =
      v === null ||
      typeof v === 'string' ||
      typeof v === 'boolean' ||
      v instanceof Uint8Array ||
      (typeof v === 'number' && Number.isFinite(v));
    if (!ok) throw new Error('Plugin database parameters must be finite scalar or binary values');
  }
}

// --- serialised work and exclusive transactions -----------------------------------------------------

let queueTail: Promise<unknown> = Promise.resolve();

function enqueue<T>(work: () => Promise<T>): Promise<T> {
  const run = queueTail.then(work, work);
  queueTail = run.catch(() => {});
  return run;
}

interface OpenTransaction {
  token: string;
  pluginId: string;
  /** Set when the interface ended the transaction because its owner went away. */
  abandoned: string | null;
  /** Settles the queued unit when the transaction is abandoned, however long its work still runs. */
  settle: (error: Error) => void;
}

/** The transactions this page holds open, so that they can be ended when their owner goes away. */
const open = new Set<OpenTransaction>();

function boundHandle(tx: OpenTransaction): Handle {
  const guard = () => {
    if (tx.abandoned) throw new Error(tx.abandoned);
  };
  return {
    async select(sql, params) {
      guard();
      return invoke<Row[]>('plugin_database_select_cmd', { sql, params, transactionOwner: tx.token, pluginId: tx.pluginId });
    },
    async execute(sql, params) {
      guard();
      return invoke<DatabaseExecuteResult>('plugin_database_execute_cmd', {
        sql,
        params,
        transactionOwner: tx.token,
        pluginId: tx.pluginId,
      });
    },
  };
}

async function finish(tx: OpenTransaction, commit: boolean): Promise<void> {
  await invoke('plugin_database_finish_cmd', { transactionOwner: tx.token, commit });
}

function exclusive<T>(pluginId: string, work: (h: Handle) => Promise<T>): Promise<T> {
  return enqueue(async () => {
    const token = await invoke<string>('plugin_database_begin_cmd', { pluginId });
    let settle!: (error: Error) => void;
    // The unit waits for the work or for the transaction's end, whichever comes first: a plugin whose
    // work never settles must not hold the window's queue once its transaction was abandoned.
    const ended = new Promise<never>((_resolve, reject) => (settle = reject));
    ended.catch(() => {});
    const tx: OpenTransaction = { token, pluginId, abandoned: null, settle };
    open.add(tx);
    try {
      let result: T;
      try {
        const running = Promise.resolve().then(() => work(boundHandle(tx)));
        running.catch(() => {});
        result = await Promise.race([running, ended]);
        if (tx.abandoned) throw new Error(tx.abandoned);
        await finish(tx, true);
      } catch (first) {
        if (tx.abandoned) throw first;
        try {
          await finish(tx, false);
        } catch (second) {
          throw new AggregateDatabaseError('Plugin database operation and rollback both failed', [first, second]);
        }
        throw first;
      }
      return result;
    } finally {
      open.delete(tx);
    }
  });
}

/**
 * Ends (rolls back) the open transactions of one plugin, or of every plugin: their owner is gone (the
 * plugin was deactivated, the window is closing). The owner's further statements are refused.
 */
export async function abandonPluginTransactions(pluginId?: string): Promise<void> {
  const ending = [...open].filter((tx) => !tx.abandoned && (pluginId === undefined || tx.pluginId === pluginId));
  await Promise.all(
    ending.map(async (tx) => {
      tx.abandoned = `Plugin database transaction of "${tx.pluginId}" was ended because its owner is gone`;
      open.delete(tx);
      tx.settle(new Error(tx.abandoned));
      try {
        await finish(tx, false);
      } catch (err) {
        console.error(`Could not end the plugin database transaction of "${tx.pluginId}"`, err);
      }
    }),
  );
}

/** The number of transactions this page holds open (for tests and diagnostics). */
export function openTransactionCount(): number {
  return open.size;
}

if (typeof window !== 'undefined') {
  // A closing window cannot wait for its plugins: roll their transactions back now; the native idle
  // limit covers any request that does not get through.
  window.addEventListener('pagehide', () => void abandonPluginTransactions());
}

// --- the scoped interface ---------------------------------------------------------------------------

const NO_SCHEMA = 'Plugin has no database schema defined';

export function createNoOpDatabaseAPI(): PluginDatabaseAPI {
  const fail = async (): Promise<never> => {
    throw new Error(NO_SCHEMA);
  };
  return Object.freeze({ query: fail, execute: fail, insert: fail, update: fail, deleteFrom: fail, selectAll: fail, transaction: fail });
}

function declared(schema: PluginDatabaseSchema, table: string): PluginTableDefinition {
  const t = schema.tables.find((x) => x.name === table);
  if (!t) throw new Error(`Undeclared plugin table "${table}"`);
  return t;
}

function checkKeys(t: PluginTableDefinition, data: Record<string, unknown>): string[] {
  const keys = Object.keys(data);
  for (const k of keys) if (!t.columns.some((c) => c.name === k)) throw new Error(`Undeclared plugin column "${t.name}.${k}"`);
  return keys;
}

const sameJson = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);
const REGISTRY_ROW =
  'INSERT OR REPLACE INTO __korvel_plugin_objects (plugin_id, object_type, logical_table, logical_name, physical_name) VALUES (?, ?, ?, ?, ?)';

function transactionApi(pluginId: string, schema: PluginDatabaseSchema, h: Handle): PluginDatabaseTransaction {
  const names = schema.tables.map((t) => t.name);
  const createTable = async (t: PluginTableDefinition) => {
    await h.execute(createTableSql(pluginId, t), []);
    await h.execute(REGISTRY_ROW, [pluginId, 'table', t.name, t.name, physicalTableName(pluginId, t.name)]);
  };
  const createIndex = async (t: PluginTableDefinition, ix: PluginIndexDefinition) => {
    await h.execute(createIndexSql(pluginId, t.name, ix), []);
    await h.execute(REGISTRY_ROW, [pluginId, 'index', t.name, ix.name, physicalIndexName(pluginId, t.name, ix.name)]);
  };
  const schemaOps: PluginDatabaseSchemaOperations = {
    async createTable(definition) {
      const t = declared(schema, definition?.name);
      if (!sameJson(definition, t)) throw new Error(`Migration table "${t.name}" does not match the declared schema`);
      await createTable(t);
    },
    async addColumn(table, column) {
      const t = declared(schema, table);
      const d = t.columns.find((c) => c.name === column?.name);
      if (!d || !sameJson(column, d)) throw new Error(`Migration column "${table}.${column?.name}" does not match the declared schema`);
      await h.execute(`ALTER TABLE ${physicalTableName(pluginId, table)} ADD COLUMN ${columnText(d)}`, []);
    },
    async renameColumn(table, from, to) {
      const t = declared(schema, table);
      if (!isIdentifier(from) || !t.columns.some((c) => c.name === to))
        throw new Error(`Migration column "${table}.${to}" does not match the declared schema`);
      await h.execute(`ALTER TABLE ${physicalTableName(pluginId, table)} RENAME COLUMN ${from} TO ${to}`, []);
    },
    async dropColumn(table, column) {
      declared(schema, table);
      if (!isIdentifier(column)) throw new Error(`Migration column "${table}.${column}" does not match the declared schema`);
      await h.execute(`ALTER TABLE ${physicalTableName(pluginId, table)} DROP COLUMN ${column}`, []);
    },
    async createIndex(table, index) {
      const t = declared(schema, table);
      const d = t.indexes?.find((i) => i.name === index?.name);
      if (!d || !sameJson(index, d)) throw new Error(`Migration index "${table}.${index?.name}" does not match the declared schema`);
      await createIndex(t, d);
    },
    async dropIndex(table, index) {
      declared(schema, table);
      if (!isIdentifier(index)) throw new Error(`Migration index "${table}.${index}" does not match the declared schema`);
      await h.execute(`DROP INDEX IF EXISTS ${physicalIndexName(pluginId, table, index)}`, []);
      await h.execute(
        "DELETE FROM __korvel_plugin_objects WHERE plugin_id = ? AND object_type = 'index' AND logical_table = ? AND logical_name = ?",
        [pluginId, table, index],
      );
    },
  };
  const scoped = (table: string, sql: string, values: PluginDatabaseValue[]) => {
    declared(schema, table);
    checkValues(values);
    return rewriteScopedSql(sql, pluginId, names, table);
  };
  const api: PluginDatabaseTransaction & { _createAll(): Promise<void> } = {
    query: async (table, sql, values = []) => h.select(scoped(table, sql, values), encode(values)),
    execute: async (table, sql, values = []) => h.execute(scoped(table, sql, values), encode(values)),
    schema: Object.freeze(schemaOps),
    async _createAll() {
      for (const t of schema.tables) {
        await createTable(t);
        for (const ix of t.indexes ?? []) await createIndex(t, ix);
      }
    },
  };
  return api;
}

export function createDatabaseAPI(pluginId: string, schema: PluginDatabaseSchema | undefined): PluginDatabaseAPI {
  if (!schema) return createNoOpDatabaseAPI();
  validatePluginDatabaseSchema(schema);
  const names = schema.tables.map((t) => t.name);
  const plain = plainHandle(pluginId);
  const filtered = (sql: string, values: PluginDatabaseValue[]) => {
    checkValues(values);
    return rewriteScopedSql(sql, pluginId, names);
  };
  return Object.freeze({
    async query(sql: string, values: PluginDatabaseValue[] = []) {
      return plain.select(filtered(sql, values), encode(values));
    },
    async execute(sql: string, values: PluginDatabaseValue[] = []) {
      return plain.execute(filtered(sql, values), encode(values));
    },
    async insert(table: string, data: Record<string, PluginDatabaseValue>) {
      const t = declared(schema, table);
      const keys = checkKeys(t, data);
      if (keys.length === 0) throw new Error('Insert data cannot be empty');
      const values = keys.map((k) => data[k]);
      checkValues(values);
      const sql = `INSERT INTO ${physicalTableName(pluginId, table)} (${keys.join(', ')}) VALUES (${keys.map(() => '?').join(', ')})`;
      return (await plain.execute(sql, encode(values))).lastInsertId ?? 0;
    },
    async update(table: string, data: Record<string, PluginDatabaseValue>, where: string, values: PluginDatabaseValue[] = []) {
      const t = declared(schema, table);
      const keys = checkKeys(t, data);
      if (keys.length === 0) throw new Error('Update data cannot be empty');
      validateWhereFragment(
        where,
        table,
        t.columns.map((c) => c.name),
      );
      const all = [...keys.map((k) => data[k]), ...values];
      checkValues(all);
      const sql = `UPDATE ${physicalTableName(pluginId, table)} SET ${keys.map((k) => `${k} = ?`).join(', ')} WHERE ${where}`;
      return (await plain.execute(sql, encode(all))).rowsAffected;
    },
    async deleteFrom(table: string, where: string, values: PluginDatabaseValue[] = []) {
      const t = declared(schema, table);
      validateWhereFragment(
        where,
        table,
        t.columns.map((c) => c.name),
      );
      checkValues(values);
      return (await plain.execute(`DELETE FROM ${physicalTableName(pluginId, table)} WHERE ${where}`, encode(values))).rowsAffected;
    },
    async selectAll(table: string, where?: string, values: PluginDatabaseValue[] = []) {
      const t = declared(schema, table);
      validateWhereFragment(
        where,
        table,
        t.columns.map((c) => c.name),
      );
      checkValues(values);
      const sql = `SELECT * FROM ${physicalTableName(pluginId, table)}${where ? ` WHERE ${where}` : ''}`;
      return plain.select(sql, encode(values));
    },
    transaction<T>(work: (tx: PluginDatabaseTransaction) => Promise<T> | T): Promise<T> {
      return exclusive(pluginId, async (h) => work(transactionApi(pluginId, schema, h)));
    },
  });
}

// --- preparation and removal ------------------------------------------------------------------------

async function ensureHostTables(h: Handle): Promise<void> {
  for (const statement of PLUGIN_STORE_SCHEMA.split(';')
    .map((s) => s.trim())
    .filter(Boolean))
    await h.execute(statement, []);
}

/** The host's tables, made once for the page (they are never dropped); a failed try is made again. */
let hostTables: Promise<void> | null = null;
function hostTablesReady(): Promise<void> {
  if (!hostTables) {
    const made = ensureHostTables(plainHandle());
    hostTables = made;
    made.catch(() => {
      if (hostTables === made) hostTables = null;
    });
  }
  return hostTables;
}

/**
 * Makes the host's tables ahead of the plugins' database loads (the window's start calls it before
 * it activates the plugins), in their queue: the loads then only read their versions.
 */
export function preparePluginDatabases(): void {
  void enqueue(hostTablesReady).catch(() => {});
}

interface Report {
  pluginId: string;
  phase: 'pending' | 'migrating' | 'ready' | 'failed';
  foundVersion?: number;
  currentVersion: number;
  migrationFrom?: number;
  migrationTo?: number;
  message?: string;
}
const report = (r: Report) => invoke('report_plugin_database_migration_cmd', { report: r });

export async function initializePluginDatabase(pluginId: string, schema: PluginDatabaseSchema): Promise<void> {
  validatePluginDatabaseSchema(schema);
  const declaredVersion = schema.version;
  const found = await enqueue(async () => {
    const plain = plainHandle();
    await hostTablesReady();
    const rows = await plain.select('SELECT version FROM __korvel_plugin_schema_versions WHERE plugin_id = ?', [pluginId]);
    const v = rows[0]?.version;
    return typeof v === 'number' ? v : undefined;
  });
  await report({ pluginId, phase: 'pending', foundVersion: found, currentVersion: declaredVersion });
  let under: { from: number; to: number } | undefined;
  try {
    if (found === undefined) {
      await exclusive(pluginId, async (h) => {
        await (transactionApi(pluginId, schema, h) as unknown as { _createAll(): Promise<void> })._createAll();
        await h.execute('INSERT INTO __korvel_plugin_schema_versions (plugin_id, version) VALUES (?, ?)', [pluginId, declaredVersion]);
      });
    } else {
      if (found > declaredVersion) throw new Error(`Plugin database is version ${found}, newer than supported version ${declaredVersion}`);
      const chain = [];
      for (let v = found; v < declaredVersion; v++) {
        const m = (schema.migrations ?? []).find((x) => x.from === v);
        if (!m || m.to !== v + 1) throw new Error(`Missing plugin database migration ${v} → ${v + 1}`);
        chain.push(m);
      }
      for (const m of chain) {
        under = { from: m.from, to: m.to };
        await report({
          pluginId,
          phase: 'migrating',
          foundVersion: m.from,
          currentVersion: declaredVersion,
          migrationFrom: m.from,
          migrationTo: m.to,
        });
        await exclusive(pluginId, async (h) => {
          await m.up(transactionApi(pluginId, schema, h));
          await h.execute('UPDATE __korvel_plugin_schema_versions SET version = ? WHERE plugin_id = ? AND version = ?', [
            m.to,
            pluginId,
            m.from,
          ]);
        });
      }
      under = undefined;
    }
    await report({ pluginId, phase: 'ready', foundVersion: declaredVersion, currentVersion: declaredVersion });
  } catch (err) {
    await report({
      pluginId,
      phase: 'failed',
      foundVersion: under?.from ?? found,
      currentVersion: declaredVersion,
      migrationFrom: under?.from,
      migrationTo: under?.to,
      message: errorText(err),
    });
    throw err;
  }
}

export function dropPluginTables(pluginId: string): Promise<void> {
  return exclusive(pluginId, async (h) => {
    await ensureHostTables(h);
    const rows = await h.select(
      "SELECT object_type, physical_name FROM __korvel_plugin_objects WHERE plugin_id = ? ORDER BY CASE object_type WHEN 'index' THEN 0 ELSE 1 END",
      [pluginId],
    );
    for (const row of rows) {
      const name = String(row.physical_name);
      if (!/^[A-Za-z0-9_]+$/.test(name)) throw new Error('Invalid tracked plugin database object');
      await h.execute(`${row.object_type === 'index' ? 'DROP INDEX' : 'DROP TABLE'} IF EXISTS ${name}`, []);
    }
    await h.execute('DELETE FROM __korvel_plugin_objects WHERE plugin_id = ?', [pluginId]);
    await h.execute('DELETE FROM __korvel_plugin_schema_versions WHERE plugin_id = ?', [pluginId]);
  });
}
