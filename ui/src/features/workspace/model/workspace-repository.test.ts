import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dispatchLocal } from '$framework';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import {
  CATALOG_RECONCILED_EVENT,
  CELL_NOT_RETURNED_ERROR,
  WorkspaceRepository,
  normalizeWorkspacePath,
  type WorkspaceOpenSnapshot,
  type WorkspacePropertyDef,
} from './workspace-repository';
import { computeClockDependencies, msUntilNextLocalMidnight, msUntilNextMinute } from './clock';
import { workspaceClient } from './workspace-client';

const ROOT = '/home/u/Projects';

function snapshot(id = 'ws-1', properties: WorkspacePropertyDef[] = [], rootPath = ROOT): WorkspaceOpenSnapshot {
  return {
    version: 1,
    descriptor: { workspaceId: id, rootPath, storageMode: 'local', storageRoot: `${rootPath}/.korvel` },
    schema: {},
    properties,
    files: [
      { id: 'f1', path: `${rootPath}/a.md`, filename: 'a.md', status: 'present', isDir: false, isChildWorkspace: false },
      { id: 'f2', path: `${rootPath}/b.md`, filename: 'b.md', status: 'present', isDir: false, isChildWorkspace: false },
    ],
    notedFileIds: [],
    revisions: { snapshot: 1, schema: 1, properties: 1, catalog: 1, notes: 1 },
  };
}

const formula = (id: string, source: string, dependencies: string[] = []): WorkspacePropertyDef => ({
  id,
  type: 'formula',
  config: { formula: { source, dependencies } },
});
const text = (id: string): WorkspacePropertyDef => ({ id, type: 'text' });

type CellsArgs = {
  request: { workspaceId: string; cells: Array<{ fileId: string; propertyId: string }>; demand: string; requestRevision: number };
};
const answerAll = (args: Record<string, unknown>) => {
  const { request } = args as CellsArgs;
  return {
    version: 1,
    workspaceId: request.workspaceId,
    requestRevision: request.requestRevision,
    cells: request.cells.map((c) => ({ ...c, filePath: `${ROOT}/${c.fileId}`, value: { valueText: `${c.fileId}:${c.propertyId}` } })),
  };
};

class FakeTarget {
  listeners = new Map<string, Set<() => void>>();
  visibilityState = 'visible' as DocumentVisibilityState;
  addEventListener(type: string, l: () => void) {
    (this.listeners.get(type) ?? this.listeners.set(type, new Set()).get(type)!).add(l);
  }
  removeEventListener(type: string, l: () => void) {
    this.listeners.get(type)?.delete(l);
  }
  fire(type: string) {
    for (const l of [...(this.listeners.get(type) ?? [])]) l();
  }
}

let native: FakeNative;
let win: FakeTarget;
let doc: FakeTarget;
let repo: WorkspaceRepository;

beforeEach(() => {
  vi.useFakeTimers();
  native = new FakeNative().install();
  win = new FakeTarget();
  doc = new FakeTarget();
  repo = new WorkspaceRepository({ window: win as never, document: doc as never });
  native.on('get_workspace_open_snapshot_cmd', () => snapshot());
  native.on('get_workspace_cells_cmd', answerAll);
});

afterEach(async () => {
  await repo.close();
  vi.useRealTimers();
  native.uninstall();
});

const cellCalls = () => native.callsOf('get_workspace_cells_cmd');
type Rec = Awaited<ReturnType<WorkspaceRepository['acquireByPath']>>;

describe('acquiring and releasing', () => {
  it('shares one record between path forms and the workspace id the native side resolves to', async () => {
    native.on('get_workspace_open_snapshot_cmd', () => snapshot('ws-1'));
    const [a, b] = await Promise.all([repo.acquireByPath(ROOT), repo.acquireByPath(`${ROOT}/`)]);
    expect(a).toBe(b);
    expect(native.callsOf('get_workspace_open_snapshot_cmd')).toHaveLength(1);
    expect(native.callsOf('get_workspace_open_snapshot_cmd')[0].args).toEqual({ selector: { path: ROOT } });
    const viaLink = await repo.acquireByPath('/home/u/link-to-projects');
    expect(viaLink).toBe(a);
    expect(a.references).toBe(3);

    repo.release(a);
    repo.release(b);
    expect(a.disposed).toBe(false);
    repo.release(viaLink);
    expect(a.disposed).toBe(true);
    expect(repo.records.size).toBe(0);
    expect(repo.idsByPath.size).toBe(0);
    const again = await repo.acquireByPath(ROOT);
    expect(again).not.toBe(a);
  });

  it('leaves no record or path mapping after a failed open, and the next acquisition tries again', async () => {
    native.on('get_workspace_open_snapshot_cmd', () => {
      throw 'Not a Workspace Folder';
    });
    await expect(repo.acquireByPath(ROOT)).rejects.toBe('Not a Workspace Folder');
    expect(repo.records.size).toBe(0);
    expect(repo.idsByPath.size).toBe(0);
    expect(repo.openingsByPath.size).toBe(0);
    native.on('get_workspace_open_snapshot_cmd', () => snapshot());
    expect((await repo.acquireByPath(ROOT)).workspaceId).toBe('ws-1');
  });

  it.each([
    ['/a/b/', '/a/b'],
    ['/a/b//', '/a/b'],
    ['C:\\Users\\Me\\', 'c:/users/me'],
    ['/A/Case', '/A/Case'],
    ['/', '/'],
  ])('normalizes %s to %s', (input, out) => expect(normalizeWorkspacePath(input)).toBe(out));

  it('maps member paths to identifiers and back, and makes workspace files', async () => {
    const r = await repo.acquireByPath(ROOT);
    expect(r.fileIdForPath(`${ROOT}/b.md/`)).toBe('f2');
    expect(r.filePathForId('f1')).toBe(`${ROOT}/a.md`);
    expect(r.files.every((f) => f.createdAt === 0)).toBe(true);
  });
});

describe('requesting cells', () => {
  it('sends the exact request, fills cells and counts cache hits', async () => {
    const r = await repo.acquireByPath(ROOT);
    const heard: string[] = [];
    r.subscribe((c) => heard.push(...c.map((x) => `${x.fileId}/${x.propertyId}@${x.filePath}`)));
    const counts = await r.request(
      [
        { fileId: 'f1', propertyId: 'p' },
        { fileId: 'f1', propertyId: 'p' },
        { fileId: '', propertyId: 'p' },
      ],
      'semantic',
    );
    expect(counts).toEqual({ requestedCells: 1, fetchedCells: 1, cacheHits: 0 });
    expect(cellCalls()[0].args).toEqual({
      request: { workspaceId: 'ws-1', cells: [{ fileId: 'f1', propertyId: 'p' }], demand: 'semantic', requestRevision: 1 },
    });
    expect(r.state({ fileId: 'f1', propertyId: 'p' })).toEqual({ status: 'ready', value: { valueText: 'f1:p' } });
    expect(heard).toEqual([`f1/p@${ROOT}/f1`]);
    expect(await r.request([{ fileId: 'f1', propertyId: 'p' }], 'presentation')).toEqual({
      requestedCells: 1,
      fetchedCells: 0,
      cacheHits: 1,
    });
    expect(cellCalls()).toHaveLength(1);
    expect(await r.request([], 'presentation')).toEqual({ requestedCells: 0, fetchedCells: 0, cacheHits: 0 });
  });

  it('issues one fetch for a cell requested twice while in flight', async () => {
    let release!: () => void;
    native.on('get_workspace_cells_cmd', async (args) => {
      await new Promise<void>((r) => (release = r));
      return answerAll(args);
    });
    const r = await repo.acquireByPath(ROOT);
    const first = r.request([{ fileId: 'f1', propertyId: 'p' }], 'presentation');
    const second = r.request([{ fileId: 'f1', propertyId: 'p' }], 'presentation');
    await flush();
    expect(r.state({ fileId: 'f1', propertyId: 'p' }).status).toBe('loading');
    release();
    await Promise.all([first, second]);
    expect(cellCalls()).toHaveLength(1);
    expect(r.state({ fileId: 'f1', propertyId: 'p' }).status).toBe('ready');
  });

  it('retries after 100, 250 and 500 ms, then marks a cell left out as not returned', async () => {
    native.on('get_workspace_cells_cmd', (args) => ({ ...answerAll(args), cells: [] }));
    const r = await repo.acquireByPath(ROOT);
    let done = false;
    const p = r.request([{ fileId: 'f1', propertyId: 'p' }], 'presentation').then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(cellCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(99);
    expect(cellCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(cellCalls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(249);
    expect(cellCalls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(cellCalls()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(499);
    expect(cellCalls()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(cellCalls()).toHaveLength(4);
    await p;
    expect(done).toBe(true);
    expect(r.state({ fileId: 'f1', propertyId: 'p' })).toEqual({ status: 'error', error: CELL_NOT_RETURNED_ERROR });
    // Every attempt of one batch carries the batch's revision.
    expect(new Set(cellCalls().map((c) => (c.args as CellsArgs).request.requestRevision))).toEqual(new Set([1]));
  });

  it('keeps the last failure text, and a later attempt that answers fills the cell', async () => {
    let n = 0;
    native.on('get_workspace_cells_cmd', (args) => {
      n++;
      if (n < 3) throw 'database is locked';
      return answerAll(args);
    });
    const r = await repo.acquireByPath(ROOT);
    const p = r.request([{ fileId: 'f1', propertyId: 'p' }], 'presentation');
    await vi.advanceTimersByTimeAsync(400);
    await p;
    expect(n).toBe(3);
    expect(r.state({ fileId: 'f1', propertyId: 'p' }).status).toBe('ready');

    native.on('get_workspace_cells_cmd', () => {
      throw 'database is locked';
    });
    const q = r.request([{ fileId: 'f2', propertyId: 'p' }], 'presentation');
    await vi.advanceTimersByTimeAsync(900);
    await q;
    expect(r.state({ fileId: 'f2', propertyId: 'p' })).toEqual({ status: 'error', error: 'database is locked' });
  });

  it('does not fill a cell invalidated while its fetch is in flight, and requests it again', async () => {
    const releases: Array<() => void> = [];
    let n = 0;
    native.on('get_workspace_cells_cmd', async (args) => {
      const call = ++n;
      await new Promise<void>((r) => releases.push(r));
      const a = answerAll(args);
      return { ...a, cells: a.cells.map((c) => ({ ...c, value: { valueText: `answer ${call}` } })) };
    });
    const r = await repo.acquireByPath(ROOT);
    const cell = { fileId: 'f1', propertyId: 'p' };
    const p = r.request([cell], 'presentation');
    await flush();
    r.invalidate(cell);
    expect(r.state(cell).status).toBe('unknown');
    releases.shift()!();
    await flush(20);
    expect(r.state(cell).status).not.toBe('ready');
    expect(n).toBe(2);
    releases.shift()!();
    await p;
    expect(r.state(cell)).toEqual({ status: 'ready', value: { valueText: 'answer 2' } });
  });

  it('answers at once when the record is disposed meanwhile', async () => {
    native.on('get_workspace_cells_cmd', () => new Promise(() => {}));
    const r = await repo.acquireByPath(ROOT);
    r.request([{ fileId: 'f1', propertyId: 'p' }], 'presentation');
    repo.release(r);
    expect(await r.request([{ fileId: 'f1', propertyId: 'p' }], 'presentation')).toEqual({
      requestedCells: 0,
      fetchedCells: 0,
      cacheHits: 0,
    });
  });
});

describe('demand', () => {
  it('keeps the strongest demand of live owners and releases owners by prefix', async () => {
    const r = await repo.acquireByPath(ROOT);
    const c = { fileId: 'f1', propertyId: 'p' };
    await r.replaceDemand('pane-1:details', [c], 'overscan');
    await r.replaceDemand('pane-2:details', [c], 'semantic');
    expect(r.demanded.get('f1\u0000p')?.demand).toBe('semantic');
    r.releaseDemandOwners('pane-2:');
    expect(r.demanded.get('f1\u0000p')?.demand).toBe('overscan');
    await r.replaceDemand('pane-1:details', [{ fileId: 'f2', propertyId: 'p' }], 'presentation');
    expect([...r.demanded.keys()]).toEqual(['f2\u0000p']);
    await r.replaceDemand('pane-1:other', [c], 'presentation');
    r.releaseDemandOwners('pane-1:');
    expect(r.demanded.size).toBe(0);
    expect(r.demandKeysByOwner.size).toBe(0);
  });

  it('drops demands of files and properties that are gone', async () => {
    const r = await repo.acquireByPath(ROOT);
    await r.replaceDemand(
      'o',
      [
        { fileId: 'f1', propertyId: 'p' },
        { fileId: 'f2', propertyId: 'q' },
      ],
      'presentation',
    );
    r.updateFiles(r.files.filter((f) => f.id !== 'f1'));
    expect([...r.demanded.keys()]).toEqual(['f2\u0000q']);
    r.updateProperties([text('p')]);
    expect(r.demanded.size).toBe(0);
  });
});

describe('clock refreshes', () => {
  const props = [formula('clock', 'now()'), formula('day', 'today() + 1'), formula('late', 'prop("day")', ['day']), text('t')];

  it('finds clock use directly and through dependencies', () => {
    const deps = computeClockDependencies([
      formula('a', 'prop("b")', ['b']),
      formula('b', 'prop("c")', ['c']),
      formula('c', 'now()'),
      formula('d', 'nowhere'),
    ]);
    expect(Object.fromEntries(deps)).toEqual({
      a: { now: true, today: false },
      b: { now: true, today: false },
      c: { now: true, today: false },
    });
  });

  it.each([
    [Date.UTC(2026, 0, 1, 10, 0, 0, 0), 60_000],
    [Date.UTC(2026, 0, 1, 10, 0, 59, 999), 1],
    [Date.UTC(2026, 0, 1, 10, 0, 15, 0), 45_000],
  ])('minute boundary from %d is %d ms away', (now, ms) => expect(msUntilNextMinute(now)).toBe(ms));

  it('midnight is local and at least 1 ms away', () => {
    const lateEvening = new Date(2026, 2, 3, 23, 59, 59, 999).getTime();
    expect(msUntilNextLocalMidnight(lateEvening)).toBe(1);
    expect(msUntilNextLocalMidnight(new Date(2026, 2, 3, 12, 0).getTime())).toBe(
      new Date(2026, 2, 4).getTime() - new Date(2026, 2, 3, 12).getTime(),
    );
  });

  it('refetches "now" cells at each minute boundary and "today" cells just after midnight, only while demanded', async () => {
    vi.setSystemTime(new Date(2026, 5, 10, 23, 58, 30));
    native.on('get_workspace_open_snapshot_cmd', () => snapshot('ws-1', props));
    const r = await repo.acquireByPath(ROOT);
    const requested = () => cellCalls().flatMap((c) => (c.args as CellsArgs).request.cells.map((x) => x.propertyId));
    await r.replaceDemand(
      'pane:details',
      [
        { fileId: 'f1', propertyId: 'clock' },
        { fileId: 'f1', propertyId: 't' },
      ],
      'presentation',
    );
    await r.replaceDemand('pane:editor', [{ fileId: 'f1', propertyId: 'late' }], 'semantic');
    native.calls.length = 0;

    await vi.advanceTimersByTimeAsync(29_999);
    expect(requested()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requested()).toEqual(['clock']);
    native.calls.length = 0;
    await vi.advanceTimersByTimeAsync(60_000); // midnight and a minute boundary at once
    expect(requested().sort()).toEqual(['clock', 'late']);
    const lateCall = cellCalls().find((c) => (c.args as CellsArgs).request.cells[0].propertyId === 'late')!;
    expect((lateCall.args as CellsArgs).request.demand).toBe('semantic');

    r.releaseDemandOwners('pane:');
    native.calls.length = 0;
    await vi.advanceTimersByTimeAsync(24 * 3600_000);
    expect(requested()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('refetches every demanded clock cell at once when the window comes back to the front', async () => {
    vi.setSystemTime(new Date(2026, 5, 10, 12, 0, 10));
    native.on('get_workspace_open_snapshot_cmd', () => snapshot('ws-1', props));
    const r = await repo.acquireByPath(ROOT);
    await r.replaceDemand(
      'o',
      [
        { fileId: 'f1', propertyId: 'clock' },
        { fileId: 'f2', propertyId: 'day' },
        { fileId: 'f2', propertyId: 't' },
      ],
      'presentation',
    );
    native.calls.length = 0;
    win.fire('focus');
    await flush(20);
    expect(cellCalls()).toHaveLength(1);
    expect((cellCalls()[0].args as CellsArgs).request.cells.map((c) => c.propertyId).sort()).toEqual(['clock', 'day']);
    doc.visibilityState = 'hidden';
    doc.fire('visibilitychange');
    await flush(20);
    expect(cellCalls()).toHaveLength(1);
    repo.release(r);
    win.fire('focus');
    expect(win.listeners.get('focus')?.size).toBe(0);
  });
});

describe('canonical deltas and writes', () => {
  it('ignores other workspaces and versions not above the last applied', async () => {
    const r = await repo.acquireByPath(ROOT);
    const base = { workspaceId: 'ws-1', fileId: 'f1', propertyId: 'p', operation: 'set' };
    expect(r.applyCanonicalDeltas([{ ...base, value: { valueText: 'v5' }, mutationVersion: 5 }])).toBe(1);
    expect(r.applyCanonicalDelta({ ...base, value: { valueText: 'again' }, mutationVersion: 5 })).toBe(0);
    expect(r.applyCanonicalDelta({ ...base, value: { valueText: 'old' }, mutationVersion: 4 })).toBe(0);
    expect(r.applyCanonicalDelta({ ...base, workspaceId: 'ws-2', value: { valueText: 'other' }, mutationVersion: 9 })).toBe(0);
    expect(r.applyCanonicalDelta({ ...base, workspaceId: undefined, workspacePath: '/elsewhere', value: {}, mutationVersion: 9 })).toBe(0);
    expect(r.value({ fileId: 'f1', propertyId: 'p' })).toEqual({ valueText: 'v5' });
  });

  it('a pending delta refetches a demanded cell at presentation and forgets an undemanded one', async () => {
    const r = await repo.acquireByPath(ROOT);
    await r.replaceDemand('o', [{ fileId: 'f1', propertyId: 'roll' }], 'overscan');
    r.apply({ fileId: 'f2', propertyId: 'roll' }, { valueNumber: 1 });
    native.calls.length = 0;
    const base = { workspaceId: 'ws-1', propertyId: 'roll', mutationVersion: 2 };
    r.applyCanonicalDeltas([
      { ...base, fileId: 'f1', operation: 'pending' },
      { ...base, fileId: 'f2', operation: 'set', value: { rollupPending: true } },
    ]);
    expect(r.state({ fileId: 'f2', propertyId: 'roll' }).status).toBe('unknown');
    await flush(20);
    expect((cellCalls()[0].args as CellsArgs).request).toMatchObject({
      cells: [{ fileId: 'f1', propertyId: 'roll' }],
      demand: 'presentation',
    });
    expect(r.state({ fileId: 'f1', propertyId: 'roll' }).status).toBe('ready');
  });

  it('shows a write at once, applies the canonical answer, and restores the earlier state on failure', async () => {
    const r = await repo.acquireByPath(ROOT);
    const cell = { fileId: 'f1', propertyId: 'p' };
    r.apply(cell, { valueText: 'before' });
    let finish!: (v: unknown) => void;
    const pending = r.mutateCell(cell, { valueText: 'typed' }, () => new Promise((res) => (finish = res as never)));
    expect(r.value(cell)).toEqual({ valueText: 'typed' });
    r.invalidate(cell); // ignored while the write is shown
    expect(r.value(cell)).toEqual({ valueText: 'typed' });
    await flush();
    finish({
      cell: { workspaceId: 'ws-1', fileId: 'f1', propertyId: 'p', operation: 'set', value: { valueText: 'Typed' }, mutationVersion: 3 },
      dependentDeltas: [
        { workspaceId: 'ws-1', fileId: 'f1', propertyId: 'f', operation: 'set', value: { valueNumber: 2 }, mutationVersion: 3 },
      ],
    });
    await pending;
    expect(r.value(cell)).toEqual({ valueText: 'Typed' });
    expect(r.value({ fileId: 'f1', propertyId: 'f' })).toEqual({ valueNumber: 2 });

    await expect(r.mutateCell(cell, { valueText: 'bad' }, async () => Promise.reject('disk full'))).rejects.toBe('disk full');
    expect(r.value(cell)).toEqual({ valueText: 'Typed' });
    const fresh = { fileId: 'f2', propertyId: 'p' };
    await expect(r.mutateCells([{ cell: fresh, value: { valueText: 'x' } }], async () => Promise.reject('no'))).rejects.toBe('no');
    expect(r.state(fresh).status).toBe('unknown');
    expect(await r.mutateCells([], () => Promise.reject('never called'))).toEqual({ cells: [], dependentDeltas: [] });
  });

  it.each([
    {
      name: 'setCell',
      cmd: 'set_file_property_value_cmd',
      write: (r: Rec) =>
        r.setCell(workspaceClient(), 'f1', {
          workspacePath: ROOT,
          filePath: `${ROOT}/a.md`,
          filename: 'a.md',
          propertyId: 'p',
          value: { valueText: 'typed' },
        }),
      shown: { valueText: 'typed' },
    },
    {
      name: 'clearCell',
      cmd: 'clear_file_property_value_cmd',
      write: (r: Rec) => r.clearCell(workspaceClient(), 'f1', { workspacePath: ROOT, filePath: `${ROOT}/a.md`, propertyId: 'p' }),
      shown: null,
    },
    {
      name: 'setCells',
      cmd: 'set_file_property_values_atomic_cmd',
      write: (r: Rec) =>
        r.setCells(workspaceClient(), 'f1', {
          workspacePath: ROOT,
          filePath: `${ROOT}/a.md`,
          filename: 'a.md',
          mutations: [{ propertyId: 'p', value: { valueText: 'typed' } }],
        }),
      shown: { valueText: 'typed' },
    },
    {
      name: 'setRelationCell',
      cmd: 'set_file_relations_cmd',
      write: (r: Rec) =>
        r.setRelationCell(
          workspaceClient(),
          'f1',
          { relations: [{ fileId: 'x' }] },
          { workspacePath: ROOT, filePath: `${ROOT}/a.md`, filename: 'a.md', propertyId: 'p', targets: [{ fileId: 'x' }] },
        ),
      shown: { relations: [{ fileId: 'x' }] },
    },
  ])(
    '$name shows the cell, sends $cmd with its arguments through the given client, and rolls back when it fails',
    async ({ cmd, write, shown }) => {
      const r = await repo.acquireByPath(ROOT);
      const cell = { fileId: 'f1', propertyId: 'p' };
      r.apply(cell, { valueText: 'before' });
      native.on(cmd, () => {
        throw 'disk full';
      });
      const pending = write(r);
      expect(r.value(cell)).toEqual(shown);
      await expect(pending).rejects.toBe('disk full');
      expect(r.value(cell)).toEqual({ valueText: 'before' });
      const [sent] = native.callsOf(cmd);
      expect(sent.args).toMatchObject({ workspacePath: ROOT, filePath: `${ROOT}/a.md` });
    },
  );

  it('queues writes of one cell in order, a failed one not stopping the next, and only the newest decides', async () => {
    const r = await repo.acquireByPath(ROOT);
    const cell = { fileId: 'f1', propertyId: 'p' };
    const order: string[] = [];
    let failFirst!: (e: unknown) => void;
    const first = r.mutateCell(cell, { valueText: 'one' }, () => {
      order.push('one');
      return new Promise((_, rej) => (failFirst = rej));
    });
    const second = r.mutateCell(cell, { valueText: 'two' }, async () => {
      order.push('two');
      return { cell: { workspaceId: 'ws-1', ...cell, operation: 'set', value: { valueText: 'two' }, mutationVersion: 7 } };
    });
    await flush();
    expect(order).toEqual(['one']);
    failFirst('conflict');
    await expect(first).rejects.toBe('conflict');
    expect(r.value(cell)).toEqual({ valueText: 'two' }); // the failed older write did not restore over the newer one
    await second;
    expect(order).toEqual(['one', 'two']);
    expect(r.value(cell)).toEqual({ valueText: 'two' });
  });
});

describe('derived invalidation and catalog events', () => {
  const projects: WorkspacePropertyDef[] = [
    text('name'),
    text('status'),
    formula('f1', 'prop("status")', ['status']),
    formula('f2', 'prop("f1")', ['f1']),
    { id: 'rel', type: 'relation', config: { targetWorkspaceId: 'ws-2' } },
    { id: 'roll', type: 'rollup', config: { rollupRelationPropertyId: 'rel', rollupSourcePropertyId: 'estimate' } },
    { id: 'names', type: 'rollup', config: { rollupRelationPropertyId: 'rel' } },
    formula('f3', 'prop("roll")', ['roll']),
  ];

  it('invalidates dependent formulas of the written file and rollups of other workspaces, once per mutation version', async () => {
    native.on('get_workspace_open_snapshot_cmd', ({ selector }) =>
      (selector as { path: string }).path === ROOT
        ? snapshot('ws-1', projects)
        : snapshot('ws-2', [text('name'), text('estimate')], '/home/u/Tasks'),
    );
    const a = await repo.acquireByPath(ROOT);
    await repo.acquireByPath('/home/u/Tasks');
    for (const f of ['f1', 'f2']) for (const p of ['f1', 'f2', 'f3', 'roll', 'names', 'status']) a.apply({ fileId: f, propertyId: p }, {});
    await a.replaceDemand('o', [{ fileId: 'f1', propertyId: 'f2' }], 'semantic');
    native.calls.length = 0;

    const delta = { workspaceId: 'ws-1', fileId: 'f1', propertyId: 'status', operation: 'set', value: {}, mutationVersion: 4 };
    repo.invalidateDerivedForDeltas([delta]);
    const gone = (r: typeof a) =>
      ['f1', 'f2'].flatMap((f) =>
        ['f1', 'f2', 'f3', 'roll', 'names', 'status']
          .filter((p) => r.state({ fileId: f, propertyId: p }).status !== 'ready')
          .map((p) => `${f}/${p}`),
      );
    expect(gone(a)).toEqual(['f1/f1', 'f1/f2']);
    await flush(20);
    expect((cellCalls()[0].args as CellsArgs).request).toMatchObject({ cells: [{ fileId: 'f1', propertyId: 'f2' }], demand: 'semantic' });
    for (const p of ['f1', 'f2']) a.apply({ fileId: 'f1', propertyId: p }, {});
    repo.invalidateDerivedForDeltas([delta]);
    expect(gone(a)).toEqual([]);

    repo.invalidateDerivedForDeltas([{ ...delta, workspaceId: 'ws-2', fileId: 't9', propertyId: 'estimate', mutationVersion: 1 }]);
    expect(gone(a)).toEqual(['f1/f3', 'f1/roll', 'f2/f3', 'f2/roll']);
  });

  it('a catalog event invalidates rollups of names and refreshes a leased workspace; one arriving during a refresh costs one more', async () => {
    const resolveRefresh: Array<() => void> = [];
    native.on('get_workspace_open_snapshot_cmd', async ({ selector }) => {
      const sel = selector as { path?: string; workspaceId?: string };
      if (sel.path === '/home/u/Tasks' || sel.workspaceId === 'ws-2') return snapshot('ws-2', [text('name')], '/home/u/Tasks');
      if (sel.workspaceId) await new Promise<void>((r) => resolveRefresh.push(r));
      return snapshot('ws-1', projects);
    });
    const a = await repo.acquireByPath(ROOT);
    await repo.acquireByPath('/home/u/Tasks');
    await flush();
    expect(repo.catalogListenerInstalled).toBe(true);
    a.apply({ fileId: 'f1', propertyId: 'names' }, { valueText: 'old name' });
    native.calls.length = 0;

    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-2' });
    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-1' });
    await flush();
    expect(a.state({ fileId: 'f1', propertyId: 'names' }).status).toBe('unknown');
    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-1' });
    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-1' });
    const refreshes = () =>
      native.callsOf('get_workspace_open_snapshot_cmd').filter((c) => (c.args.selector as { workspaceId?: string }).workspaceId === 'ws-1');
    expect(refreshes()).toHaveLength(1);
    resolveRefresh.shift()!();
    await flush(20);
    expect(refreshes()).toHaveLength(2);
    resolveRefresh.shift()!();
    await flush(20);
    expect(refreshes()).toHaveLength(2);
    expect(repo.refreshesByWorkspace.size).toBe(0);
  });

  it('tells its readers when a refresh brings new members, so a path read before they joined reads again', async () => {
    const a = await repo.acquireByPath(ROOT);
    const seen = vi.fn();
    a.subscribe(seen);
    const joined = { id: 'f3', path: `${ROOT}/c.md`, filename: 'c.md', status: 'present', isDir: false, isChildWorkspace: false };
    native.on('get_workspace_open_snapshot_cmd', () => ({ ...snapshot(), files: [...snapshot().files, joined] }));
    expect(a.fileIdForPath(`${ROOT}/c.md`)).toBeUndefined();
    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-1' });
    await flush(20);
    expect(a.fileIdForPath(`${ROOT}/c.md`)).toBe('f3');
    expect(seen).toHaveBeenCalledWith([]);
  });

  it('an open whose snapshot was read before a catalog event for its workspace came reads it again', async () => {
    const joined = { id: 'f3', path: `${ROOT}/c.md`, filename: 'c.md', status: 'present', isDir: false, isChildWorkspace: false };
    let answerOpen: (() => void) | null = null;
    native.on('get_workspace_open_snapshot_cmd', async ({ selector }) => {
      const sel = selector as { path?: string; workspaceId?: string };
      if (sel.path) {
        // The open's snapshot is read before the reconcile's commit; its answer comes after the event.
        const before = snapshot();
        await new Promise<void>((r) => (answerOpen = r));
        return before;
      }
      return { ...snapshot(), files: [...snapshot().files, joined] };
    });
    const opening = repo.acquireByPath(ROOT);
    await flush();
    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-1' });
    // An event for another workspace alone would not read it again.
    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-9' });
    answerOpen!();
    const a = await opening;
    await flush(20);
    expect(a.fileIdForPath(`${ROOT}/c.md`)).toBe('f3');
    const refreshes = native
      .callsOf('get_workspace_open_snapshot_cmd')
      .filter((c) => (c.args.selector as { workspaceId?: string }).workspaceId);
    expect(refreshes).toHaveLength(1);

    // A later open of a workspace with no event meanwhile reads once.
    native.calls.length = 0;
    native.on('get_workspace_open_snapshot_cmd', () => snapshot('ws-2', [text('name')], '/home/u/Tasks'));
    await repo.acquireByPath('/home/u/Tasks');
    await flush(20);
    expect(native.callsOf('get_workspace_open_snapshot_cmd')).toHaveLength(1);
  });

  it('swallows refresh errors and keeps the cached snapshot', async () => {
    const a = await repo.acquireByPath(ROOT);
    native.on('get_workspace_open_snapshot_cmd', () => {
      throw 'gone';
    });
    dispatchLocal(CATALOG_RECONCILED_EVENT, { workspaceId: 'ws-1' });
    await flush(20);
    expect(a.snapshot.descriptor.workspaceId).toBe('ws-1');
    expect(repo.refreshesByWorkspace.size).toBe(0);
  });
});
