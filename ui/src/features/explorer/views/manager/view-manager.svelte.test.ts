import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { ViewManager, type ViewManagerPane, type ViewSearchSource } from './view-manager.svelte';
import { sortFiles } from './sort.logic';

const f = (path: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name: path.split('/').pop()!,
  path,
  is_dir: false,
  is_file: true,
  size: 0,
  ...extra,
});
const d = (path: string) => f(path, { is_dir: true, is_file: false });

function setup(options: { path?: string; showParent?: boolean; showHidden?: boolean; picker?: boolean; workspace?: boolean } = {}) {
  const state = $state({
    path: options.path ?? '/home/me/p',
    files: [] as FileEntry[],
    recursive: [] as FileEntry[],
    recursivePath: '',
    search: null as ViewSearchSource | null,
    showHidden: options.showHidden ?? false,
    showParent: options.showParent ?? true,
    foldersFirst: true,
  });
  const calls = { save: 0, demand: 0, release: 0, closeSort: 0, columns: [] as string[], lastSelected: [] as string[] };
  const pane: ViewManagerPane = {
    id: 'p1',
    navigation: {
      get currentPath() {
        return state.path;
      },
    },
    fileSystem: {
      get files() {
        return state.files;
      },
      get recursiveFiles() {
        return state.recursive;
      },
      get recursiveLoadedPath() {
        return state.recursivePath;
      },
    },
    get search() {
      return state.search;
    },
    isFolderPicker: options.picker ?? false,
    isWorkspace: options.workspace ?? false,
    columns: { applyViewModeFactoryForUnsavedState: (mode) => calls.columns.push(mode) },
    saveAutoToActiveView: () => void calls.save++,
    requestActiveViewSemanticDemand: () => void calls.demand++,
    releaseActiveViewSemanticDemand: () => void calls.release++,
    closeSortFilterPanel: () => void calls.closeSort++,
  };
  const presets: Record<string, string> = { thumbnails: 'md', masonry: 'md', gallery: 'sm' };
  const view = new ViewManager(pane, {
    showHiddenFiles: () => state.showHidden,
    hiddenFileGlobs: () => ['*.tmp'],
    foldersFirst: () => state.foldersFirst,
    showParentDirectory: () => state.showParent,
    defaultItemSize: () => 256,
    views: () => ({
      getView: (id) => (id in presets || id === 'details' || id === 'column' ? { defaultItemSizePreset: presets[id] } : undefined),
    }),
    recordLastSelectedPath: (p) => calls.lastSelected.push(p),
  });
  return { state, view, calls };
}
const names = (list: readonly FileEntry[]) => list.map((e) => e.name);

describe('ViewManager lists', () => {
  it('filters, sorts, adds ".." and follows its inputs', () => {
    const { state, view } = setup();
    state.files = [f('/home/me/p/b.txt'), f('/home/me/p/.hidden'), d('/home/me/p/sub'), f('/home/me/p/x.tmp'), f('/home/me/p/a.txt')];
    expect(names(view.sortedFiles)).toEqual(['..', 'sub', 'a.txt', 'b.txt']);
    expect(view.sortedFiles[0]).toMatchObject({ path: '/home/me', is_dir: true, is_file: false, size: 0, modified: null });
    view.sort.order = 'desc';
    state.showHidden = true;
    expect(names(view.sortedFiles)).toEqual(['..', 'sub', 'b.txt', 'a.txt', '.hidden']);
    state.showParent = false;
    expect(names(view.sortedFiles)).toEqual(['sub', 'b.txt', 'a.txt', '.hidden']);
  });

  it('a big listing gives the same list as a small one would: "..", folders, files, hidden ones left out', async () => {
    const { state, view } = setup();
    const files: FileEntry[] = [];
    for (let i = 0; i < 6000; i++) {
      const n = (i * 7919) % 6000;
      files.push(n % 50 === 0 ? d(`/home/me/p/Dir ${n}`) : f(`/home/me/p/${n % 3 ? 'file' : 'File'}-${n}${n % 11 ? '.txt' : '.tmp'}`));
    }
    files.push(f('/home/me/p/.hidden'));
    const visible = files.filter((e) => !e.name.startsWith('.') && !e.name.endsWith('.tmp'));
    const expected = ['..', ...names(sortFiles(visible, [{ property: 'name', order: 'desc' }]))];
    view.sort.order = 'desc';
    state.files = files;
    const list = view.sortedFiles;
    expect(list.length).toBe(expected.length);
    expect(names(list.slice(0, 3))).toEqual(expected.slice(0, 3));
    expect(names(list)).toEqual(expected);
    // Sorted after the frame when nothing reads it first.
    state.files = [...files];
    const later = view.sortedFiles;
    expect([later[0].name, later[1].name]).toEqual(expected.slice(0, 2));
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(names(later)).toEqual(expected);
  });

  it('has no ".." at a filesystem root', () => {
    const { state, view } = setup({ path: '/' });
    state.files = [d('/usr')];
    expect(names(view.sortedFiles)).toEqual(['usr']);
  });

  it('mirrors active search hits sorted by the pane criteria, ignoring filters and the parent entry', () => {
    const { state, view } = setup();
    state.files = [f('/home/me/p/listed')];
    view.filter.filterGroup = {
      logic: 'and',
      children: [{ type: 'condition', id: 'c', property: 'name', operator: 'contains', value: 'list' }],
    };
    view.sort.criteria = [{ property: 'size', order: 'desc' }];
    state.search = {
      isActiveInPane: true,
      hitEntries: [f('/x/small', { size: 1 }), f('/x/.dot', { size: 9 }), f('/y/big', { size: 5 })],
      basePath: '/x',
    };
    expect(names(view.sortedFiles)).toEqual(['big', 'small']);
    expect([view.isShowingSearchResults, view.searchBasePath]).toEqual([true, '/x']);
    state.search = { ...state.search, isActiveInPane: false };
    expect(names(view.sortedFiles)).toEqual(['..', 'listed']);
    expect(view.searchBasePath).toBe('');
  });

  it('flatten scope with conditions reads the recursive listing once it is the current folder, media files only, without ".."', () => {
    const { state, view } = setup();
    state.files = [f('/home/me/p/shallow.png'), d('/home/me/p/deep')];
    view.filter.filterScope = 'flatten';
    expect(names(view.sortedFiles)).toEqual(['..', 'deep', 'shallow.png']);
    view.filter.filterGroup = {
      logic: 'and',
      children: [{ type: 'condition', id: 'c', property: 'name', operator: 'contains', value: 'o' }],
    };
    expect(names(view.sortedFiles)).toEqual(['shallow.png']);
    state.recursive = [f('/home/me/p/deep/one.jpg'), f('/home/me/p/deep/notes.txt'), f('/home/me/p/two.mp3')];
    state.recursivePath = '/home/me/other';
    expect(names(view.sortedFiles)).toEqual(['shallow.png']);
    state.recursivePath = '/home/me/p';
    expect(names(view.sortedFiles)).toEqual(['one.jpg', 'two.mp3']);
  });

  it('groups, and walks display order past collapsed groups (a multi-group entry twice)', () => {
    const { state, view } = setup({ showParent: false });
    state.files = [f('/p/b.png'), f('/p/a.txt'), f('/p/c.png'), d('/p/dir')];
    expect(view.isGrouped).toBe(false);
    expect(view.groupedFiles.map((g) => g.id)).toEqual(['__all__']);
    expect(view.displayOrderFiles).toBe(view.sortedFiles);
    view.group.groupBy = 'extension';
    expect(view.groupedFiles.map((g) => [g.id, names(g.files)])).toEqual([
      ['png', ['b.png', 'c.png']],
      ['txt', ['a.txt']],
      ['__folder__', ['dir']],
    ]);
    view.group.toggleCollapsed('txt');
    expect(names(view.displayOrderFiles)).toEqual(['b.png', 'c.png', 'dir']);
    view.group.direction = 'desc';
    expect(view.group.collapsedGroups.size).toBe(0);
    expect(names(view.displayOrderFiles)).toEqual(['dir', 'a.txt', 'b.png', 'c.png']);
  });
});

describe('ViewManager view state', () => {
  it('switching modes resets the item size, clears the selection, re-seeds columns where the factory changes', () => {
    const { state, view, calls } = setup({ workspace: true });
    state.files = [f('/home/me/p/a')];
    view.selectSingle(view.sortedFiles[1]);
    view.viewMode = 'thumbnails';
    expect([view.itemSize, view.effectiveItemSize, view.selectedCount]).toEqual([68, 68, 0]);
    expect(calls.lastSelected).toEqual(['/home/me/p/a', '']);
    view.viewMode = 'gallery';
    expect(view.itemSize).toBe(56);
    view.viewMode = 'masonry';
    expect(view.itemSize).toBe(92);
    view.viewMode = 'column';
    expect(view.itemSize).toBe(256);
    view.viewMode = 'details';
    expect([view.itemSize, view.effectiveItemSize]).toEqual([null, 256]);
    expect(calls.columns).toEqual(['thumbnails', 'details']);
    expect([calls.closeSort, calls.release, calls.demand]).toEqual([5, 1, 4]);
    expect(calls.save).toBe(0);
  });

  it('a folder picker stays in Details; an unknown mode is kept as it names no view', () => {
    const picker = setup({ picker: true }).view;
    picker.viewMode = 'thumbnails';
    expect(picker.viewMode).toBe('details');
    const { view } = setup();
    view.viewMode = 'tree';
    expect([view.viewMode, view.effectiveItemSize]).toEqual(['tree', 256]);
  });

  it('item size and compact rows save to the active view only when they change', () => {
    const { view, calls } = setup();
    view.itemSize = 120;
    view.itemSize = 120;
    view.compactRows = true;
    view.compactRows = true;
    expect(calls.save).toBe(2);
    expect(view.effectiveItemSize).toBe(120);
  });

  it('restores and writes the snapshot fields (older single sort, empty criteria → default)', () => {
    const { view } = setup();
    view.applyState({
      viewMode: 'thumbnails',
      sortMode: 'size',
      sortOrder: 'desc',
      groupBy: 'type',
      groupDirection: 'desc',
      collapsedGroups: ['folder'],
      filterScope: 'workspaceFlat',
      showFiles: false,
    });
    expect(view.toSnapshotFields()).toEqual({
      viewMode: 'thumbnails',
      sortMode: 'size',
      sortOrder: 'desc',
      sortCriteria: [{ property: 'size', order: 'desc' }],
      filterGroup: { logic: 'and', children: [] },
      groupBy: 'type',
      groupDirection: 'desc',
      collapsedGroups: ['folder'],
      filterScope: 'current',
      showFiles: false,
    });
    view.applyState({
      sortCriteria: [
        { property: 'modified', order: 'asc' },
        { property: 'name', order: 'desc' },
      ],
      groupBy: null,
    });
    expect([view.sortMode, view.sort.criteria.length, view.group.groupBy]).toEqual(['modified', 2, null]);
  });

  it('Boards and Calendar state from a saved view: the template, the automatic state, and the defaults', () => {
    const { view, calls } = setup();
    const day = new Date(2026, 2, 7, 21, 5).getTime();
    view.applyBoardsTemplateFromSavedView({ boardsColumnProperty: 'status' });
    view.applyCalendarTemplateFromSavedView({ calendarDateSource: 'created', calendarScope: 'week' });
    view.applyCalendarStateFromSavedView({ calendarAnchorDate: day, calendarUnscheduledPanelOpen: false });
    expect([
      view.boardsColumnProperty,
      view.calendarDateSource,
      view.calendarScope,
      view.calendarAnchorDate,
      view.calendarUnscheduledPanelOpen,
    ]).toEqual(['status', 'created', 'week', new Date(2026, 2, 7).getTime(), false]);
    const demandBefore = calls.demand;
    view.applyBoardsTemplateFromSavedView({});
    view.applyCalendarTemplateFromSavedView(null);
    view.applyCalendarStateFromSavedView({ calendarAnchorDate: 'soon' });
    expect([view.boardsColumnProperty, view.calendarDateSource, view.calendarScope, view.calendarUnscheduledPanelOpen]).toEqual([
      null,
      'modified',
      'month',
      true,
    ]);
    expect(view.calendarAnchorDate).toBe(new Date(new Date().setHours(0, 0, 0, 0)).getTime());
    view.calendarScope = 'day';
    view.resetCalendarDefaultsForPane();
    expect([view.calendarScope, calls.demand - demandBefore]).toEqual(['month', 2]);
    const saves = calls.save;
    view.persistCalendarAutoSave();
    expect(calls.save).toBe(saves + 1);
  });

  it('edits one cell at a time', () => {
    const { view } = setup();
    view.startEdit('/a', 'name');
    view.startEdit('/b', 'name');
    expect([view.isEditing('/a'), view.isEditing('/b', 'name'), view.isEditing('/b', 'size')]).toEqual([false, true, false]);
    view.endEdit();
    expect(view.editingCell).toBeNull();
  });
});

describe('SortService', () => {
  it('keeps a non-empty list and refuses duplicates', () => {
    const { view, calls } = setup();
    const sort = view.sort;
    sort.removeSort(0);
    expect(sort.criteria).toEqual([{ property: 'name', order: 'asc' }]);
    expect(sort.addSort('name')).toBeUndefined();
    expect(sort.addSort('size', 'desc')).toBe(1);
    sort.reorderSort(1, 0);
    expect(sort.criteria.map((c) => c.property)).toEqual(['size', 'name']);
    sort.reorderSort(0, 5);
    sort.cycleMode();
    expect(sort.mode).toBe('created');
    sort.mode = 'extension';
    sort.cycleMode();
    expect([sort.mode, sort.order, sort.criteria[1]]).toEqual(['name', 'desc', { property: 'name', order: 'asc' }]);
    sort.criteria = [];
    expect(sort.isDefault).toBe(true);
    expect(calls.demand).toBeGreaterThanOrEqual(7);
  });
});

describe('selection', () => {
  it('ranges from the anchor, toggles, and a second plain click deselects', () => {
    const { view } = setup();
    const list = ['A', 'B', 'C', 'D', 'E'].map((n) => f(`/p/${n}`));
    view.applyFileSelectionClick(list, list[0], false, false);
    view.applyFileSelectionClick(list, list[3], false, true);
    expect([view.selectedPaths.map((p) => p.slice(3)), view.selectedFile?.name]).toEqual([['A', 'B', 'C', 'D'], 'D']);
    view.applyFileSelectionClick(list, list[1], false, true);
    expect(view.selectedPaths.map((p) => p.slice(3))).toEqual(['A', 'B']);
    view.applyFileSelectionClick(list, list[2], true, false);
    expect([view.selectedPaths.length, view.selection.anchorPath, view.selectedFile?.name]).toEqual([3, '/p/C', 'C']);
    view.applyFileSelectionClick(list, list[2], true, false);
    expect([view.selectedPaths.length, view.selectedFile]).toEqual([2, null]);
    view.selectSingle(list[4]);
    view.applyFileSelectionClick(list, list[4], false, false);
    expect(view.selectedCount).toBe(0);
    view.selectAll([d('/p/..')]);
    expect(view.selectedCount).toBe(0);
    view.selectedPaths = ['/p/A', ' ', '/p/A', '/p/B'];
    view.replaceSelectedPath('/p/B', '/p/A');
    expect(view.selectedPaths).toEqual(['/p/A']);
  });
});
