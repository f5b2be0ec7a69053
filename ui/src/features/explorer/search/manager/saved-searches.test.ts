import { describe, expect, it, vi } from 'vitest';
import { SavedSearchesManager } from './saved-searches.svelte';
import { defaultSearchQuery } from '../services/search-query';

function store(initial: unknown[] = []) {
  const s = {
    savedSearches: initial,
    ready: () => Promise.resolve(),
    setSavedSearches: vi.fn((items: unknown[]) => void (s.savedSearches = items)),
  };
  return s;
}

describe('SavedSearchesManager', () => {
  it('saves, duplicates, pins and persists whole lists', async () => {
    const st = store();
    const m = new SavedSearchesManager(st);
    m.init();
    await expect(m.save(defaultSearchQuery(true), '  ')).rejects.toThrow('Saved search name is required');
    const q = { ...defaultSearchQuery(true), text: 'x', scope: { kind: 'pane' as const, path: '/p', recursive: true } };
    const a = await m.save(q, ' Photos ', '/p');
    expect(a).toMatchObject({ name: 'Photos', originPath: '/p', query: { scope: { kind: 'pane', recursive: true } } });
    expect('path' in a.query.scope).toBe(false);
    const b = await m.save(defaultSearchQuery(false), 'Other');
    await m.duplicate(a.id);
    expect(m.list().map((e) => e.name)).toEqual(['Photos', 'Copy of Photos', 'Other']);
    await m.togglePinned(b.id);
    expect(m.list()[0].name).toBe('Other');
    await m.rename(a.id, '');
    expect(m.get(a.id)!.name).toBe('Photos');
    expect(st.setSavedSearches).toHaveBeenCalledTimes(4);
    expect((st.savedSearches as unknown[]).length).toBe(3);
  });

  it('loads stored entries with normalised trees and applies one to a pane', async () => {
    const stored = [
      {
        id: '1',
        name: 'Old',
        createdAt: 1,
        updatedAt: 1,
        originPath: '/o',
        query: { ...defaultSearchQuery(true), filterGroup: { conditions: [{ property: 'name', operator: 'is_true' }] } },
      },
      { bad: true },
    ];
    const m = new SavedSearchesManager(store(stored));
    m.init();
    await Promise.resolve();
    await Promise.resolve();
    expect(m.list()).toHaveLength(1);
    expect(m.get('1')!.query.filterGroup.children[0]).toMatchObject({ operator: 'is', value: true });
    const order: string[] = [];
    const pane = {
      navigateTo: vi.fn(async () => void order.push('nav')),
      openSearch: vi.fn(() => void order.push('open')),
      replaceQuery: vi.fn(() => void order.push('query')),
    };
    expect(await m.applyToPane('1', pane)).toBe(true);
    expect(order).toEqual(['nav', 'open', 'query']);
    expect(await m.applyToPane('nope', pane)).toBe(false);
  });
});
