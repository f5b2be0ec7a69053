// One store per spreadsheet file: the parsed workbook, the grid of the active sheet, edits kept per
// sheet while the user switches, and a revision-checked save that never overwrites a file that
// changed on disk since it was read.
import { errorText } from '$framework/errors';
import type { PluginFileEntry } from '$plugins/host/types';
import type { PreviewToolbarEditorState } from '$plugins/host/preview/session-registry';
import {
  readPluginBinaryFile,
  writePluginBinaryFile,
  type PluginBinaryFileSnapshot,
  type PluginBinaryWriteOptions,
  type PluginBinaryWriteResult,
} from '$shared/utils/binary-ipc';
import { emitFileSaved } from '../document-io';
import {
  extensionOf,
  gridSnapshot,
  gridToRows,
  isWorkbookPath,
  MAX_SPREADSHEET_BYTES,
  rowsToGrid,
  type Grid,
  type ParsedWorkbook,
  type Row,
  type SpreadsheetFormat,
} from './spreadsheet-format';
import type { SpreadsheetWorkerApi } from './spreadsheet-worker-client';

export const CONFLICT_MESSAGE = 'The file changed outside Korvel. Revert to reload it before saving.';

export interface SpreadsheetIo {
  read(path: string): Promise<PluginBinaryFileSnapshot>;
  write(path: string, bytes: Uint8Array, options: PluginBinaryWriteOptions): Promise<PluginBinaryWriteResult>;
  worker(): Promise<SpreadsheetWorkerApi>;
  saved?(path: string): void;
}

const defaultIo: SpreadsheetIo = {
  read: readPluginBinaryFile,
  write: writePluginBinaryFile,
  worker: async () => (await import('./spreadsheet-worker-client')).spreadsheetWorker,
  saved: emitFileSaved,
};

export function tooLargeMessage(size: number): string {
  const mb = (n: number) => `${Math.round((n / (1024 * 1024)) * 10) / 10} MB`;
  return `This spreadsheet is too large to open here (${mb(size)}; the limit is ${mb(MAX_SPREADSHEET_BYTES)}).`;
}

export class SpreadsheetStore {
  data = $state<Row[]>([]);
  columns = $state<string[]>([]);
  sheetNames = $state<string[]>([]);
  activeSheetName = $state<string | null>(null);
  isLoading = $state(false);
  isSwitchingSheet = $state(false);
  isSaving = $state(false);
  error = $state<string | null>(null);
  #workbook: ParsedWorkbook | null = null;
  #original: Uint8Array | null = null;
  #revision: string | null = null;
  #file: PluginFileEntry | null = null;
  #sheetCache = new Map<string, Grid>();
  #loadedHash = $state('');
  #io: SpreadsheetIo;
  #loadToken = 0;

  constructor(io: SpreadsheetIo = defaultIo) {
    this.#io = io;
  }

  get path(): string | null {
    return this.#file?.path ?? null;
  }

  /** Whether the entry was modified since the load and the store holds no edits of its own. */
  isStaleFor(file: PluginFileEntry): boolean {
    const loaded = this.#file;
    if (!loaded || this.isLoading || this.isSaving || this.isDirty) return false;
    return file.modified != null && loaded.modified != null && file.modified !== loaded.modified;
  }

  get isWorkbook(): boolean {
    return !!this.#file && isWorkbookPath(this.#file.path);
  }

  async loadFile(file: PluginFileEntry): Promise<void> {
    const token = ++this.#loadToken;
    this.#file = file;
    this.#sheetCache = new Map();
    this.sheetNames = [];
    this.isLoading = true;
    this.error = null;
    try {
      if (typeof file.size === 'number' && file.size > MAX_SPREADSHEET_BYTES) throw new Error(tooLargeMessage(file.size));
      const snap = await this.#io.read(file.path);
      if (snap.content.length > MAX_SPREADSHEET_BYTES) throw new Error(tooLargeMessage(snap.content.length));
      const ext = extensionOf(file.path);
      const worker = await this.#io.worker();
      const text = ext === 'csv' || ext === 'tsv';
      // The worker gets its own copy; the original bytes stay here for the save.
      const parsed = await worker.parse(snap.content.slice(), text ? 'text' : 'binary', text ? (ext === 'tsv' ? '\t' : ',') : undefined);
      if (token !== this.#loadToken) return;
      this.#workbook = parsed;
      this.#original = snap.content;
      this.#revision = snap.revision;
      this.sheetNames = parsed.sheetNames;
      this.activeSheetName = parsed.sheetNames[0] ?? null;
      this.#applyGrid(rowsToGrid(parsed.sheets[0] ?? []));
      this.#loadedHash = this.#hash();
    } catch (err) {
      if (token !== this.#loadToken) return;
      this.error = errorText(err, 'Failed to load spreadsheet');
    } finally {
      if (token === this.#loadToken) this.isLoading = false;
    }
  }

  #applyGrid(g: Grid): void {
    this.columns = g.columns;
    this.data = g.data;
  }

  #activeGrid(): Grid {
    return { columns: this.columns, data: this.data };
  }

  #gridOf(name: string): Grid {
    const cached = this.#sheetCache.get(name);
    if (cached) return cached;
    const i = this.#workbook?.sheetNames.indexOf(name) ?? -1;
    return rowsToGrid(i >= 0 ? (this.#workbook?.sheets[i] ?? []) : []);
  }

  #hash(): string {
    const names = this.#workbook?.sheetNames ?? [];
    return JSON.stringify(names.map((n) => gridSnapshot(n === this.activeSheetName ? this.#activeGrid() : this.#gridOf(n))));
  }

  get isDirty(): boolean {
    if (!this.#workbook) return false;
    return this.#hash() !== this.#loadedHash;
  }

  selectSheet(name: string): void {
    if (!this.isWorkbook || !this.#workbook || name === this.activeSheetName || !this.#workbook.sheetNames.includes(name)) return;
    this.isSwitchingSheet = true;
    try {
      if (this.activeSheetName !== null) this.#sheetCache.set(this.activeSheetName, this.#activeGrid());
      this.activeSheetName = name;
      this.#applyGrid(this.#gridOf(name));
    } catch (err) {
      this.error = errorText(err, 'Failed to load sheet');
    } finally {
      this.isSwitchingSheet = false;
    }
  }

  async saveFile(): Promise<void> {
    const file = this.#file;
    if (!file || !this.#workbook || this.isSaving) return;
    this.isSaving = true;
    try {
      if (this.activeSheetName !== null) this.#sheetCache.set(this.activeSheetName, this.#activeGrid());
      // What is written now; an edit made while the write is under way stays unsaved.
      const savedHash = this.#hash();
      // Plain copies: the grids are reactive proxies, which cannot travel to the worker.
      const sheets: Record<string, unknown[][]> = {};
      for (const [name, grid] of this.#sheetCache) sheets[name] = $state.snapshot(gridToRows(grid)) as unknown[][];
      const ext = extensionOf(file.path);
      const format: SpreadsheetFormat = ext === 'csv' || ext === 'tsv' || ext === 'xls' || ext === 'ods' ? ext : 'xlsx';
      const worker = await this.#io.worker();
      const text = format === 'csv' || format === 'tsv';
      const bytes = await worker.write(
        format,
        text || !this.#original ? null : this.#original.slice(),
        text
          ? { [this.#workbook.sheetNames[0]]: $state.snapshot(gridToRows(this.#gridOf(this.#workbook.sheetNames[0]))) as unknown[][] }
          : sheets,
      );
      const result = await this.#io.write(file.path, bytes, { expectedRevision: this.#revision });
      if (result.status === 'conflict') {
        this.error = CONFLICT_MESSAGE;
        return;
      }
      this.#revision = result.revision;
      this.#original = bytes;
      // Our own write moves the modification time: it must not count as an outside change.
      this.#file = { ...file, modified: null };
      this.#loadedHash = savedHash;
      this.error = null;
      this.#io.saved?.(file.path);
    } catch (err) {
      this.error = errorText(err, 'Failed to save spreadsheet');
    } finally {
      this.isSaving = false;
    }
  }

  async revert(): Promise<void> {
    if (this.#file) await this.loadFile(this.#file);
  }

  updateCell(row: number, col: number, value: string): void {
    const r = this.data[row];
    if (!r || col < 0 || col >= r.cells.length) return;
    r.cells[col] = { value, formatted: value };
  }

  updateHeader(col: number, text: string): void {
    if (col < 0 || col >= this.columns.length) return;
    this.columns[col] = text;
  }

  addRow(): void {
    if (this.columns.length === 0) this.columns = ['Column 1'];
    this.data.push({ index: this.data.length, cells: this.columns.map(() => ({ value: '', formatted: '' })) });
  }

  addColumn(): void {
    this.columns.push(`Column ${this.columns.length + 1}`);
    for (const r of this.data) r.cells.push({ value: '', formatted: '' });
  }

  get editor(): PreviewToolbarEditorState {
    return {
      isDirty: this.isDirty,
      saving: this.isSaving,
      onSave: () => this.saveFile(),
      onRevert: () => this.revert(),
      showDirtyIndicator: false,
    } as PreviewToolbarEditorState;
  }

  get retainOnRelease(): boolean {
    return this.isDirty || this.isSaving;
  }

  dispose(): void {}
}

export class SpreadsheetStoreRegistry {
  #stores = new Map<string, SpreadsheetStore>();
  #io: SpreadsheetIo | undefined;

  constructor(io?: SpreadsheetIo) {
    this.#io = io;
  }

  getStore(file: PluginFileEntry): SpreadsheetStore {
    let store = this.#stores.get(file.path);
    if (!store) {
      store = new SpreadsheetStore(this.#io);
      this.#stores.set(file.path, store);
      void store.loadFile(file);
    } else if (store.isStaleFor(file)) {
      // Changed on disk since it was read and nothing is edited here: show the file as it is now.
      void store.loadFile(file);
    }
    return store;
  }
}

export const spreadsheetRegistry = new SpreadsheetStoreRegistry();
