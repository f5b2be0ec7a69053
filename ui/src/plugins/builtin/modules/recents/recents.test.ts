import { describe, expect, it } from 'vitest';
import { formatRecentAge, RecentsStore, splitRecentPath } from './recents';
import type { PluginDatabaseAPI } from '$plugins/host/database/plugin-database';

describe('recents', () => {
  it('adds by replacing the path, keeps 100, and notifies the panels only after a successful change', async () => {
    const calls: string[] = [];
    let fail = false;
    const db = {
      deleteFrom: async (t: string, w: string, v: unknown[]) => void calls.push(`delete ${t} ${w} ${v}`),
      insert: async (t: string, r: Record<string, unknown>) => {
        if (fail) throw new Error('locked');
        calls.push(`insert ${t} ${r.path} ${r.type} ${r.accessed_at}`);
        return 1;
      },
      execute: async (sql: string, v: unknown[]) => void calls.push(`${sql} ${v}`),
      update: async (t: string, r: Record<string, unknown>, w: string, v: unknown[]) => void calls.push(`update ${t} ${r.path} ${w} ${v}`),
    } as unknown as PluginDatabaseAPI;
    const store = new RecentsStore();
    store.db = db;
    store.now = () => 1000;
    let notified = 0;
    store.subscribe(() => notified++);
    await store.add('/home/a', 'directory');
    expect(calls).toEqual([
      'delete recents path = ? /home/a',
      'insert recents /home/a directory 1000',
      'DELETE FROM recents WHERE id NOT IN (SELECT id FROM recents ORDER BY accessed_at DESC LIMIT ?) 100',
    ]);
    expect(notified).toBe(1);
    fail = true;
    await store.add('/home/b', 'file');
    expect(notified).toBe(1);
    store.db = null;
    expect(await store.list()).toEqual([]);
  });

  it.each([
    [30_000, 'Just now'],
    [5 * 60_000, '5m ago'],
    [3 * 3_600_000, '3h ago'],
    [2 * 86_400_000, '2d ago'],
  ])('an entry %i ms old shows "%s"', (age, text) => {
    expect(formatRecentAge(10_000_000_000 - age, 10_000_000_000)).toBe(text);
  });

  it('splits a path into its name and parent', () => {
    expect(splitRecentPath('/home/u/docs/')).toEqual({ name: 'docs', parent: '/home/u' });
    expect(splitRecentPath('/notes.txt')).toEqual({ name: 'notes.txt', parent: '/' });
  });
});
