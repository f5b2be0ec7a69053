// One file's table browser state, shared by the preview surface and its toolbar through the
// registry (one store per path for the life of the window).
import { invoke as frameworkInvoke } from '$framework';
import type { PluginFileEntry } from '$plugins/host/types';
import {
  DEFAULT_PAGE_SIZE,
  failureText,
  rowsToObjects,
  type DbPreviewInfo,
  type DbRow,
  type DbTableInfo,
  type DbTableRows,
} from './database-format';

export type DatabaseInvoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;

export class DatabaseStore {
  tables = $state<DbTableInfo[]>([]);
  selectedTableName = $state<string | null>(null);
  columns = $state<string[]>([]);
  rows = $state<DbRow[]>([]);
  totalRowCount = $state<number | null>(null);
  offset = $state(0);
  pageSize = $state(DEFAULT_PAGE_SIZE);
  isLoading = $state(false);
  isLoadingRows = $state(false);
  error = $state<string | null>(null);

  #file: PluginFileEntry | null = null;
  #invoke: DatabaseInvoke;
  // Only the newest page request may fill the grid.
  #pageSeq = 0;

  constructor(invoke: DatabaseInvoke = frameworkInvoke as DatabaseInvoke) {
    this.#invoke = invoke;
  }

  get selectedTable(): DbTableInfo | null {
    return this.tables.find((t) => t.name === this.selectedTableName) ?? null;
  }

  async loadFile(file: PluginFileEntry): Promise<void> {
    this.#file = file;
    this.isLoading = true;
    this.error = null;
    this.tables = [];
    this.columns = [];
    this.rows = [];
    this.selectedTableName = null;
    this.totalRowCount = null;
    this.offset = 0;
    try {
      const info = await this.#invoke<DbPreviewInfo>('sqlite_preview_list_tables_cmd', { path: file.path });
      this.tables = info.tables;
      if (info.tables.length > 0) await this.selectTable(info.tables[0].name);
    } catch (err) {
      this.error = failureText(err, 'Failed to open database');
    } finally {
      this.isLoading = false;
    }
  }

  async selectTable(name: string): Promise<void> {
    this.selectedTableName = name;
    this.offset = 0;
    await this.#loadPage();
  }

  async nextPage(): Promise<void> {
    if (this.totalRowCount !== null && this.offset + this.pageSize >= this.totalRowCount) return;
    this.offset += this.pageSize;
    await this.#loadPage();
  }

  async prevPage(): Promise<void> {
    if (this.offset === 0) return;
    this.offset = Math.max(0, this.offset - this.pageSize);
    await this.#loadPage();
  }

  async setPageSize(size: number): Promise<void> {
    this.pageSize = Math.max(1, Math.floor(size));
    this.offset = 0;
    await this.#loadPage();
  }

  async #loadPage(): Promise<void> {
    const file = this.#file;
    const table = this.selectedTableName;
    if (!file || table === null) return;
    const seq = ++this.#pageSeq;
    this.isLoadingRows = true;
    this.error = null;
    try {
      const page = await this.#invoke<DbTableRows>('sqlite_preview_query_table_cmd', {
        path: file.path,
        table,
        limit: this.pageSize,
        offset: this.offset,
      });
      if (seq !== this.#pageSeq) return;
      this.columns = page.columns;
      this.totalRowCount = page.totalCount;
      this.rows = rowsToObjects(page.columns, page.rows);
    } catch (err) {
      if (seq !== this.#pageSeq) return;
      this.error = failureText(err, 'Failed to query table');
      this.rows = [];
      this.columns = [];
    } finally {
      if (seq === this.#pageSeq) this.isLoadingRows = false;
    }
  }
}

export class DatabaseStoreRegistry {
  #stores = new Map<string, DatabaseStore>();
  #invoke: DatabaseInvoke | undefined;

  constructor(invoke?: DatabaseInvoke) {
    this.#invoke = invoke;
  }

  /** The store of the file's path; the first request creates it and starts loading the file. */
  getStore(file: PluginFileEntry): DatabaseStore {
    let store = this.#stores.get(file.path);
    if (!store) {
      store = new DatabaseStore(this.#invoke);
      this.#stores.set(file.path, store);
      void store.loadFile(file);
    }
    return store;
  }

  removeStore(path: string): void {
    this.#stores.delete(path);
  }
}

/** The window's one registry. */
export const databaseStoreRegistry = new DatabaseStoreRegistry();
