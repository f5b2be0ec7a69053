import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GlobalTagsService, type GlobalTagRecord } from './global-tags.service.svelte';
import {
  REFRESH_DEBOUNCE_MS,
  WorkspaceTagIndexService,
  type WorkspacePropertyBrowserProjectionSnapshot,
} from './workspace-tag-index.service.svelte';
import {
  buildGlobalPropertyDefs,
  isGlobalPropertyId,
  isGlobalPropertyType,
  mergeGlobalProperties,
  mergeTagsByPathInto,
  tagNamesFromPropertyValue,
  workspaceFilenameFromPath,
} from './global-properties';
import { normalizeTagNames } from '$shared/utils/tag-names';

const record = (tagId: string, label: string, colorJson: string | null = null, icon: string | null = null): GlobalTagRecord => ({
  tagId,
  label,
  icon,
  colorJson,
});

describe('the global tag catalog', () => {
  function service(records: GlobalTagRecord[]) {
    const calls: Array<[string, Record<string, unknown> | undefined]> = [];
    let failNext = false;
    const invoke = async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push([cmd, args]);
      if (failNext) {
        failNext = false;
        throw 'profile store does not exist: /p';
      }
      if (cmd === 'list_global_tags_cmd') return records as T;
      if (cmd === 'upsert_global_tag_cmd') {
        const r = args!.request as { tagId: string; label: string; icon: string | null; colorJson: string | null };
        return { ...r, definitionRevision: 1, lifecycle: 'active' } as T;
      }
      return null as T;
    };
    return { s: new GlobalTagsService(invoke), calls, fail: () => (failNext = true) };
  }

  it('maps the records to options, reading the colour forms and defaulting to gray', async () => {
    const { s, calls } = service([
      record('t1', 'Work'),
      record('t2', 'Home', '"red"'),
      record('t3', 'Fun', '{"kind":"rgb","r":1,"g":2,"b":3}', 'mdi:star'),
      record('t4', 'Odd', 'not json'),
      record('t5', 'Bare', '{"r":9,"g":8,"b":7}'),
    ]);
    await s.ready();
    expect(calls).toEqual([['list_global_tags_cmd', { includeRetired: false }]]);
    expect(s.tags).toEqual([
      { id: 't1', value: 'Work', icon: null, color: { kind: 'theme', token: 'gray' }, sortOrder: 0 },
      { id: 't2', value: 'Home', icon: null, color: { kind: 'theme', token: 'red' }, sortOrder: 1 },
      { id: 't3', value: 'Fun', icon: 'mdi:star', color: { kind: 'rgb', r: 1, g: 2, b: 3 }, sortOrder: 2 },
      { id: 't4', value: 'Odd', icon: null, color: { kind: 'theme', token: 'gray' }, sortOrder: 3 },
      { id: 't5', value: 'Bare', icon: null, color: { kind: 'rgb', r: 9, g: 8, b: 7 }, sortOrder: 4 },
    ]);
    await s.ready();
    expect(calls).toHaveLength(1);
  });

  it('upserts in place or at the end, retires, and keeps everything on failure', async () => {
    const { s, calls, fail } = service([record('a', 'Zed'), record('b', 'Alpha')]);
    await s.ready();
    const replaced = await s.upsertOption({ id: 'a', value: 'Zed 2', color: { kind: 'theme', token: 'blue' } });
    expect(calls.at(-1)).toEqual([
      'upsert_global_tag_cmd',
      { request: { tagId: 'a', label: 'Zed 2', icon: null, colorJson: '{"kind":"theme","token":"blue"}' } },
    ]);
    expect(replaced).toMatchObject({ id: 'a', value: 'Zed 2', sortOrder: 0, color: { kind: 'theme', token: 'blue' } });
    await s.upsertOption({ id: 'c', value: 'Aaa', color: { kind: 'rgb', r: 1, g: 2, b: 3 } });
    expect(calls.at(-1)![1]).toMatchObject({ request: { colorJson: '{"kind":"rgb","r":1,"g":2,"b":3}' } });
    expect(s.tags.map((t) => [t.id, t.sortOrder])).toEqual([
      ['a', 0],
      ['b', 1],
      ['c', 2],
    ]);

    const before = s.tags;
    fail();
    expect(await s.upsertOption({ id: 'd', value: 'D' })).toBeNull();
    fail();
    expect(await s.retireTag('a')).toBe(false);
    fail();
    await s.refresh();
    expect(s.tags).toBe(before);

    expect(await s.retireTag('a')).toBe(true);
    expect(calls.at(-1)).toEqual(['retire_global_tag_cmd', { tagId: 'a' }]);
    expect(s.tags.map((t) => [t.id, t.sortOrder])).toEqual([
      ['b', 1],
      ['c', 2],
    ]);
  });
});

describe('the workspace tag index', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const snapshot = (n: number): WorkspacePropertyBrowserProjectionSnapshot => ({
    tagsByPath: { [`/w/f${n}`]: ['Work'] },
    files: [
      {
        path: `/w/f${n}`,
        workspaceId: 'w',
        fileId: `m${n}`,
        workspaceRootPath: '/w',
        workspaceDisplayName: 'w',
        isDir: false,
        available: true,
        tags: ['Work'],
        rating: null,
        calendar: null,
      },
    ],
    options: [{ value: 'Work', color: { kind: 'theme', token: 'red' } }],
    optionLabels: ['Work'],
  });

  function index() {
    const loads: Array<{ resolve: (s: WorkspacePropertyBrowserProjectionSnapshot) => void; reject: (e: unknown) => void }> = [];
    const svc = new WorkspaceTagIndexService(() => new Promise((resolve, reject) => loads.push({ resolve, reject })));
    return { svc, loads };
  }

  it('fetches once after a burst of invalidations', async () => {
    const { svc, loads } = index();
    svc.init();
    for (let i = 0; i < 10; i++) {
      svc.invalidateAllWorkspacesTagIndex();
      await vi.advanceTimersByTimeAsync(REFRESH_DEBOUNCE_MS / 5);
    }
    expect(loads).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(REFRESH_DEBOUNCE_MS);
    expect(loads).toHaveLength(1);
    loads[0].resolve(snapshot(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(svc.allWorkspacesTagIndex).toEqual({ '/w/f1': ['Work'] });
    expect(svc.tagFiles).toBe(svc.propertyFiles);
    expect(svc.tagFilterChipValues).toEqual(['Work']);
    svc.destroy();
  });

  it('loads once more for invalidations during a load, and its waiters resolve after that one', async () => {
    const { svc, loads } = index();
    const first = svc.ensureAllWorkspacesTagIndexFresh();
    let done = false;
    void first.then(() => (done = true));
    svc.invalidateAllWorkspacesTagIndex();
    svc.invalidateAllWorkspacesTagIndex();
    const joined = svc.ensureAllWorkspacesTagIndexFresh();
    expect(joined).toBe(first);
    loads[0].resolve(snapshot(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads).toHaveLength(2);
    expect(done).toBe(false);
    loads[1].resolve(snapshot(2));
    await first;
    expect(svc.allWorkspacesTagIndex).toEqual({ '/w/f2': ['Work'] });
    // The debounce that the invalidations started finds the index fresh.
    await vi.advanceTimersByTimeAsync(REFRESH_DEBOUNCE_MS * 2);
    expect(loads).toHaveLength(2);
  });

  it('keeps the last good snapshot when a load fails, and reads missing fields as empty', async () => {
    const { svc, loads } = index();
    const a = svc.ensureAllWorkspacesTagIndexFresh();
    loads[0].resolve(snapshot(1));
    await a;
    svc.invalidateAllWorkspacesTagIndex();
    const b = svc.ensureAllWorkspacesTagIndexFresh();
    loads[1].reject('workspace unavailable');
    await b;
    expect(svc.tagOptions).toEqual([{ value: 'Work', color: { kind: 'theme', token: 'red' } }]);
    expect(svc.tagFiles).toHaveLength(1);
    svc.invalidateAllWorkspacesTagIndex();
    const c = svc.ensureAllWorkspacesTagIndexFresh();
    loads[2].resolve({});
    await c;
    expect([svc.tagFiles, svc.tagOptions, svc.tagFilterChipValues, svc.allWorkspacesTagIndex]).toEqual([[], [], [], {}]);
    svc.destroy();
  });
});

describe('global property helpers', () => {
  const options = [
    { id: 't1', value: 'Work', sortOrder: 0 },
    { id: 't2', value: '', sortOrder: 1 },
  ];

  it('builds the three global definitions and merges the catalog into the tags slot only', () => {
    expect(buildGlobalPropertyDefs(options).map((d) => [d.id, d.displayName, d.type, d.sortOrder])).toEqual([
      ['tags', 'Tags', 'tags', 0],
      ['rating', 'Rating', 'rating', 1],
      ['calendar', 'Calendar', 'calendar', 2],
    ]);
    const props = [
      { id: 'p1', type: 'text' },
      { id: 'x', name: 'Old', type: 'tags', config: { keep: 1, options: [] } },
    ];
    expect(mergeGlobalProperties(props, options)).toEqual([
      { id: 'p1', type: 'text' },
      { id: 'tags', name: 'tags', type: 'tags', config: { keep: 1, options } },
    ]);
    const withoutTags = [
      { id: 'p1', type: 'text' },
      { id: 'rating', type: 'rating' },
    ];
    expect(mergeGlobalProperties(withoutTags, options)).toEqual(withoutTags);
    expect([
      isGlobalPropertyType('calendar'),
      isGlobalPropertyType('date'),
      isGlobalPropertyId('rating'),
      isGlobalPropertyId('p1'),
    ]).toEqual([true, false, true, false]);
  });

  it('normalises, reads and merges tag names', () => {
    expect(normalizeTagNames([' Work', 'work ', '', null, 'Home'])).toEqual(['Work', 'Home']);
    const property = { config: { options } };
    expect(tagNamesFromPropertyValue(property, { selectedOptions: ['t1', 't2', 'gone'] })).toEqual(['Work']);
    const target: Record<string, string[]> = { '/keep': ['A'] };
    mergeTagsByPathInto(target, property, { '/a': { selectedOptions: ['t1'] }, '/b': { selectedOptions: ['gone'] }, '/c': null });
    expect(target).toEqual({ '/keep': ['A'], '/a': ['Work'] });
    expect(workspaceFilenameFromPath('C:\\w\\notes\\')).toBe('notes');
    expect(workspaceFilenameFromPath('/')).toBe('/');
  });
});
