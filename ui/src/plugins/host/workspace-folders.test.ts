// The Workspace Folder section over a fake native half: permission refusals before any call, reference
// and property resolution, value conversion in both directions, one atomic call per multi-write, tag
// clean-up, frozen records, and failures as typed errors carrying the file's path.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('$framework', () => ({
  invoke: (...a: unknown[]) => invoke(...a),
  listen: vi.fn(async () => () => {}),
  localFileUrl: (p: string) => `file://${p}`,
  opener: {},
}));

const { workspaceFoldersSection, joinKnownFolders } = await import('./workspace-folders');
const { createExternalPluginAPI, createPluginAPI, invalidateExternalPluginAPI } = await import('./plugin-api');
const { paneFacade } = await import('./sections');
const { runPanePageAction } = await import('./workspace-page-action');
const { registerHostFeatures } = await import('./host-features');
const { workspaceClient } = await import('$features/workspace/model/workspace-client');
// The section asks the window's workspace client, as the pages register it at start.
registerHostFeatures({ pickFolder: async () => undefined, openFileByPreference: async () => {}, workspaceClient });

const opt = (id: string, value: string) => ({ id, value, sortOrder: 0 });
const SCHEMAS: Record<string, unknown> = {
  '/w': {
    version: 3,
    properties: [
      {
        id: 'tags',
        name: 'tags',
        displayName: 'Tags',
        type: 'tags',
        config: { options: [opt('t1', 'alpha'), opt('t2', 'beta'), opt('t3', 'gamma')] },
        sortOrder: 0,
      },
      { id: 'rating', name: 'rating', displayName: 'Rating', type: 'rating', sortOrder: 1 },
      { id: 'calendar', name: 'calendar', displayName: 'Calendar', type: 'calendar', sortOrder: 2 },
      { id: 'p-text', name: 'notes', displayName: 'Notes', type: 'text', sortOrder: 3 },
      { id: 'p-sel', name: 'stage', displayName: 'Stage', type: 'select', config: { options: [opt('o1', 'Draft')] }, sortOrder: 4 },
      {
        id: 'p-multi',
        name: 'kinds',
        displayName: 'Kinds',
        type: 'multi-select',
        config: { options: [opt('m1', 'A'), opt('m2', 'B')] },
        sortOrder: 5,
      },
      { id: 'p-time', name: 'spent', displayName: 'Spent', type: 'time', sortOrder: 6 },
      { id: 'p-date', name: 'due', displayName: 'Due', type: 'date', sortOrder: 7 },
      { id: 'p-bool', name: 'done', displayName: 'Done', type: 'boolean', sortOrder: 8 },
      { id: 'p-rel', name: 'links', displayName: 'Links', type: 'relation', sortOrder: 9 },
      { id: 'p-fx', name: 'score', displayName: 'Score', type: 'formula', sortOrder: 10 },
      { id: 'p-roll', name: 'sum', displayName: 'Sum', type: 'rollup', sortOrder: 11 },
    ],
  },
  '/w/inner': { version: 1, properties: [{ id: 'rating', name: 'rating', displayName: 'Rating', type: 'rating', sortOrder: 0 }] },
};
const MEMBERS: Record<string, unknown[]> = {
  '/w': [
    { id: 'f-a', path: '/w/a.md', filename: 'a.md', isDir: false },
    { id: 'f-inner', path: '/w/inner', filename: 'inner', isDir: true },
  ],
  '/w/inner': [{ id: 'f-b', path: '/w/inner/b.md', filename: 'b.md', isDir: false }],
};
let cells: Record<string, unknown> = {};

function native() {
  invoke.mockImplementation(async (cmd: string, a: Record<string, unknown>) => {
    switch (cmd) {
      case 'get_workspace_files_cmd':
        return MEMBERS[a.path as string];
      case 'get_workspace_schema_cmd':
        return SCHEMAS[a.path as string];
      case 'get_file_property_value_cmd':
        return cells[`${a.filePath}|${a.propertyId}`] ?? null;
      case 'is_workspace_cmd':
        return a.path === '/w';
      case 'set_file_property_values_atomic_cmd':
      case 'set_workspace_folder_tags_cmd':
        return { cells: [] };
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  });
}

const host = {
  knownFolders: vi.fn(async () => ({
    known: [
      { workspaceId: 'ws-outer', path: '/w', name: 'Outer', lastOpened: 0 },
      { workspaceId: 'ws-inner', path: '/w/inner/', name: 'Inner (stored)', icon: 'mdi:star', lastOpened: 0 },
      { workspaceId: 'ws-hidden', path: '/h', name: 'Hidden', lastOpened: 0 },
      { path: '/noid', name: 'No id', lastOpened: 0 },
      { workspaceId: 'ws-gone', path: '/gone', name: 'Gone', status: 'missing', lastOpened: 0 },
    ],
    summaries: [
      { workspaceId: 'ws-inner', rootPath: '/w/inner', name: 'Inner', status: 'active', developerHidden: false },
      { workspaceId: 'ws-hidden', rootPath: '/h', name: 'Hidden', status: 'active', developerHidden: true },
      { workspaceId: 'ws-outer', rootPath: '/w', name: 'Outer', status: 'active', developerHidden: false },
    ],
  })),
  hasPane: vi.fn((id: string) => id === 'pane-1'),
  openPage: vi.fn(async (_open: unknown) => {}),
  runPanePageAction: vi.fn(async () => false),
};

const full = () => workspaceFoldersSection({ read: true, write: true }, host);
const mutations = () => invoke.mock.calls.filter((c) => c[0] === 'set_file_property_values_atomic_cmd').map((c) => c[1]);

beforeEach(() => {
  invoke.mockReset();
  cells = {};
  native();
  host.openPage.mockClear();
});

describe('Workspace Folder section: permissions', () => {
  it('refuses every operation without its permission before any native call, and grants by approved permission', async () => {
    const none = workspaceFoldersSection({ read: false, write: false }, host);
    const reads = [
      'isWorkspaceFolder',
      'getSchema',
      'getPropertyValue',
      'getTags',
      'getRating',
      'getCalendar',
      'listKnown',
      'openPage',
    ] as const;
    for (const op of reads)
      await expect((none[op] as (...a: unknown[]) => Promise<unknown>)({ path: '/w/a.md' }, 'rating')).rejects.toMatchObject({
        name: 'PluginFileError',
        code: 'permission-denied',
        message: 'workspace-folders.read is required',
      });
    const readOnly = workspaceFoldersSection({ read: true, write: false }, host);
    for (const op of ['setPropertyValue', 'setPropertyValues', 'setTags', 'setRating', 'setCalendar'] as const)
      await expect((readOnly[op] as (...a: unknown[]) => Promise<unknown>)({ path: '/w/a.md' }, 'rating', 1)).rejects.toMatchObject({
        code: 'permission-denied',
        message: 'workspace-folders.write is required',
      });
    expect(invoke).not.toHaveBeenCalled();
    expect(host.knownFolders).not.toHaveBeenCalled();

    // A community plugin's rights follow its approved permissions; write implies read.
    const api = (perms?: string[]) =>
      createPluginAPI('acme.x', perms ? { permissions: perms } : {}).workspaceFolders as {
        listKnown(): Promise<unknown>;
        setRating(r: unknown, n: number): Promise<unknown>;
      };
    await expect(api([]).listKnown()).rejects.toMatchObject({ code: 'permission-denied' });
    await expect(api(['workspace-folders.read']).setRating({ path: '/w/a.md' }, 1)).rejects.toMatchObject({
      message: 'workspace-folders.write is required',
    });
    await expect(api(['workspace-folders.write']).listKnown()).resolves.toEqual([]);

    // A community plugin reaches it through the revocable interface, closed at its deactivation.
    const external = createExternalPluginAPI('acme.x', ['workspace-folders.read']);
    const section = external.workspaceFolders as { listKnown(): Promise<unknown> };
    await expect(section.listKnown()).resolves.toEqual([]);
    invalidateExternalPluginAPI(external);
    expect(() => section.listKnown()).toThrow('Plugin API scope is inactive: acme.x');
  });
});

describe('Workspace Folder section: known folders and references', () => {
  it('joins the stored list with the summaries, leaving out hidden folders and those without an id', async () => {
    const known = await full().listKnown();
    expect(known).toEqual([
      { id: 'ws-outer', rootPath: '/w', name: 'Outer', available: true },
      { id: 'ws-inner', rootPath: '/w/inner', name: 'Inner', icon: 'mdi:star', available: true },
      { id: 'ws-gone', rootPath: '/gone', name: 'Gone', available: false },
    ]);
    expect(known.every(Object.isFrozen)).toBe(true);
    expect(joinKnownFolders({ known: [{ workspaceId: 'x', path: '/x', name: 'X', developerHidden: true }], summaries: [] })).toEqual([]);
  });

  it('resolves a path to the innermost known folder and an id reference by member id', async () => {
    cells['/w/inner/b.md|rating'] = { valueNumber: 4 };
    cells['/w/a.md|rating'] = { valueNumber: 2 };
    const ws = full();
    expect(await ws.getRating({ path: '/w/inner/./b.md' })).toBe(4);
    expect(invoke).toHaveBeenCalledWith('get_file_property_value_cmd', {
      workspacePath: '/w/inner',
      filePath: '/w/inner/b.md',
      propertyId: 'rating',
    });
    expect(await ws.getRating({ workspaceFolderId: 'ws-outer', fileId: 'f-a' })).toBe(2);
    // The inner folder is also a member of the outer one; by id it is read from the outer folder.
    expect(await ws.getRating({ workspaceFolderId: 'ws-outer', fileId: 'f-inner' })).toBeNull();
  });

  it('lists the summaries again only when the known lists do not resolve a reference, and for listKnown', async () => {
    const calls: boolean[] = [];
    const stale = {
      ...host,
      knownFolders: async (fresh: boolean) => {
        calls.push(fresh);
        const all = await host.knownFolders();
        return fresh ? all : { ...all, known: all.known.filter((k) => k.workspaceId !== 'ws-inner') };
      },
    };
    cells['/w/inner/b.md|rating'] = { valueNumber: 1 };
    const ws = workspaceFoldersSection({ read: true, write: true }, stale);
    expect(await ws.getRating({ path: '/w/a.md' })).toBeNull();
    expect(await ws.getRating({ path: '/w/a.md' })).toBeNull();
    expect(calls).toEqual([false, false]);
    expect(await ws.getRating({ workspaceFolderId: 'ws-inner', fileId: 'f-b' })).toBe(1);
    expect(calls).toEqual([false, false, false, true]);
    // A path of the inner folder first resolves to the outer one, whose members do not hold it.
    expect(await ws.getRating({ path: '/w/inner/b.md' })).toBe(1);
    expect(calls).toEqual([false, false, false, true, false, true]);
    await ws.listKnown();
    expect(calls.at(-1)).toBe(true);
  });

  it('fails unknown folders, members and properties with not-found and the path', async () => {
    const ws = full();
    await expect(ws.getRating({ path: '/elsewhere/x' })).rejects.toMatchObject({
      code: 'not-found',
      message: 'Path is not in a known Workspace Folder',
      path: '/elsewhere/x',
    });
    await expect(ws.getRating({ workspaceFolderId: 'nope', fileId: 'f-a' })).rejects.toMatchObject({
      code: 'not-found',
      message: 'Workspace Folder is not known',
    });
    await expect(ws.getRating({ path: '/w/unindexed.md' })).rejects.toMatchObject({
      code: 'not-found',
      message: 'Workspace Folder member is not indexed',
      path: '/w/unindexed.md',
    });
    await expect(ws.getPropertyValue({ path: '/w/inner/b.md' }, 'tags')).rejects.toMatchObject({
      code: 'not-found',
      message: 'Unknown Workspace Folder property "tags"',
    });
    await expect(ws.getSchema('/nowhere')).rejects.toMatchObject({ code: 'not-found', message: 'Workspace Folder is not known' });
    invoke.mockRejectedValueOnce(new Error('Workspace root is unavailable: /w'));
    await expect(ws.getRating({ path: '/w/a.md' })).rejects.toMatchObject({
      name: 'PluginFileError',
      code: 'io-error',
      message: 'Workspace root is unavailable: /w',
      path: '/w/a.md',
    });
  });

  it('tells Workspace Folders apart through the folder store', async () => {
    const ws = full();
    expect(await ws.isWorkspaceFolder('/w/')).toBe(true);
    expect(invoke).toHaveBeenCalledWith('is_workspace_cmd', { path: '/w' });
    expect(await ws.isWorkspaceFolder('/w/inner/../a')).toBe(false);
  });
});

describe('Workspace Folder section: schema and values', () => {
  it('hands out the public, frozen schema by id or root path', async () => {
    const schema = await full().getSchema('ws-outer');
    expect(await full().getSchema('/w/')).toEqual(schema);
    expect(schema.version).toBe(3);
    const byId = Object.fromEntries(schema.properties.map((p) => [p.id, p]));
    expect(byId.tags).toEqual({
      id: 'tags',
      name: 'tags',
      displayName: 'Tags',
      type: 'multi-select',
      options: [
        { id: 't1', name: 'alpha' },
        { id: 't2', name: 'beta' },
        { id: 't3', name: 'gamma' },
      ],
      derived: false,
    });
    expect([byId['p-time'].type, byId['p-fx'].derived, byId['p-roll'].derived, byId['p-text'].derived]).toEqual([
      'number',
      true,
      true,
      false,
    ]);
    expect('options' in byId['p-text']).toBe(false);
    expect([schema, schema.properties, byId.tags, byId.tags.options, byId.tags.options![0]].every(Object.isFrozen)).toBe(true);
  });

  it('reads stored values in their public forms', async () => {
    const at = (id: string, v: unknown) => (cells[`/w/a.md|${id}`] = v);
    at('tags', { selectedOptions: ['t3', 'zz', 't1'] });
    at('calendar', { valueDate: Date.UTC(2024, 1, 3), valueDateEnd: Date.UTC(2024, 1, 5), valueDateIncludeTime: false });
    at('p-text', { valueText: 'hello' });
    at('p-sel', { valueText: 'o1' });
    at('p-bool', { valueBoolean: false });
    at('p-date', { valueDate: 86400000 });
    at('p-fx', { formulaResult: { status: 'ready', value: 7 } });
    at('p-roll', { rollupValues: ['1', '2'] });
    at('rating', { valueText: 'x' });
    const ws = full();
    const ref = { path: '/w/a.md' };
    expect(await ws.getTags(ref)).toEqual(['alpha', 'gamma']);
    expect(await ws.getCalendar(ref)).toEqual({ kind: 'date', start: '2024-02-03', end: '2024-02-05' });
    const read = (id: string) => ws.getPropertyValue(ref, id);
    expect(await Promise.all(['p-text', 'p-sel', 'p-bool', 'p-date', 'p-fx', 'p-roll', 'p-multi'].map(read))).toEqual([
      'hello',
      'o1',
      false,
      86400000,
      { status: 'ready', value: 7 },
      ['1', '2'],
      null,
    ]);
    expect(await ws.getRating(ref)).toBeNull();
    at('calendar', { valueDate: Date.UTC(2024, 1, 3, 10), valueDateIncludeTime: true });
    expect(await ws.getCalendar(ref)).toEqual({ kind: 'datetime', start: '2024-02-03T10:00:00.000Z' });
    at('calendar', {});
    expect(await ws.getCalendar(ref)).toBeNull();
  });

  it('converts written values to the stored records, or refuses them with the Part texts', async () => {
    const ws = full();
    const ref = { path: '/w/a.md' };
    const ok: Array<[string, unknown, unknown]> = [
      ['p-text', 'hi', { valueText: 'hi' }],
      ['p-sel', 'o1', { valueText: 'o1' }],
      ['p-multi', ['m2', 'm1', 'm2'], { selectedOptions: ['m2', 'm1'] }],
      ['tags', ['t2'], { selectedOptions: ['t2'] }],
      ['p-time', 90, { valueNumber: 90 }],
      ['rating', 5, { valueNumber: 5 }],
      ['rating', 0, {}],
      ['p-date', 1700000000000, { valueDate: 1700000000000 }],
      ['p-bool', true, { valueBoolean: true }],
      ['p-rel', [{ fileId: 'x' }], { relations: [{ fileId: 'x' }] }],
      ['calendar', { kind: 'date', start: '2024-02-29' }, { valueDate: Date.UTC(2024, 1, 29), valueDateIncludeTime: false }],
      [
        'calendar',
        { kind: 'datetime', start: '2024-02-03T10:00:00+02:00', end: '2024-02-03T09:00:00Z' },
        { valueDate: Date.UTC(2024, 1, 3, 8), valueDateEnd: Date.UTC(2024, 1, 3, 9), valueDateIncludeTime: true },
      ],
      ['p-text', null, null],
    ];
    for (const [id, value] of ok) await ws.setPropertyValue(ref, id, value);
    expect(mutations()).toEqual(
      ok.map(([id, , stored]) => ({
        workspacePath: '/w',
        filePath: '/w/a.md',
        filename: 'a.md',
        mutations: [{ propertyId: id, value: stored }],
      })),
    );

    invoke.mockClear();
    const bad: Array<[string, unknown, string, string?]> = [
      ['p-text', 3, 'Expected a string value'],
      ['p-sel', 'o9', 'Unknown property option'],
      ['p-multi', 'm1', 'Expected option IDs'],
      ['p-multi', ['m1', 'm9'], 'Unknown property option'],
      ['p-time', Number.NaN, 'Expected a finite number'],
      ['rating', 5.5, 'Rating must be between 0 and 5'],
      ['p-date', '2024-01-01', 'Expected an epoch-millisecond date'],
      ['p-bool', 'yes', 'Expected a boolean'],
      ['p-rel', 'x', 'Expected relation targets'],
      ['calendar', '2024-02-03', 'Expected a Calendar value'],
      ['calendar', { kind: 'week', start: '2024-02-03' }, 'Unknown Calendar value kind'],
      ['calendar', { kind: 'date', start: '2024-2-3' }, 'Expected YYYY-MM-DD'],
      ['calendar', { kind: 'date', start: '2024-02-30' }, 'Invalid civil date'],
      ['calendar', { kind: 'datetime', start: '2024-02-03T10:00:00' }, 'Datetime values require an explicit timezone offset'],
      ['calendar', { kind: 'datetime', start: '2024-13-03T10:00:00Z' }, 'Invalid datetime instant'],
      ['calendar', { kind: 'date', start: '2024-02-03', end: '2024-02-02' }, 'Calendar end must not precede its start'],
      ['p-fx', 1, 'Property "p-fx" is read-only', 'unsupported'],
      ['p-roll', null, 'Property "p-roll" is read-only', 'unsupported'],
    ];
    for (const [id, value, message, code] of bad)
      await expect(ws.setPropertyValue(ref, id, value), `${id} ${JSON.stringify(value)}`).rejects.toMatchObject({
        name: 'PluginFileError',
        code: code ?? 'conflict',
        message,
        path: '/w/a.md',
      });
    expect(mutations()).toEqual([]);
  });

  it('writes several values in one atomic call, and none when one of them is refused', async () => {
    const ws = full();
    const ref = { workspaceFolderId: 'ws-outer', fileId: 'f-a' };
    await ws.setPropertyValues(ref, [
      { propertyId: 'p-text', value: 'x' },
      { propertyId: 'rating', value: 3 },
    ]);
    expect(mutations()).toEqual([
      {
        workspacePath: '/w',
        filePath: '/w/a.md',
        filename: 'a.md',
        mutations: [
          { propertyId: 'p-text', value: { valueText: 'x' } },
          { propertyId: 'rating', value: { valueNumber: 3 } },
        ],
      },
    ]);
    expect(invoke.mock.calls.filter((c) => c[0] === 'get_workspace_schema_cmd')).toHaveLength(1);
    invoke.mockClear();
    await expect(
      ws.setPropertyValues(ref, [
        { propertyId: 'p-text', value: 'y' },
        { propertyId: 'p-fx', value: 1 },
      ]),
    ).rejects.toMatchObject({ code: 'unsupported', path: '/w/a.md' });
    expect(mutations()).toEqual([]);
    invoke
      .mockImplementationOnce(async () => MEMBERS['/w'])
      .mockImplementationOnce(async () => SCHEMAS['/w'])
      .mockRejectedValueOnce(new Error('Permission denied: profile.db'));
    await expect(ws.setPropertyValues(ref, [{ propertyId: 'p-text', value: 'y' }])).rejects.toMatchObject({
      code: 'permission-denied',
      path: '/w/a.md',
    });
  });

  it('writes tags trimmed and de-duplicated, and checks ratings and calendars through their properties', async () => {
    const ws = full();
    await ws.setTags({ path: '/w/a.md' }, ['  Alpha ', '', 'alpha', 'Beta', '   ', 'BETA']);
    expect(invoke).toHaveBeenCalledWith('set_workspace_folder_tags_cmd', {
      workspacePath: '/w',
      filePath: '/w/a.md',
      filename: 'a.md',
      tags: ['Alpha', 'Beta'],
    });
    await expect(ws.setTags({ path: '/w/a.md' }, 'Alpha' as never)).rejects.toMatchObject({ code: 'conflict' });
    invoke.mockClear();
    await expect(ws.setRating({ path: '/w/a.md' }, 5.5)).rejects.toMatchObject({
      code: 'conflict',
      message: 'Rating must be between 0 and 5',
    });
    await expect(ws.setRating({ path: '/w/a.md' }, Number.POSITIVE_INFINITY)).rejects.toMatchObject({
      message: 'Rating must be between 0 and 5',
    });
    expect(invoke).not.toHaveBeenCalled();
    await ws.setRating({ path: '/w/a.md' }, null);
    await ws.setCalendar({ path: '/w/a.md' }, { kind: 'date', start: '2024-02-03' });
    expect(mutations().map((m) => m.mutations[0])).toEqual([
      { propertyId: 'rating', value: null },
      { propertyId: 'calendar', value: { valueDate: Date.UTC(2024, 1, 3), valueDateIncludeTime: false } },
    ]);
  });
});

describe('Workspace Folder section: pages', () => {
  it('opens the page of a member, with the source pane as origin when it exists', async () => {
    const ws = full();
    await ws.openPage({ path: '/w/inner/b.md' }, { sourcePaneId: 'pane-1', focusEditor: true });
    await ws.openPage({ path: '/w/inner' }, { sourcePaneId: 'pane-gone' });
    await ws.openPage({ workspaceFolderId: 'ws-outer', fileId: 'f-a' }, { sourcePaneId: 'pane-9' });
    expect(host.openPage.mock.calls.map((c) => c[0])).toEqual([
      {
        workspaceId: 'ws-inner',
        rootPath: '/w/inner',
        memberId: 'f-b',
        path: '/w/inner/b.md',
        isDir: false,
        sourcePaneId: 'pane-1',
        focusEditor: true,
      },
      { workspaceId: 'ws-outer', rootPath: '/w', memberId: 'f-inner', path: '/w/inner', isDir: true },
      { workspaceId: 'ws-outer', rootPath: '/w', memberId: 'f-a', path: '/w/a.md', isDir: false, sourcePaneId: 'pane-9' },
    ]);
  });

  it("runs the source pane's page action for a path outside every Workspace Folder, with write permission only", async () => {
    // The pane's manager makes /plain a Workspace Folder with notes as its member, then continues.
    const extra = { workspaceId: 'ws-plain', path: '/plain', name: 'plain', lastOpened: 0 };
    let decline = false;
    const ensureWorkspaceForAction = vi.fn(
      async (_pane: unknown, target: { type: string; path: string }, label: string, next: () => Promise<unknown>) => {
        if (decline) throw new Error(`Could not create a Workspace Folder for ${label}`);
        expect(target).toEqual({ type: 'file', path: '/plain/notes' });
        MEMBERS['/plain'] = [{ id: 'f-notes', path: '/plain/notes', filename: 'notes', isDir: true }];
        return next();
      },
    );
    const pane = { workspace: { ensureWorkspaceForAction } };
    const base = host.knownFolders;
    const withPlain = {
      ...host,
      knownFolders: async () => {
        const s = await base();
        return MEMBERS['/plain'] ? { ...s, known: [...s.known, extra] } : s;
      },
      runPanePageAction: vi.fn((id: string, entry: { path: string; isDir: boolean }, open: () => Promise<void>) =>
        runPanePageAction(id === 'pane-1' ? pane : null, entry, open),
      ),
    };
    invoke.mockImplementation(async (cmd: string, a: { path: string }) =>
      cmd === 'get_path_entry_cmd'
        ? { path: a.path, name: 'notes', is_dir: true }
        : cmd === 'get_workspace_files_cmd'
          ? MEMBERS[a.path]
          : undefined,
    );
    try {
      const ws = workspaceFoldersSection({ read: true, write: true }, withPlain);
      await ws.openPage({ path: '/plain/notes/' }, { sourcePaneId: 'pane-1', focusEditor: true });
      expect(host.openPage.mock.calls.map((c) => c[0])).toEqual([
        {
          workspaceId: 'ws-plain',
          rootPath: '/plain',
          memberId: 'f-notes',
          path: '/plain/notes',
          isDir: true,
          sourcePaneId: 'pane-1',
          focusEditor: true,
        },
      ]);
      delete MEMBERS['/plain'];
      decline = true;
      await expect(ws.openPage({ path: '/plain/notes' }, { sourcePaneId: 'pane-1' })).rejects.toMatchObject({
        code: 'aborted',
        message: 'Workspace Folder creation was cancelled',
        path: '/plain/notes',
      });
      withPlain.runPanePageAction.mockClear();
      // No source pane, or only read permission: the failure passes on.
      await expect(ws.openPage({ path: '/plain/notes' })).rejects.toMatchObject({
        code: 'not-found',
        message: 'Path is not in a known Workspace Folder',
      });
      await expect(
        workspaceFoldersSection({ read: true, write: false }, withPlain).openPage({ path: '/plain/notes' }, { sourcePaneId: 'pane-1' }),
      ).rejects.toMatchObject({ code: 'not-found' });
      expect(withPlain.runPanePageAction).not.toHaveBeenCalled();
    } finally {
      delete MEMBERS['/plain'];
    }
  });

  it("the pane facade's Workspace Folder is read live from the pane", () => {
    const pane = {
      id: 'p',
      navigation: { currentPath: '/w', canBack: false, canForward: false, navigateTo: async () => {} },
      workspace: null as unknown,
    };
    const facade = paneFacade(pane) as { workspaceFolder: unknown };
    expect(facade.workspaceFolder).toBeNull();
    const schema = { version: 1, properties: [] };
    pane.workspace = { workspaceId: 'ws-outer', workspacePath: '/w/', schema: null, currentWorkspace: { loading: false } };
    expect(facade.workspaceFolder).toBeNull();
    pane.workspace = { workspaceId: 'ws-outer', workspacePath: '/w/', schema, currentWorkspace: { loading: true } };
    expect(facade.workspaceFolder).toBeNull();
    pane.workspace = { workspaceId: 'ws-outer', workspacePath: '/w/', schema, currentWorkspace: { loading: false } };
    expect(facade.workspaceFolder).toEqual({ id: 'ws-outer', rootPath: '/w', available: true });
  });
});
