import { describe, expect, it, vi } from 'vitest';
import type { WorkspacePropertyProjectionFile } from '$features/workspace/global-tags/workspace-tag-index.service.svelte';
import {
  activeFileNodeIds,
  buildCalendarForest,
  buildRatingsForest,
  buildTagsForest,
  effectiveCalendarDate,
  fileRowAriaLabel,
  fileRowDetail,
  msUntilMidnightRefresh,
  pruneExpandedIds,
  readPropertyBrowserPreferences,
  resolveActiveFilePath,
  toggleExpanded,
  type PropertyBrowserFileData,
  type PropertyBrowserTreeNode,
} from './property-browser.logic';
import {
  openPropertyBrowserPage,
  openPropertyBrowserRow,
  type OpenTargetPane,
  type PropertyBrowserOpenHost,
} from './property-browser-open';
import { watchGlobalScalarWrites } from './property-browser-freshness';
import { propertyBrowserCommands } from './property-browser-commands';
import { propertyBrowserModulePlugin, propertyBrowserModuleProvider } from './index';

function file(path: string, extra: Partial<WorkspacePropertyProjectionFile> = {}): WorkspacePropertyProjectionFile {
  return {
    path,
    workspaceId: 'ws-1',
    fileId: `id-${path}`,
    workspaceRootPath: '/w',
    workspaceDisplayName: 'Work',
    isDir: false,
    available: true,
    tags: [],
    rating: null,
    calendar: null,
    ...extra,
  };
}

const labels = (tree: PropertyBrowserTreeNode[]) => tree.map((g) => [g.label, g.children.map((c) => c.label)]);
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const utcDay = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d);

describe('module registration', () => {
  it('publishes one left-dock module under its plugin id', () => {
    expect(propertyBrowserModuleProvider).toMatchObject({
      type: 'module',
      id: 'korvel.module.property-browser',
      name: 'Property Browser',
      icon: 'ostrelan-mono:properties',
      defaultPosition: 'left',
      allowedPositions: ['left', 'right', 'bottom'],
      allowMultiple: false,
    });
    expect(propertyBrowserModulePlugin).toMatchObject({
      id: 'korvel.module.property-browser',
      name: 'Property Browser',
      version: '1.0.0',
      icons: ['ostrelan-mono:properties'],
    });
    expect(propertyBrowserModulePlugin.providers).toEqual([propertyBrowserModuleProvider]);
  });
});

describe('preferences', () => {
  it.each([
    ['nothing stored', null, { activeTab: 'tags', calendarGrouping: 'relative', expanded: {} }],
    [
      'a stored set',
      { activeTab: 'calendar', calendarGrouping: 'day', expanded: { tags: ['tag:a'] } },
      { activeTab: 'calendar', calendarGrouping: 'day', expanded: { tags: ['tag:a'] } },
    ],
    [
      'unknown values',
      { activeTab: 'people', calendarGrouping: 'week', expanded: ['tag:a'] },
      { activeTab: 'tags', calendarGrouping: 'relative', expanded: {} },
    ],
    [
      'an expansion list with junk',
      { activeTab: 'ratings', expanded: { ratings: ['rating:5', 3, null], 'calendar:day': 'x' } },
      { activeTab: 'ratings', calendarGrouping: 'relative', expanded: { ratings: ['rating:5'] } },
    ],
  ])('reads %s field by field', (_what, stored, expected) => {
    expect(readPropertyBrowserPreferences(stored)).toEqual(expected);
  });

  it('toggles one group under its expansion key, leaving the other keys alone', () => {
    const prefs = readPropertyBrowserPreferences({ expanded: { tags: ['tag:a'], 'calendar:day': ['calendar:day:2026-01-02'] } });
    const opened = toggleExpanded(prefs, 'calendar:day', 'calendar:day:2026-01-03', prefs.expanded['calendar:day']);
    expect(opened.expanded).toEqual({ tags: ['tag:a'], 'calendar:day': ['calendar:day:2026-01-02', 'calendar:day:2026-01-03'] });
    expect(toggleExpanded(opened, 'tags', 'tag:a', ['tag:a']).expanded.tags).toEqual([]);
  });
});

describe('tags tree', () => {
  it('groups exact labels, counts a repeated label once and sorts groups and members by name', () => {
    const tree = buildTagsForest(
      [
        file('/w/b/zeta.txt', { tags: ['Work', 'work'] }),
        file('/w/a/Alpha.txt', { tags: ['work', 'work'] }),
        file('/w/alpha.txt', { tags: ['Home'] }),
        file('/w/c/alpha.txt', { tags: ['Home'] }),
      ],
      [],
    );
    expect(labels(tree)).toEqual([
      ['Home', ['alpha.txt', 'alpha.txt']],
      ['work', ['Alpha.txt', 'zeta.txt']],
      ['Work', ['zeta.txt']],
    ]);
    // Equal names order by the full path.
    expect((tree[0].children[0].data as PropertyBrowserFileData).filePath).toBe('/w/alpha.txt');
    expect(tree[1].data).toMatchObject({ kind: 'tag', label: 'work', count: 2 });
    expect(tree.map((g) => g.id)).toEqual(['tag:Home', 'tag:work', 'tag:Work']);
    expect(tree[2].children[0].id).toBe('file:tag:Work::ws-1:id-/w/b/zeta.txt');
  });

  it('takes icon and colour from the last option of the label, the tag icon for a blank one', () => {
    const color = { kind: 'theme', token: 'red' };
    const tree = buildTagsForest(
      [file('/w/a', { tags: ['A', 'B C'] })],
      [
        { value: 'A', icon: 'mdi:one' },
        { value: 'A', icon: '  ', color },
      ],
    );
    expect(tree[0]).toMatchObject({ icon: 'ostrelan-mono:tag', data: { color } });
    expect(tree[1]).toMatchObject({ id: 'tag:B%20C', icon: 'ostrelan-mono:tag' });
    expect('color' in tree[1].data).toBe(false);
  });

  it('gives folders the folder icon and files a file-type icon', () => {
    const [group] = buildTagsForest([file('/w/docs', { tags: ['t'], isDir: true }), file('/w/x.md', { tags: ['t'] })], []);
    expect(group.children.map((c) => c.icon)).toEqual(['ostrelan-mono:folder', 'material-icon-theme:markdown']);
  });
});

describe('ratings tree', () => {
  it('rounds and clamps, skips ratings below one, and lists groups from five stars down', () => {
    const tree = buildRatingsForest([
      file('/w/a', { rating: 4.4 }),
      file('/w/b', { rating: 5.6 }),
      file('/w/c', { rating: 0.9 }),
      file('/w/d', { rating: null }),
      file('/w/e', { rating: 1 }),
    ]);
    expect(labels(tree)).toEqual([
      ['★★★★★', ['b']],
      ['★★★★', ['a']],
      ['★', ['e']],
    ]);
    expect(tree.map((g) => g.id)).toEqual(['rating:5', 'rating:4', 'rating:1']);
  });
});

describe('calendar tree', () => {
  const now = local(2026, 3, 18, 15, 30);
  const cal = (start: number, end: number | null = null, includeTime = true) => ({ start, end, includeTime });

  it.each([
    ['a range from three days ago to tomorrow files at today', cal(local(2026, 3, 15, 9), local(2026, 3, 19, 9)), local(2026, 3, 18)],
    ['a range that started today files at its start', cal(local(2026, 3, 18, 10), local(2026, 3, 20, 10)), local(2026, 3, 18, 10)],
    ['a range that ended yesterday files at its end', cal(local(2026, 3, 10, 9), local(2026, 3, 17, 11)), local(2026, 3, 17, 11)],
    ['a future value files at its start', cal(local(2026, 4, 1, 8)), local(2026, 4, 1, 8)],
    ['an all-day value is local midnight of its named day', cal(utcDay(2026, 3, 25), null, false), local(2026, 3, 25)],
  ])('%s', (_what, value, expected) => {
    expect(effectiveCalendarDate(value, now)).toBe(expected);
  });

  it('has no date without a value', () => {
    expect(effectiveCalendarDate(null, now)).toBeNull();
  });

  it('files relative groups by calendar days and orders members by date', () => {
    const tree = buildCalendarForest(
      [
        file('/w/long-ago', { calendar: cal(local(2025, 12, 1, 9)) }),
        file('/w/two-weeks-ago', { calendar: cal(local(2026, 3, 4, 9)) }),
        file('/w/a-week-ago', { calendar: cal(local(2026, 3, 11, 9)) }),
        file('/w/yesterday', { calendar: cal(local(2026, 3, 17, 23, 59)) }),
        file('/w/today-late', { calendar: cal(local(2026, 3, 18, 22)) }),
        file('/w/today-early', { calendar: cal(local(2026, 3, 18, 7)) }),
        file('/w/in-a-week', { calendar: cal(local(2026, 3, 25, 9)) }),
        file('/w/in-a-month', { calendar: cal(local(2026, 4, 17, 9)) }),
        file('/w/next-year', { calendar: cal(local(2027, 1, 1, 9)) }),
        file('/w/none'),
      ],
      'relative',
      now,
    );
    expect(labels(tree)).toEqual([
      ['Earlier', ['long-ago']],
      ['Last 30 days', ['two-weeks-ago']],
      ['Last 7 days', ['a-week-ago', 'yesterday']],
      ['Today', ['today-early', 'today-late']],
      ['Next 7 days', ['in-a-week']],
      ['Next 30 days', ['in-a-month']],
      ['Later', ['next-year']],
    ]);
    expect(tree[3].id).toBe('calendar:relative:today');
    expect(tree[3].data).toEqual({ kind: 'calendar', mode: 'relative', groupKey: 'today', count: 2 });
  });

  it('keys day, month and year groups by the local date and labels values with their end', () => {
    const files = [
      file('/w/a', { calendar: cal(utcDay(2026, 3, 25), utcDay(2026, 3, 27), false) }),
      file('/w/b', { calendar: cal(local(2025, 11, 2, 14, 5)) }),
    ];
    expect(buildCalendarForest(files, 'day', now).map((g) => g.id)).toEqual(['calendar:day:2025-11-02', 'calendar:day:2026-03-25']);
    expect(buildCalendarForest(files, 'month', now).map((g) => g.id)).toEqual(['calendar:month:2025-11', 'calendar:month:2026-03']);
    const years = buildCalendarForest(files, 'year', now);
    expect(labels(years)).toEqual([
      ['2025', ['b']],
      ['2026', ['a']],
    ]);
    const a = years[1].children[0].data as PropertyBrowserFileData;
    const fmt = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
    expect(a.calendarLabel).toBe(`${fmt.format(local(2026, 3, 25))} – ${fmt.format(local(2026, 3, 27))}`);
    expect(a.effectiveDate).toBe(local(2026, 3, 25));
  });

  it('moves relative groups when the day changes', () => {
    const files = [file('/w/x', { calendar: cal(local(2026, 3, 19, 9)) })];
    expect(buildCalendarForest(files, 'relative', now)[0].label).toBe('Next 7 days');
    expect(buildCalendarForest(files, 'relative', local(2026, 3, 19, 0, 0) + 20)[0].label).toBe('Today');
    expect(msUntilMidnightRefresh(now)).toBe(local(2026, 3, 19) + 20 - now);
    expect(msUntilMidnightRefresh(local(2026, 3, 19) + 20)).toBe(local(2026, 3, 20) + 20 - (local(2026, 3, 19) + 20));
  });
});

describe('expansion and the active file', () => {
  const tree = buildTagsForest([file('/w/a.txt', { tags: ['x', 'y'] })], []);

  it('keeps only stored ids that name a group of the tree', () => {
    expect(pruneExpandedIds(['tag:y', 'tag:gone', 'file:tag:x::ws-1:id-/w/a.txt', 'tag:x'], tree)).toEqual(['tag:y', 'tag:x']);
    expect(pruneExpandedIds(undefined, tree)).toEqual([]);
  });

  it('marks every row of the active file', () => {
    expect([...activeFileNodeIds(tree, '/w/a.txt/')]).toEqual(['file:tag:x::ws-1:id-/w/a.txt', 'file:tag:y::ws-1:id-/w/a.txt']);
    expect(activeFileNodeIds(tree, null).size).toBe(0);
  });

  it.each([
    [
      'a page tab subject',
      { moduleInstance: { type: 'korvel.module.page-tab', state: { subjectPath: '/w/p.md' } } },
      { view: { selectedFile: { path: '/w/s' } } },
      '/w/p.md',
    ],
    ['the pane selection', { moduleInstance: { type: 'explorer' } }, { view: { selectedFile: { path: '/w/s' } } }, '/w/s'],
    ['the first selected path', null, { view: { selectedFile: null }, selectedPaths: new Set(['/w/t', '/w/u']) }, '/w/t'],
    ['nothing', null, null, null],
  ])('follows %s', (_what, tab, pane, expected) => {
    expect(resolveActiveFilePath(tab as never, pane as never)).toBe(expected);
  });
});

describe('row texts', () => {
  it('names the workspace and says when it is unavailable', () => {
    const [tags] = buildTagsForest([file('/gone/a.txt', { tags: ['t'], available: false, workspaceDisplayName: 'Gone' })], []);
    const row = tags.children[0];
    expect(fileRowAriaLabel(row)).toBe('a.txt, Gone, unavailable');
    expect(fileRowDetail(row.data as PropertyBrowserFileData)).toBe('Gone · Unavailable');
    const [cal] = buildCalendarForest(
      [file('/w/b.txt', { calendar: { start: utcDay(2026, 3, 4), end: null, includeTime: false } })],
      'year',
      local(2026, 3, 1),
    );
    const data = cal.children[0].data as PropertyBrowserFileData;
    expect(fileRowAriaLabel(cal.children[0])).toBe('b.txt, Work');
    expect(fileRowDetail(data)).toBe(
      `${new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' }).format(local(2026, 3, 4))} · Work`,
    );
  });
});

describe('opening rows', () => {
  const data = (over: Partial<PropertyBrowserFileData> = {}): PropertyBrowserFileData => ({
    kind: 'file',
    filePath: '/w/docs/plan.bin',
    fileId: 'f-1',
    workspaceId: 'ws-1',
    workspaceRootPath: '/w',
    workspaceDisplayName: 'Work',
    basename: 'plan.bin',
    isDir: false,
    available: true,
    ...over,
  });

  function fakeHost(over: Partial<PropertyBrowserOpenHost> = {}, pane: OpenTargetPane | null = null) {
    const calls: unknown[][] = [];
    const host: PropertyBrowserOpenHost = {
      openExternalLocation: vi.fn(async (path: string) => {
        calls.push(['location', path]);
        return { pane };
      }),
      pageTabProviderIdFor: () => null,
      openFileTab: vi.fn(
        async (path: string, options: { previewProviderId: string }) => void calls.push(['file-tab', path, options.previewProviderId]),
      ),
      afterViewUpdate: vi.fn(async () => void calls.push(['settled'])),
      showError: vi.fn((message: string) => void calls.push(['error', message])),
      ...over,
    };
    return { host, calls };
  }

  function fakePane(currentPath: string, listed: { path: string; name: string }[]) {
    const pane = {
      navigation: {
        currentPath,
        navigateTo: vi.fn(async (p: string) => {
          pane.navigation.currentPath = p;
        }),
      },
      sortedFiles: listed,
      view: { selectedPaths: ['/elsewhere'] as readonly string[], selectedFile: null as unknown },
    };
    return pane;
  }

  it('opens a folder in an explorer', async () => {
    const { host, calls } = fakeHost();
    await openPropertyBrowserRow(host, data({ filePath: '/w/docs', isDir: true }));
    expect(calls).toEqual([['location', '/w/docs']]);
  });

  it('opens a file in a file tab when a preview can show it there', async () => {
    const { host, calls } = fakeHost({ pageTabProviderIdFor: (e) => (e.name === 'plan.bin' && e.is_file ? 'korvel.text' : null) });
    await openPropertyBrowserRow(host, data());
    expect(calls).toEqual([['file-tab', '/w/docs/plan.bin', 'korvel.text']]);
  });

  it('otherwise shows the folder, navigates a pane that shows another one, and selects the listed entry alone', async () => {
    const listed = { path: '/w/docs/plan.bin', name: 'plan.bin' };
    const pane = fakePane('/somewhere', [listed]);
    const { host, calls } = fakeHost({}, pane);
    await openPropertyBrowserRow(host, data());
    expect(calls).toEqual([['location', '/w/docs'], ['settled']]);
    expect(pane.navigation.navigateTo).toHaveBeenCalledWith('/w/docs');
    expect(pane.view.selectedPaths).toEqual(['/w/docs/plan.bin']);
    expect(pane.view.selectedFile).toBe(listed);
  });

  it('selects a plain entry when the file is not listed', async () => {
    const pane = fakePane('/w/docs', []);
    const { host } = fakeHost({}, pane);
    await openPropertyBrowserRow(host, data());
    expect(pane.navigation.navigateTo).not.toHaveBeenCalled();
    expect(pane.view.selectedFile).toMatchObject({ name: 'plan.bin', path: '/w/docs/plan.bin', is_file: true, is_dir: false, size: 0 });
  });

  it('shows a failure as an error toast', async () => {
    const { host, calls } = fakeHost({ openExternalLocation: async () => Promise.reject(new Error('No such folder')) });
    await openPropertyBrowserRow(host, data());
    expect(calls).toEqual([['error', 'No such folder']]);
  });

  it('opens the page tab with the member identity, or the file as a row click where there is none', async () => {
    const openPageTab = vi.fn(async () => undefined);
    const { host } = fakeHost({ openPageTab });
    await openPropertyBrowserPage(host, data({ isDir: true, filePath: '/w/docs' }));
    expect(openPageTab).toHaveBeenCalledWith({
      workspaceId: 'ws-1',
      subjectPath: '/w/docs',
      workspaceRootPath: '/w',
      fileId: 'f-1',
      subjectIsDir: true,
    });

    const failing = fakeHost({ openPageTab: async () => Promise.reject(new Error('Page unavailable')) });
    await openPropertyBrowserPage(failing.host, data());
    expect(failing.calls).toEqual([['error', 'Page unavailable']]);

    const without = fakeHost({ pageTabProviderIdFor: () => 'korvel.default' });
    await openPropertyBrowserPage(without.host, data());
    expect(without.calls).toEqual([['file-tab', '/w/docs/plan.bin', 'korvel.default']]);
  });
});

describe('staleness after rating and calendar writes', () => {
  it.each([
    ['a rating delta', { kind: 'delta', cell: { propertyId: 'rating' }, dependentDeltas: [] }, true],
    ['a calendar dependent', { kind: 'delta', cell: { propertyId: 'p-1' }, dependentDeltas: [{ propertyId: 'calendar' }] }, true],
    ['another property', { kind: 'delta', cell: { propertyId: 'p-1' }, dependentDeltas: [] }, false],
    ['a refetch of all properties', { kind: 'refetch', filePaths: ['/w/a'] }, true],
    ['a refetch of others', { kind: 'refetch', filePaths: ['/w/a'], propertyIds: ['p-1'] }, false],
  ])('%s', (_what, payload, stale) => {
    const handlers: Array<(p: unknown) => void> = [];
    const invalidate = vi.fn();
    const stop = watchGlobalScalarWrites((event, handler) => {
      expect(event).toBe('core.workspace-values.changed');
      handlers.push(handler);
      return { unsubscribe: () => void handlers.splice(0) };
    }, invalidate);
    handlers[0](payload);
    expect(invalidate).toHaveBeenCalledTimes(stale ? 1 : 0);
    stop();
    expect(handlers).toEqual([]);
  });
});

describe('command bar', () => {
  it('shows the module through the docks', async () => {
    const revealModule = vi.fn();
    const [command] = propertyBrowserCommands({ revealModule }).commands;
    expect(command).toMatchObject({ id: 'korvel.propertyBrowser.show', label: 'Show Property Browser', contextKeys: ['always'] });
    await command.action({} as never);
    expect(revealModule).toHaveBeenCalledWith('korvel.module.property-browser');
  });
});
