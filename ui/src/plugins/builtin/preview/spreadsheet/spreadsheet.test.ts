import { describe, expect, it, vi } from 'vitest';
import * as XLSX from 'xlsx';
import { parseWorkbook, writeWorkbook } from './spreadsheet-codec';
import { rowsToGrid } from './spreadsheet-format';
import { CONFLICT_MESSAGE, SpreadsheetStore, SpreadsheetStoreRegistry, type SpreadsheetIo } from './spreadsheet-store.svelte';
import type { SpreadsheetWorkerApi } from './spreadsheet-worker-client';
import {
  clearSpreadsheetThumbnailCachesForTests,
  loadSpreadsheetThumbnail,
  thumbLayout,
  type ThumbnailDeps,
} from './spreadsheet-thumbnail';

// The codec in-process stands in for the worker: same functions, same data.
const inProcess: SpreadsheetWorkerApi = {
  parse: async (bytes, kind, delimiter, limit) => parseWorkbook(bytes, kind, delimiter, limit),
  write: async (format, original, sheets) => writeWorkbook({ op: 'write', format, original, sheets }),
};

function fakeDisk(initial: Record<string, Uint8Array>) {
  const files = new Map(Object.entries(initial));
  let counter = 0;
  const revisions = new Map<string, string>([...files.keys()].map((k) => [k, `r${counter++}`]));
  const io: SpreadsheetIo = {
    read: async (path) => {
      const content = files.get(path);
      if (!content) throw new Error('No such file or directory');
      return { content: content.slice(), revision: revisions.get(path)! };
    },
    write: async (path, bytes, { expectedRevision }) => {
      if (revisions.get(path) !== expectedRevision) return { status: 'conflict', revision: revisions.get(path) ?? null };
      files.set(path, bytes);
      revisions.set(path, `r${counter++}`);
      return { status: 'saved', revision: revisions.get(path)! };
    },
    worker: async () => inProcess,
  };
  const changeOnDisk = (path: string, bytes: Uint8Array) => {
    files.set(path, bytes);
    revisions.set(path, `r${counter++}`);
  };
  return { io, files, changeOnDisk };
}

const text = (s: string) => new TextEncoder().encode(s);
const entry = (path: string, size?: number) => ({ name: path.split('/').pop()!, path, size });

function threeSheetXlsx(): Uint8Array {
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(
    wb,
    XLSX.utils.aoa_to_sheet([
      ['a', 'b'],
      [1, 2],
    ]),
    'One',
  );
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['x'], ['y']]), 'Two');
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['f'], [{ t: 'n', f: 'SUM(1,2)', v: 3 }]]), 'Three');
  return new Uint8Array(XLSX.write(wb, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
}

describe('sheet to grid', () => {
  it.each([
    [[], [], 0],
    [[[null, 'b', '']], ['Column 1', 'b', 'Column 3'], 0],
    [[['a', 'b'], [1, 2, 3], [4]], ['a', 'b'], 2],
  ] as [unknown[][], string[], number][])('%j', (rows, columns, count) => {
    const g = rowsToGrid(rows);
    expect(g.columns).toEqual(columns);
    expect(g.data).toHaveLength(count);
    for (const r of g.data) expect(r.cells).toHaveLength(columns.length);
  });

  it('a value beyond the header row gets a named column instead of being lost; text stays as it stands', () => {
    const g = rowsToGrid(parseWorkbook(text('a,b\n1,002,x\n3\n'), 'text', ',', undefined).sheets[0]);
    expect(g.columns).toEqual(['a', 'b', 'Column 3']);
    expect(g.data.map((r) => r.cells.map((c) => c.formatted))).toEqual([
      ['1', '002', 'x'],
      ['3', '', ''],
    ]);
  });
});

describe('spreadsheet store', () => {
  it('edits a CSV, saves it, and the file reads back with the edit; a second save after an outside change is refused', async () => {
    const disk = fakeDisk({ '/d/a.csv': text(',name\n1,"x, y"\n') });
    const store = new SpreadsheetStore(disk.io);
    await store.loadFile(entry('/d/a.csv'));
    expect(store.columns).toEqual(['Column 1', 'name']);
    expect(store.isDirty).toBe(false);
    store.updateCell(0, 1, 'changed');
    store.addColumn();
    expect(store.isDirty).toBe(true);
    expect(store.retainOnRelease).toBe(true);
    await store.saveFile();
    expect(store.error).toBeNull();
    expect(store.isDirty).toBe(false);
    expect(new TextDecoder().decode(disk.files.get('/d/a.csv'))).toBe('Column 1,name,Column 3\n1,changed,\n');

    store.updateCell(0, 0, 'mine');
    disk.changeOnDisk('/d/a.csv', text('theirs\n'));
    await store.saveFile();
    expect(store.error).toBe(CONFLICT_MESSAGE);
    expect(new TextDecoder().decode(disk.files.get('/d/a.csv'))).toBe('theirs\n');
    expect(store.isDirty).toBe(true);
    await store.revert();
    expect(store.columns).toEqual(['theirs']);
    expect(store.isDirty).toBe(false);
    expect(store.error).toBeNull();
  });

  it('the registry keeps one store per path and reloads it for a newer file only while nothing is edited', async () => {
    const disk = fakeDisk({ '/d/r.csv': text('a\n1\n') });
    const registry = new SpreadsheetStoreRegistry(disk.io);
    const store = registry.getStore({ name: 'r.csv', path: '/d/r.csv', modified: 1 });
    await vi.waitFor(() => expect(store.data[0]?.cells[0].value).toBe('1'));
    disk.changeOnDisk('/d/r.csv', text('a\n2\n'));
    expect(registry.getStore({ name: 'r.csv', path: '/d/r.csv', modified: 2 })).toBe(store);
    await vi.waitFor(() => expect(store.data[0]?.cells[0].value).toBe('2'));
    store.updateCell(0, 0, 'mine');
    disk.changeOnDisk('/d/r.csv', text('a\n3\n'));
    registry.getStore({ name: 'r.csv', path: '/d/r.csv', modified: 3 });
    await new Promise((r) => setTimeout(r, 20));
    expect(store.data[0].cells[0].value).toBe('mine');
  });

  it('an edit made while a save is under way stays unsaved', async () => {
    const disk = fakeDisk({ '/d/s.csv': text('a\n1\n') });
    let finish!: () => void;
    const gate = new Promise<void>((r) => (finish = r));
    const store = new SpreadsheetStore({ ...disk.io, write: async (...args) => (await gate, disk.io.write(...args)) });
    await store.loadFile(entry('/d/s.csv'));
    store.updateCell(0, 0, 'first');
    const saving = store.saveFile();
    await new Promise((r) => setTimeout(r, 0));
    store.updateCell(0, 0, 'second');
    finish();
    await saving;
    expect(new TextDecoder().decode(disk.files.get('/d/s.csv'))).toBe('a\nfirst\n');
    expect(store.isDirty).toBe(true);
  });

  it('saves a TSV as tab-separated text of its first sheet', async () => {
    const disk = fakeDisk({ '/d/t.tsv': text('a\tb\n1\t2\n') });
    const store = new SpreadsheetStore(disk.io);
    await store.loadFile(entry('/d/t.tsv'));
    expect(store.isWorkbook).toBe(false);
    store.updateHeader(1, 'b,c');
    store.addRow();
    await store.saveFile();
    expect(new TextDecoder().decode(disk.files.get('/d/t.tsv'))).toBe('a\tb,c\n1\t2\n\t\n');
  });

  it('keeps edits across sheet switches and writes every sheet of a workbook, untouched sheets as they were', async () => {
    const disk = fakeDisk({ '/d/w.xlsx': threeSheetXlsx() });
    const store = new SpreadsheetStore(disk.io);
    await store.loadFile(entry('/d/w.xlsx'));
    expect(store.sheetNames).toEqual(['One', 'Two', 'Three']);
    store.updateCell(0, 0, 'edited');
    store.selectSheet('Two');
    expect(store.columns).toEqual(['x']);
    store.updateCell(0, 0, 'z');
    store.selectSheet('One');
    expect(store.data[0].cells[0].value).toBe('edited');
    expect(store.isDirty).toBe(true);
    await store.saveFile();
    expect(store.isDirty).toBe(false);
    const back = XLSX.read(disk.files.get('/d/w.xlsx'), { type: 'array' });
    expect(back.SheetNames).toEqual(['One', 'Two', 'Three']);
    expect(XLSX.utils.sheet_to_json(back.Sheets.One, { header: 1 })).toEqual([
      ['a', 'b'],
      ['edited', 2],
    ]);
    expect(XLSX.utils.sheet_to_json(back.Sheets.Two, { header: 1 })).toEqual([['x'], ['z']]);
    expect(back.Sheets.Three.A2.f).toBe('SUM(1,2)');
  });

  it.each(['xls', 'ods'])('round-trips an edit in .%s', async (ext) => {
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['h'], ['v']]), 'S');
    const bytes = new Uint8Array(XLSX.write(wb, { type: 'array', bookType: ext === 'xls' ? 'biff8' : 'ods' }) as ArrayBuffer);
    const disk = fakeDisk({ [`/d/f.${ext}`]: bytes });
    const store = new SpreadsheetStore(disk.io);
    await store.loadFile(entry(`/d/f.${ext}`));
    store.updateCell(0, 0, 'new');
    await store.saveFile();
    const again = new SpreadsheetStore(disk.io);
    await again.loadFile(entry(`/d/f.${ext}`));
    expect(again.data[0].cells[0].value).toBe('new');
  });

  it('refuses a file over the size limit without reading it, and reports a broken workbook', async () => {
    const disk = fakeDisk({ '/d/bad.xlsx': text('PK\u0003\u0004 not really') });
    let reads = 0;
    const io = { ...disk.io, read: async (p: string) => (reads++, disk.io.read(p)) };
    const big = new SpreadsheetStore(io);
    await big.loadFile(entry('/d/big.csv', 40 * 1024 * 1024));
    expect(reads).toBe(0);
    expect(big.error).toMatch(/^This spreadsheet is too large to open here \(40 MB; the limit is 32 MB\)\.$/);
    const bad = new SpreadsheetStore(io);
    await bad.loadFile(entry('/d/bad.xlsx'));
    expect(bad.error).toBeTruthy();
    expect(bad.isDirty).toBe(false);
  });
});

describe('spreadsheet thumbnail', () => {
  const deps = (over: Partial<ThumbnailDeps> = {}): ThumbnailDeps & { grids: string[][][]; reads: number } => {
    const d: ThumbnailDeps & { grids: string[][][]; reads: number } = {
      grids: [] as string[][][],
      reads: 0,
      readText: async (): Promise<string> => (d.reads++, 'a,b,c,d,e\n1,2\n'),
      readBytes: async (): Promise<Uint8Array> => (d.reads++, new Uint8Array()),
      parse: inProcess.parse as ThumbnailDeps['parse'],
      draw: (g: string[][]) => (d.grids.push(g), 'data:image/png;base64,AA'),
      ...over,
    };
    return d;
  };

  it('draws 10 rows by 4 columns, shares one load per picture, and never reads an oversized file', async () => {
    clearSpreadsheetThumbnailCachesForTests();
    const d = deps();
    const f = { name: 'a.csv', path: '/a.csv', size: 20, modified: 1 };
    const [one, two] = await Promise.all([loadSpreadsheetThumbnail(f, 256, d), loadSpreadsheetThumbnail(f, 256, d)]);
    expect(one).toEqual({ ok: true, src: 'data:image/png;base64,AA' });
    expect(two).toEqual(one);
    expect(d.reads).toBe(1);
    expect(d.grids[0]).toHaveLength(10);
    expect(d.grids[0][0]).toEqual(['a', 'b', 'c', 'd']);
    expect(d.grids[0][1]).toEqual(['1', '2', '', '']);
    expect(d.grids[0][9]).toEqual(['', '', '', '']);
    expect(await loadSpreadsheetThumbnail({ name: 'b.csv', path: '/b.csv', size: 3_000_000 }, 256, d)).toEqual({
      ok: false,
      reason: 'oversized',
    });
    expect(d.reads).toBe(1);
  });

  it('draws an empty grid for blank first lines and fails a broken workbook as parse_failed', async () => {
    clearSpreadsheetThumbnailCachesForTests();
    const d = deps({ readText: async () => '\n\n\n\n\n\n\n\n\n\n\nlate,row\n' });
    expect((await loadSpreadsheetThumbnail({ name: 'e.csv', path: '/e.csv', size: 30 }, 300, d)).ok).toBe(true);
    expect(d.grids[0].flat().every((t) => t === '')).toBe(true);
    const broken = deps({ parse: async () => Promise.reject(new Error('bad')) });
    expect(await loadSpreadsheetThumbnail({ name: 'x.xlsx', path: '/x.xlsx', size: 30 }, 300, broken)).toEqual({
      ok: false,
      reason: 'parse_failed',
    });
  });

  it.each([
    [100, 256, 341.3333, 9.8462, 5],
    [512, 512, 682.6667, 19.6923, 10],
    [5000, 1024, 1365.3333, 39.3846, 20],
  ])('layout for size %d', (size, width, height, font, pad) => {
    const L = thumbLayout(size);
    expect(L.width).toBe(width);
    expect(L.height).toBeCloseTo(height, 3);
    expect(L.fontSize).toBeCloseTo(font, 3);
    expect(L.padX).toBe(pad);
  });
});
