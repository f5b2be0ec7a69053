import { afterEach, describe, expect, it } from 'vitest';
import { fetchTransport, setTransport } from '$framework';
import { DirectoryColumnLayoutService } from './directory-column-layout.service';
import { shouldSyncColumnLayoutToPane, type ColumnLayoutChangedPayload } from './column-layout-bundle.logic';

function fake(answers: Record<string, unknown>) {
  const calls: Array<[string, unknown]> = [];
  setTransport({
    async invoke(cmd, body) {
      calls.push([cmd, body]);
      const a = answers[cmd];
      if (a instanceof Error) throw a.message;
      return a ?? null;
    },
  });
  return calls;
}

afterEach(() => setTransport(fetchTransport));

describe('DirectoryColumnLayoutService', () => {
  it('makes no call for an empty path', async () => {
    const calls = fake({});
    const service = new DirectoryColumnLayoutService();
    expect(await service.get('')).toBeNull();
    await service.set('', { columns: [] });
    expect(calls).toEqual([]);
  });

  it.each([
    [
      'the current form',
      '{"columns":[{"id":"name"}],"calculationRowVisible":true}',
      { columns: [{ id: 'name' }], calculationRowVisible: true },
    ],
    ['the older bare list', '[{"id":"size"}]', { columns: [{ id: 'size' }], calculationRowVisible: false }],
    ['columns that are a number', '{"columns":5}', { columns: [], calculationRowVisible: false }],
    ['an empty list of columns', '{"columns":[]}', { columns: [], calculationRowVisible: false }],
    ['a stored JSON null', 'null', { columns: [], calculationRowVisible: false }],
  ])('reads %s', async (_name, stored, expected) => {
    const calls = fake({ get_directory_column_layout_cmd: stored });
    expect(await new DirectoryColumnLayoutService().get('/data')).toEqual(expected);
    expect(calls).toEqual([['get_directory_column_layout_cmd', { directoryPath: '/data' }]]);
  });

  it('reads nothing stored as null and rejects text that is not JSON', async () => {
    fake({ get_directory_column_layout_cmd: null });
    expect(await new DirectoryColumnLayoutService().get('/data')).toBeNull();
    fake({ get_directory_column_layout_cmd: '{broken' });
    await expect(new DirectoryColumnLayoutService().get('/data')).rejects.toThrow();
  });

  it('writes the bundle with the flag false when absent, and passes command errors on unchanged', async () => {
    const calls = fake({});
    await new DirectoryColumnLayoutService().set('/data', { columns: [{ id: 'name' }] });
    expect(calls).toEqual([
      [
        'set_directory_column_layout_cmd',
        { directoryPath: '/data', columnConfigJson: '{"columns":[{"id":"name"}],"calculationRowVisible":false}' },
      ],
    ]);
    fake({ set_directory_column_layout_cmd: new Error('Folder Store lock is poisoned') });
    await expect(new DirectoryColumnLayoutService().set('/data', { columns: [] })).rejects.toBe('Folder Store lock is poisoned');
  });
});

describe('shouldSyncColumnLayoutToPane', () => {
  const announcement: ColumnLayoutChangedPayload = {
    browsedPath: '/data',
    savedViewsCount: 0,
    activeSavedViewId: null,
    columnConfig: [],
    calculationRowVisible: false,
    sourcePaneId: 'p1',
  };
  const pane = { id: 'p2', currentPath: '/data', activeSavedViewId: null, isBroadSearchOverlayActive: false };

  it.each([
    ['another pane on the same folder', pane, announcement, true],
    ['the announcing pane', { ...pane, id: 'p1' }, announcement, false],
    ['a sub-folder', { ...pane, currentPath: '/data/sub' }, announcement, false],
    ['a broad-search overlay', { ...pane, isBroadSearchOverlayActive: true }, announcement, false],
    ['the same saved view', { ...pane, activeSavedViewId: 'v1' }, { ...announcement, savedViewsCount: 2, activeSavedViewId: 'v1' }, true],
    [
      'a different saved view',
      { ...pane, activeSavedViewId: 'v2' },
      { ...announcement, savedViewsCount: 2, activeSavedViewId: 'v1' },
      false,
    ],
  ])('%s → %s', (_name, p, a, expected) => {
    expect(shouldSyncColumnLayoutToPane(p, a)).toBe(expected);
  });
});
