import { describe, expect, it } from 'vitest';
import { rewriteScopedSql } from '$plugins/host/database/sql-filter';
import { getPreviewRegistry } from '$plugins/host/preview-registry.svelte';
import { folderPreviewPlugin } from '.';
import { formatFolderCount, formatFolderDate, formatFolderSize } from './folder-format';
import { FOLDER_CACHE_UPSERT, FolderFilesystemStats, type FolderCacheDatabase, type FolderStats } from './folder-stats.svelte';

const stats = (files: number, size = 0): FolderStats => ({
  total_files: files,
  total_folders: 1,
  total_size: size,
  hidden_files: 0,
  file_types: [],
  oldest_modified: null,
  newest_modified: null,
});

/** A fake command channel: each walk waits until the test settles it. */
function channel() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const invoke = <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args });
    if (cmd === 'cancel_folder_scan_cmd') {
      pending.get(args.scanId as string)?.reject('cancelled');
      return Promise.resolve(null as T);
    }
    return new Promise<T>((resolve, reject) => pending.set(args.scanId as string, { resolve: resolve as (v: unknown) => void, reject }));
  };
  return { invoke, calls, pending };
}

function cacheDb(rows: Record<string, Record<string, unknown>> = {}, { failWrites = false } = {}) {
  const writes: unknown[][] = [];
  const db: FolderCacheDatabase = {
    async query(_sql, values) {
      const row = rows[values![0] as string];
      return row ? [row] : [];
    },
    async execute(_sql, values) {
      if (failWrites) throw new Error('disk full');
      writes.push(values!);
      return {};
    },
  };
  return { db, writes };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('folder statistics view', () => {
  it('walks under its own scan id, shows the result and writes it to the cache', async () => {
    const ch = channel();
    const { db, writes } = cacheDb();
    const v = new FolderFilesystemStats('/a', { invoke: ch.invoke, database: db, now: () => 42 });
    await tick();
    expect(v.statsLoading).toBe(true);
    expect(ch.calls[0]).toEqual({ cmd: 'get_folder_stats_cmd', args: { path: '/a', scanId: v.scanId } });
    ch.pending.get(v.scanId)!.resolve(stats(3, 1536));
    await v.done;
    await tick();
    expect([v.counts, v.stats?.total_size, v.statsLoading, v.countsLoading]).toEqual([
      { total_files: 3, total_folders: 1 },
      1536,
      false,
      false,
    ]);
    expect(writes).toEqual([['/a', 42, JSON.stringify({ total_files: 3, total_folders: 1 }), JSON.stringify(stats(3, 1536))]]);
  });

  it('paints cached figures at once and keeps them when the new walk fails', async () => {
    const ch = channel();
    const { db } = cacheDb({ '/a': { counts_json: '{"total_files":7,"total_folders":2}', stats_json: 'not json' } });
    const v = new FolderFilesystemStats('/a', { invoke: ch.invoke, database: db });
    await tick();
    expect([v.counts?.total_files, v.countsLoading, v.statsLoading]).toEqual([7, false, true]);
    ch.pending.get(v.scanId)!.reject('Path does not exist or is not a directory');
    await v.done;
    expect([v.counts?.total_files, v.stats, v.statsLoading]).toEqual([7, null, false]);
  });

  it('showing another folder cancels the first walk, whose late answer changes nothing', async () => {
    const ch = channel();
    const first = new FolderFilesystemStats('/a', { invoke: ch.invoke });
    await tick();
    const resolveFirst = ch.pending.get(first.scanId)!.resolve;
    first.destroy();
    const second = new FolderFilesystemStats('/b', { invoke: ch.invoke });
    await tick();
    expect(ch.calls.map((c) => c.cmd)).toEqual(['get_folder_stats_cmd', 'cancel_folder_scan_cmd', 'get_folder_stats_cmd']);
    expect(ch.calls[1].args).toEqual({ scanId: first.scanId });
    expect(second.scanId).not.toBe(first.scanId);
    resolveFirst(stats(99));
    await first.done;
    expect(first.stats).toBeNull();
  });

  it('ignores a failed cache write', async () => {
    const ch = channel();
    const { db } = cacheDb({}, { failWrites: true });
    const v = new FolderFilesystemStats('/a', { invoke: ch.invoke, database: db });
    await tick();
    ch.pending.get(v.scanId)!.resolve(stats(1));
    await v.done;
    expect(v.stats?.total_files).toBe(1);
  });

  it('keeps its cache statement inside the plugin database filter', () => {
    expect(() => rewriteScopedSql(FOLDER_CACHE_UPSERT, 'korvel.folder', ['folder_cache'])).not.toThrow();
  });
});

describe('folder texts', () => {
  it.each([
    [0, '0 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024 KB'],
    [1024 ** 5 * 3, '3072 TB'],
  ])('size %d reads %s', (bytes, text) => expect(formatFolderSize(bytes)).toBe(text));
  it.each([
    [999, '999'],
    [1500, '1.5K'],
    [2_000_000, '2.0M'],
  ])('count %d reads %s', (n, text) => expect(formatFolderCount(n)).toBe(text));
  it('shows "-" for a file modified at the epoch itself', () => {
    expect(formatFolderDate(0)).toBe('-');
    expect(formatFolderDate(null)).toBe('-');
    expect(formatFolderDate(86400 * 365)).not.toBe('-');
  });
});

describe('folder preview provider', () => {
  it('takes directories and nothing else', () => {
    const registry = getPreviewRegistry();
    const provider = folderPreviewPlugin.providers[0] as Parameters<typeof registry.register>[0];
    registry.register(provider);
    try {
      expect(registry.getProviderForFile({ name: 'd', path: '/d', is_dir: true })?.id).toBe('korvel.folder.preview');
      expect(registry.getProviderForFile({ name: 'f.txt', path: '/f.txt', is_dir: false })?.id).not.toBe('korvel.folder.preview');
    } finally {
      registry.unregister(provider.id);
    }
  });
});
