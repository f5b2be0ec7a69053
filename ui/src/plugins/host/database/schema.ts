// The database schema a plugin declares, its validation and the statements made from it.
import { physicalIndexName, physicalTableName } from './sql-filter';

export type PluginColumnType = 'TEXT' | 'INTEGER' | 'REAL' | 'BLOB';
export type PluginDatabaseValue = null | string | number | boolean | Uint8Array | number[];

export interface PluginColumnDefinition {
  name: string;
  type: PluginColumnType;
  primaryKey?: boolean;
  autoIncrement?: boolean;
  notNull?: boolean;
  unique?: boolean;
  default?: string | number | boolean | null;
}
export interface PluginIndexDefinition {
  name: string;
  columns: string[];
  unique?: boolean;
}
export interface PluginTableDefinition {
  name: string;
  columns: PluginColumnDefinition[];
  indexes?: PluginIndexDefinition[];
}
export interface PluginDatabaseMigration {
  from: number;
  to: number;
  up(tx: import('./plugin-database').PluginDatabaseTransaction): Promise<void> | void;
}
export interface PluginDatabaseSchema {
  version: number;
  tables: PluginTableDefinition[];
  migrations?: PluginDatabaseMigration[];
}

const IDENT = /^[a-z][a-z0-9_]*$/;
export const isIdentifier = (s: unknown): s is string => typeof s === 'string' && IDENT.test(s);
const TYPES = new Set(['TEXT', 'INTEGER', 'REAL', 'BLOB']);

function validateDefault(c: PluginColumnDefinition): void {
  if (!('default' in c) || c.default === undefined) return;
  if (c.default === null) {
    if (c.notNull) throw new Error(`Column "${c.name}" cannot default to NULL`);
    return;
  }
  const d = c.default;
  const ok =
    (c.type === 'TEXT' && typeof d === 'string') ||
    (c.type === 'INTEGER' && (Number.isSafeInteger(d) || typeof d === 'boolean')) ||
    (c.type === 'REAL' && typeof d === 'number' && Number.isFinite(d));
  if (!ok) throw new Error(`Default for column "${c.name}" is incompatible with ${c.type}`);
}

export function validatePluginDatabaseSchema(schema: PluginDatabaseSchema): void {
  if (!Number.isSafeInteger(schema?.version) || schema.version < 1) throw new Error('Plugin database version must be a positive integer');
  if (!Array.isArray(schema.tables) || schema.tables.length === 0)
    throw new Error('Plugin database schema must declare at least one table');
  const tables = new Set<string>();
  for (const t of schema.tables) {
    if (!isIdentifier(t.name)) throw new Error(`Invalid plugin database table "${t.name}"; use lowercase snake_case`);
    if (tables.has(t.name)) throw new Error(`Duplicate plugin database table "${t.name}"`);
    tables.add(t.name);
    if (!Array.isArray(t.columns) || t.columns.length === 0) throw new Error(`Table "${t.name}" must declare at least one column`);
    const cols = new Set<string>();
    for (const c of t.columns) {
      if (!isIdentifier(c.name)) throw new Error(`Invalid plugin database column "${c.name}"; use lowercase snake_case`);
      if (cols.has(c.name)) throw new Error(`Duplicate column "${c.name}" in table "${t.name}"`);
      cols.add(c.name);
      if (!TYPES.has(c.type)) throw new Error(`Unsupported type for column "${t.name}.${c.name}"`);
      if (c.autoIncrement && !(c.type === 'INTEGER' && c.primaryKey))
        throw new Error(`Auto-increment column "${t.name}.${c.name}" must be an INTEGER primary key`);
      validateDefault(c);
    }
    if (t.columns.filter((c) => c.primaryKey).length > 1) throw new Error(`Table "${t.name}" cannot declare multiple primary keys`);
    const indexes = new Set<string>();
    for (const ix of t.indexes ?? []) {
      if (!isIdentifier(ix.name)) throw new Error(`Invalid plugin database index "${ix.name}"; use lowercase snake_case`);
      if (indexes.has(ix.name)) throw new Error(`Duplicate index "${ix.name}" in table "${t.name}"`);
      indexes.add(ix.name);
      if (!Array.isArray(ix.columns) || ix.columns.length === 0 || new Set(ix.columns).size !== ix.columns.length)
        throw new Error(`Index "${t.name}.${ix.name}" requires unique columns`);
      for (const col of ix.columns)
        if (!cols.has(col)) throw new Error(`Index "${t.name}.${ix.name}" references undeclared column "${col}"`);
    }
  }
  const froms = new Set<number>();
  for (const m of schema.migrations ?? []) {
    if (!Number.isSafeInteger(m.from) || m.from < 1 || m.to !== m.from + 1 || m.to > schema.version)
      throw new Error(
        `Plugin database migration ${m.from} → ${m.to} must be a forward contiguous step within schema version ${schema.version}`,
      );
    if (froms.has(m.from)) throw new Error(`Duplicate plugin database migration from version ${m.from}`);
    froms.add(m.from);
  }
}

function sqlLiteral(v: string | number | boolean | null): string {
  if (v === null) return 'NULL';
  if (typeof v === 'string') return `'${v.replaceAll("'", "''")}'`;
  if (typeof v === 'boolean') return v ? '1' : '0';
  return String(v);
}

export function columnText(c: PluginColumnDefinition): string {
  const parts: string[] = [c.name, c.type];
  if (c.primaryKey) parts.push('PRIMARY KEY');
  if (c.autoIncrement) parts.push('AUTOINCREMENT');
  if (c.notNull) parts.push('NOT NULL');
  if (c.unique && !c.primaryKey) parts.push('UNIQUE');
  if (c.default !== undefined) parts.push(`DEFAULT ${sqlLiteral(c.default)}`);
  return parts.join(' ');
}

export function createTableSql(pluginId: string, t: PluginTableDefinition): string {
  return `CREATE TABLE IF NOT EXISTS ${physicalTableName(pluginId, t.name)} (${t.columns.map(columnText).join(', ')})`;
}

export function createIndexSql(pluginId: string, table: string, ix: PluginIndexDefinition): string {
  return `CREATE ${ix.unique ? 'UNIQUE ' : ''}INDEX IF NOT EXISTS ${physicalIndexName(pluginId, table, ix.name)} ON ${physicalTableName(pluginId, table)} (${ix.columns.join(', ')})`;
}

/** The host metadata tables of plugins.db (the same text the native store creates). */
export const PLUGIN_STORE_SCHEMA = `CREATE TABLE IF NOT EXISTS __korvel_plugin_schema_versions (
    plugin_id TEXT PRIMARY KEY CHECK (length(plugin_id) > 0),
    version INTEGER NOT NULL CHECK (version > 0)
) STRICT;

CREATE TABLE IF NOT EXISTS __korvel_plugin_objects (
    plugin_id TEXT NOT NULL CHECK (length(plugin_id) > 0),
    object_type TEXT NOT NULL CHECK (object_type IN ('table', 'index')),
    logical_table TEXT NOT NULL CHECK (length(logical_table) > 0),
    logical_name TEXT NOT NULL CHECK (length(logical_name) > 0),
    physical_name TEXT NOT NULL CHECK (length(physical_name) > 0),
    PRIMARY KEY (plugin_id, object_type, logical_table, logical_name)
) STRICT;
`;
