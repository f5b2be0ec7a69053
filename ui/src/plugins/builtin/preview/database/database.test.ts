import { describe, expect, it } from 'vitest';
import { databasePlugin, databasePreviewProvider } from '.';
import { canNextPage, cellText, rangeLabel, rowsToObjects, type DbTableRows } from './database-format';
import { DatabaseStore, DatabaseStoreRegistry } from './database-store.svelte';

const file = (name: string) => ({ name, path: `/data/${name}` });
const table = (name: string, rowCount: number | null) => ({ name, rowCount, columns: [], error: null });

/** A fake native half over tables of numbered rows (a table with a null count still has rows). */
function channel(tables: Record<string, { rows: number; count: number | null }>, { failList = false } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = async <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args });
    if (cmd === 'sqlite_preview_list_tables_cmd') {
      if (failList) throw 'Failed to prepare sqlite_master query: file is not a database';
      // The native half lists by name.
      return {
        path: args.path,
        tables: Object.keys(tables)
          .sort()
          .map((n) => table(n, tables[n].count)),
      } as T;
    }
    const t = tables[args.table as string];
    if (!t) throw `Unknown table: ${args.table}`;
    const offset = args.offset as number;
    const n = Math.max(0, Math.min(args.limit as number, t.rows - offset));
    const page: DbTableRows = {
      columns: ['id', 'id', 'v'],
      rows: Array.from({ length: n }, (_, i) => [0, offset + i + 1, null]),
      totalCount: t.count,
      offset,
      limit: args.limit as number,
    };
    return page as T;
  };
  return { invoke, calls };
}

describe('database preview store', () => {
  it('lists tables in the native order, shows the first, and pages through 250 rows', async () => {
    const { invoke, calls } = channel({ b: { rows: 5, count: 5 }, a: { rows: 250, count: 250 } });
    const store = new DatabaseStore(invoke);
    await store.loadFile(file('app.db'));
    expect(store.tables.map((t) => t.name)).toEqual(['a', 'b']);
    expect(store.selectedTableName).toBe('a');
    expect(store.selectedTable?.rowCount).toBe(250);
    // Of two columns with one name the later cell wins.
    expect(store.rows[0]).toEqual({ id: 1, v: null });
    const ranges = [rangeLabel(store.offset, store.rows.length, store.totalRowCount)];
    await store.nextPage();
    ranges.push(rangeLabel(store.offset, store.rows.length, store.totalRowCount));
    await store.nextPage();
    ranges.push(rangeLabel(store.offset, store.rows.length, store.totalRowCount));
    expect(ranges).toEqual(['1–100 of 250', '101–200 of 250', '201–250 of 250']);
    expect(canNextPage(store.offset, store.pageSize, store.rows.length, store.totalRowCount, false)).toBe(false);
    await store.nextPage(); // past the end: nothing is asked
    expect(calls.filter((c) => c.cmd === 'sqlite_preview_query_table_cmd').map((c) => c.args.offset)).toEqual([0, 100, 200]);
    await store.prevPage();
    expect(store.offset).toBe(100);
    await store.selectTable('b');
    expect([store.offset, store.rows.length, store.totalRowCount]).toEqual([0, 5, 5]);
  });

  it('keeps paging a table without a count while pages are full', async () => {
    const { invoke } = channel({ t: { rows: 100, count: null } });
    const store = new DatabaseStore(invoke);
    await store.loadFile(file('t.sqlite'));
    expect(canNextPage(store.offset, store.pageSize, store.rows.length, store.totalRowCount, false)).toBe(true);
    await store.nextPage();
    expect(store.rows).toEqual([]);
    expect(rangeLabel(store.offset, store.rows.length, store.totalRowCount)).toBe('0–100');
    expect(canNextPage(store.offset, store.pageSize, store.rows.length, store.totalRowCount, false)).toBe(false);
  });

  it('reports the native failure texts unchanged', async () => {
    const failing = new DatabaseStore(channel({}, { failList: true }).invoke);
    await failing.loadFile(file('notes.db'));
    expect([failing.error, failing.isLoading, failing.tables]).toEqual([
      'Failed to prepare sqlite_master query: file is not a database',
      false,
      [],
    ]);

    const store = new DatabaseStore(channel({ t: { rows: 1, count: 1 } }).invoke);
    await store.loadFile(file('x.db'));
    await store.selectTable('gone');
    expect(store.error).toBe('Unknown table: gone');
    expect([store.rows, store.columns]).toEqual([[], []]);
    const objectError = new DatabaseStore(async () => Promise.reject({ code: 1 }));
    await objectError.loadFile(file('y.db'));
    expect(objectError.error).toBe('Failed to open database');
  });

  it('shares one store per path and loads it once', async () => {
    const { invoke, calls } = channel({ t: { rows: 1, count: 1 } });
    const registry = new DatabaseStoreRegistry(invoke);
    const s = registry.getStore(file('x.db'));
    expect(registry.getStore(file('x.db'))).toBe(s);
    await Promise.resolve();
    expect(calls.filter((c) => c.cmd === 'sqlite_preview_list_tables_cmd')).toHaveLength(1);
    registry.removeStore('/data/x.db');
    expect(registry.getStore(file('x.db'))).not.toBe(s);
  });
});

describe('database preview texts and matching', () => {
  it('formats cells', () => {
    expect([cellText('a'), cellText(3), cellText(1.5), cellText(true), cellText({ __blob__: 16 }), cellText([1])]).toEqual([
      'a',
      '3',
      '1.5',
      'true',
      '[BLOB · 16 bytes]',
      '[1]',
    ]);
    expect(rowsToObjects(['a'], [[1], [2]])).toEqual([{ a: 1 }, { a: 2 }]);
  });

  it('handles database names, a bare "sqlite" included', () => {
    const handles = (name: string) => databasePreviewProvider.canHandle!(file(name), {} as never);
    expect(['a.db', 'B.SQLITE', 'c.sqlite3', 'd.db3', 'e.s3db', 'f.sl3', 'sqlite'].every(handles)).toBe(true);
    expect(['a.txt', 'db.json', 'sqlite.zip'].some(handles)).toBe(false);
    expect(databasePlugin.id).toBe('korvel.database');
  });
});
