import { describe, expect, it, vi } from 'vitest';
import type { ModalManager } from 'ostrelan-ui';
import {
  applyCalendarTransfer,
  prepareCalendarTransfer,
  windowCalendarTransferStep,
  workspaceRootOf,
  type CalendarTransferHost,
  type CalendarTransferPaneManager,
} from './calendar-transfer';
import { copyDatePropertyValuesToCalendar, type CalendarCopyManager } from './calendar-copy';

const DAY = Date.UTC(2025, 2, 7);
const SUMMARIES = [
  { rootPath: '/ws/alpha', status: 'active' },
  { rootPath: '/ws/beta', status: 'active' },
  { rootPath: '/ws/alpha/inner', status: 'active' },
  { rootPath: '/ws/gone', status: 'missing' },
];

interface Fixture {
  schemas?: Record<string, Array<{ id: string; type: string }>>;
  values?: Record<string, Record<string, Record<string, unknown>>>;
  panes?: CalendarTransferPaneManager[];
  failWrite?: (filePath: string) => boolean;
}

function host(f: Fixture = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const emitted: unknown[] = [];
  let running = 0;
  let peak = 0;
  const h: CalendarTransferHost = {
    invoke: async <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
      calls.push([cmd, args]);
      if (cmd === 'get_workspace_schema_cmd') return { version: 1, properties: f.schemas?.[args.path as string] ?? [] } as T;
      if (cmd === 'get_all_property_values_cmd') return (f.values?.[args.workspacePath as string] ?? {}) as T;
      if (cmd === 'create_property_cmd') return { id: 'calendar', type: 'calendar' } as T;
      if (cmd === 'set_file_property_value_cmd') {
        running++;
        peak = Math.max(peak, running);
        await new Promise((r) => setTimeout(r, 1));
        running--;
        if (f.failWrite?.(args.filePath as string)) throw new Error(`cannot write ${args.filePath}`);
        return { cell: { filePath: args.filePath, value: args.value }, dependentDeltas: [] } as T;
      }
      throw new Error(`unexpected ${cmd}`);
    },
    refreshWorkspaceFolderSummaries: async () => SUMMARIES,
    paneManagers: () => f.panes ?? [],
    emit: (_name, payload) => emitted.push(payload),
  };
  return { h, calls, emitted, peak: () => peak, names: () => calls.map(([c]) => c) };
}

const modal = (answer: unknown) => {
  const open = vi.fn(async (..._args: unknown[]) => answer);
  return { open: open as unknown as ModalManager['open'] & typeof open };
};

const ALPHA_VALUES = {
  '/ws/alpha/proj/a.txt': { calendar: { valueDate: DAY } },
  '/ws/alpha/proj/sub/b.txt': { calendar: { valueDate: DAY, valueDateEnd: DAY + 86_400_000 } },
  '/ws/alpha/proj/none.txt': { other: { valueText: 'x' } },
  '/ws/alpha/projects/c.txt': { calendar: { valueDate: DAY } },
  '/ws/alpha/timed.txt': { calendar: { valueDate: DAY + 3_600_000, valueDateIncludeTime: true } },
};
const withAlpha = (over: Fixture = {}): Fixture => ({
  ...over,
  schemas: {
    '/ws/alpha': [
      { id: 'tags', type: 'tags' },
      { id: 'calendar', type: 'calendar' },
    ],
    ...over.schemas,
  },
  values: { '/ws/alpha': ALPHA_VALUES, ...over.values },
});

describe('workspaceRootOf', () => {
  it('answers the innermost active workspace root holding the path', () => {
    expect(workspaceRootOf('/ws/alpha/inner/x.txt', SUMMARIES)).toBe('/ws/alpha/inner');
    expect(workspaceRootOf('/ws/alpha/x.txt', SUMMARIES)).toBe('/ws/alpha');
    expect(workspaceRootOf('/ws/alpha', SUMMARIES)).toBe('/ws/alpha');
    expect(workspaceRootOf('/ws/alphabet/x.txt', SUMMARIES)).toBeNull();
    expect(workspaceRootOf('/ws/gone/x.txt', SUMMARIES)).toBeNull();
  });
});

describe('prepareCalendarTransfer', () => {
  it('carries nothing into a plain folder or within one workspace', async () => {
    const plain = host(withAlpha());
    const m = modal('create');
    expect(await prepareCalendarTransfer(['/ws/alpha/proj'], '/home/plain', 'copy', m, plain.h)).toEqual({
      destinationWorkspacePath: '',
      destinationPropertyId: null,
      snapshots: [],
    });
    expect(plain.names()).toEqual([]);
    const same = host(withAlpha());
    expect(await prepareCalendarTransfer(['/ws/alpha/proj/a.txt'], '/ws/alpha/other', 'copy', m, same.h)).toEqual({
      destinationWorkspacePath: '/ws/alpha',
      destinationPropertyId: null,
      snapshots: [],
    });
    expect(same.names()).toEqual([]);
    expect(m.open).not.toHaveBeenCalled();
  });

  it('takes the values of the sources and what lies inside them, into the destination Calendar', async () => {
    const t = host(withAlpha({ schemas: { '/ws/beta': [{ id: 'calendar', type: 'calendar' }] } }));
    const m = modal(null);
    const prep = await prepareCalendarTransfer(
      ['/ws/alpha/proj', '/ws/alpha/timed.txt', '/home/elsewhere.txt'],
      '/ws/beta/in',
      'move',
      m,
      t.h,
    );
    expect(m.open).not.toHaveBeenCalled();
    expect(prep).toEqual({
      destinationWorkspacePath: '/ws/beta',
      destinationPropertyId: 'calendar',
      snapshots: [
        { sourcePath: '/ws/alpha/proj/a.txt', value: { valueDate: DAY } },
        { sourcePath: '/ws/alpha/proj/sub/b.txt', value: { valueDate: DAY, valueDateEnd: DAY + 86_400_000 } },
        { sourcePath: '/ws/alpha/timed.txt', value: { valueDate: DAY + 3_600_000, valueDateIncludeTime: true } },
      ],
    });
  });

  it('skips a source workspace without a Calendar property', async () => {
    const t = host({ schemas: { '/ws/alpha': [{ id: 'x', type: 'text' }] }, values: { '/ws/alpha': ALPHA_VALUES } });
    const prep = await prepareCalendarTransfer(['/ws/alpha/proj'], '/ws/beta', 'copy', modal('create'), t.h);
    expect(prep).toEqual({ destinationWorkspacePath: '/ws/beta', destinationPropertyId: null, snapshots: [] });
    expect(t.names()).toEqual(['get_workspace_schema_cmd']);
  });

  it('asks once when the destination has no Calendar: cancel abandons, without-calendar carries nothing', async () => {
    const cancelled = modal(null);
    expect(await prepareCalendarTransfer(['/ws/alpha/proj'], '/ws/beta', 'move', cancelled, host(withAlpha()).h)).toBeNull();
    expect(cancelled.open).toHaveBeenCalledTimes(1);
    expect(cancelled.open.mock.calls[0][1]).toEqual({ operation: 'move', count: 2 });

    const without = modal('without-calendar');
    const t = host(withAlpha());
    expect(await prepareCalendarTransfer(['/ws/alpha/proj'], '/ws/beta', 'copy', without, t.h)).toEqual({
      destinationWorkspacePath: '/ws/beta',
      destinationPropertyId: null,
      snapshots: [],
    });
    expect(t.names()).not.toContain('create_property_cmd');
  });

  it('creates the destination Calendar directly when no pane shows it', async () => {
    const t = host(withAlpha());
    const prep = await prepareCalendarTransfer(['/ws/alpha/proj/a.txt'], '/ws/beta', 'copy', modal('create'), t.h);
    expect(t.calls.find(([c]) => c === 'create_property_cmd')![1]).toEqual({
      workspacePath: '/ws/beta',
      propertyId: 'calendar',
      name: 'calendar',
      displayName: 'Calendar',
      propertyType: 'calendar',
      config: null,
    });
    expect(prep).toMatchObject({ destinationWorkspacePath: '/ws/beta', destinationPropertyId: 'calendar' });
  });

  it("creates it through the pane that shows the destination, and fails with that manager's error", async () => {
    const pane = (created: { id: string } | null, error: string | null = null, existing?: { id: string }): CalendarTransferPaneManager => ({
      workspacePath: '/ws/beta/',
      lastPropertyMutationError: error,
      createProperty: vi.fn(async () => created),
      getCalendarProperty: () => existing,
    });
    const ok = pane({ id: 'calendar' });
    const other = { ...pane({ id: 'x' }), workspacePath: '/ws/alpha' };
    const t = host(withAlpha({ panes: [other, ok] }));
    await prepareCalendarTransfer(['/ws/alpha/proj'], '/ws/beta', 'copy', modal('create'), t.h);
    expect(other.createProperty).not.toHaveBeenCalled();
    expect(ok.createProperty).toHaveBeenCalledWith('Calendar', 'calendar');
    expect(t.names()).not.toContain('create_property_cmd');

    const fallback = host(withAlpha({ panes: [pane(null, null, { id: 'calendar' })] }));
    expect(await prepareCalendarTransfer(['/ws/alpha/proj'], '/ws/beta', 'copy', modal('create'), fallback.h)).toMatchObject({
      destinationPropertyId: 'calendar',
    });

    await expect(
      prepareCalendarTransfer(
        ['/ws/alpha/proj'],
        '/ws/beta',
        'copy',
        modal('create'),
        host(withAlpha({ panes: [pane(null, 'Workspace is read-only')] })).h,
      ),
    ).rejects.toThrow('Workspace is read-only');
    await expect(
      prepareCalendarTransfer(['/ws/alpha/proj'], '/ws/beta', 'copy', modal('create'), host(withAlpha({ panes: [pane(null)] })).h),
    ).rejects.toThrow('Could not create the destination Calendar property.');
  });
});

describe('applyCalendarTransfer', () => {
  const prep = {
    destinationWorkspacePath: '/ws/beta',
    destinationPropertyId: 'calendar',
    snapshots: [
      { sourcePath: '/ws/alpha/proj/a.txt', value: { valueDate: DAY } },
      { sourcePath: '/ws/alpha/proj/sub/b.txt', value: { valueDate: DAY, valueDateEnd: DAY + 86_400_000 } },
      { sourcePath: '/ws/alpha/timed.txt', value: { valueDate: DAY + 1, valueDateIncludeTime: true } },
    ],
  };

  it('writes the values as stored to where the successful items arrived', async () => {
    const t = host();
    await applyCalendarTransfer(
      prep,
      [
        { source: '/ws/alpha/proj', destination: '/ws/beta/proj 2', success: true },
        { source: '/ws/alpha/timed.txt', destination: '/ws/beta/timed.txt', success: false },
      ],
      t.h,
    );
    expect(t.calls.map(([, a]) => a)).toEqual([
      {
        workspacePath: '/ws/beta',
        filePath: '/ws/beta/proj 2/a.txt',
        filename: 'a.txt',
        propertyId: 'calendar',
        value: { valueDate: DAY },
      },
      {
        workspacePath: '/ws/beta',
        filePath: '/ws/beta/proj 2/sub/b.txt',
        filename: 'b.txt',
        propertyId: 'calendar',
        value: { valueDate: DAY, valueDateEnd: DAY + 86_400_000 },
      },
    ]);
    expect(t.emitted).toHaveLength(2);
    expect(t.emitted[0]).toMatchObject({ kind: 'delta', sourcePaneId: 'calendar-transfer', cell: { filePath: '/ws/beta/proj 2/a.txt' } });
  });

  it('does nothing without a destination, a property or snapshots', async () => {
    const t = host();
    const ok = [{ source: '/ws/alpha/proj', destination: '/ws/beta/proj', success: true }];
    await applyCalendarTransfer({ ...prep, destinationPropertyId: null }, ok, t.h);
    await applyCalendarTransfer({ ...prep, destinationWorkspacePath: '' }, ok, t.h);
    await applyCalendarTransfer({ ...prep, snapshots: [] }, ok, t.h);
    await applyCalendarTransfer(null, ok, t.h);
    expect(t.calls).toEqual([]);
  });

  it('writes at most eight at a time and fails the step on a failed write', async () => {
    const many = {
      ...prep,
      snapshots: Array.from({ length: 30 }, (_, i) => ({ sourcePath: `/ws/alpha/d/${i}.txt`, value: { valueDate: DAY } })),
    };
    const t = host();
    await applyCalendarTransfer(many, [{ source: '/ws/alpha/d', destination: '/ws/beta/d', success: true }], t.h);
    expect(t.calls).toHaveLength(30);
    expect(t.peak()).toBe(8);
    const failing = host({ failWrite: (p) => p.endsWith('/7.txt') });
    await expect(
      applyCalendarTransfer(many, [{ source: '/ws/alpha/d', destination: '/ws/beta/d', success: true }], failing.h),
    ).rejects.toThrow('cannot write /ws/beta/d/7.txt');
  });

  it('reports a failed carry-over in the window without failing the operation', async () => {
    const failing = host({ ...withAlpha({ schemas: { '/ws/beta': [{ id: 'calendar', type: 'calendar' }] } }), failWrite: () => true });
    const toasts: string[] = [];
    const finish = await windowCalendarTransferStep(
      ['/ws/alpha/proj/a.txt'],
      '/ws/beta',
      'copy',
      modal(null),
      (m) => toasts.push(m),
      failing.h,
    );
    await finish!([{ source: '/ws/alpha/proj/a.txt', destination: '/ws/beta/a.txt', success: true }]);
    expect(toasts).toEqual(['Could not carry the Calendar values over: cannot write /ws/beta/a.txt']);
    expect(await windowCalendarTransferStep(['/ws/alpha/proj'], '/ws/beta', 'copy', modal(null), () => {}, host(withAlpha()).h)).toBeNull();
  });
});

describe('copyDatePropertyValuesToCalendar', () => {
  function manager(over: { failFor?: string; types?: Record<string, string> } = {}) {
    const types = over.types ?? { due: 'date', calendar: 'calendar' };
    const files = [
      ...Array.from({ length: 12 }, (_, i) => ({ id: `m${i}`, path: `/ws/f${i}.txt`, filename: `f${i}.txt`, status: 'active' })),
      { id: 'gone', path: '/ws/gone.txt', filename: 'gone.txt', status: 'deleted' },
    ];
    const values: Record<string, Record<string, unknown> | undefined> = {};
    files.forEach((f, i) => {
      if (i % 4 === 3) return; // no start
      values[f.id] =
        i === 0 ? { valueDate: DAY + 9 * 3_600_000, valueDateIncludeTime: true } : { valueDate: new Date(2025, 2, 7 + i).getTime() };
    });
    let running = 0;
    const trace = { requested: [] as unknown[], released: [] as string[], writes: [] as unknown[], peak: 0 };
    const m: CalendarCopyManager = {
      files,
      getProperty: (id) => (types[id] ? { id, type: types[id] } : undefined),
      requestSemanticCells: async (ids, props, owner) => void trace.requested.push([ids, props, owner]),
      releaseSemanticDemand: (owner) => void trace.released.push(owner!),
      getPropertyValueByFileId: (fileId) => values[fileId],
      setPropertyValue: async (filePath, filename, propertyId, value) => {
        running++;
        trace.peak = Math.max(trace.peak, running);
        await new Promise((r) => setTimeout(r, 1));
        running--;
        trace.writes.push([filePath, filename, propertyId, value]);
        return filePath !== over.failFor;
      },
    };
    return { m, trace };
  }

  it('copies every active member with a start, as civil dates or instants, and counts the successes', async () => {
    const { m, trace } = manager({ failFor: '/ws/f1.txt' });
    expect(await copyDatePropertyValuesToCalendar(m, 'due', 'calendar')).toBe(8); // 9 with a start, one refused
    expect(trace.requested).toEqual([[Array.from({ length: 12 }, (_, i) => `m${i}`), ['due'], 'calendar-import-calendar']]);
    expect(trace.released).toEqual(['calendar-import-calendar']);
    expect(trace.peak).toBeLessThanOrEqual(8);
    const byPath = new Map((trace.writes as Array<[string, string, string, unknown]>).map(([p, , , v]) => [p, v]));
    expect(byPath.get('/ws/f0.txt')).toEqual({ valueDate: DAY + 9 * 3_600_000, valueDateIncludeTime: true });
    expect(byPath.get('/ws/f2.txt')).toEqual({ valueDate: Date.UTC(2025, 2, 9) });
    expect(byPath.has('/ws/f3.txt')).toBe(false);
    expect(byPath.has('/ws/gone.txt')).toBe(false);
  });

  it('answers 0 unless it goes from a Date into a Calendar property', async () => {
    const { m, trace } = manager({ types: { due: 'text', calendar: 'calendar' } });
    expect(await copyDatePropertyValuesToCalendar(m, 'due', 'calendar')).toBe(0);
    expect(await copyDatePropertyValuesToCalendar(m, 'calendar', 'due')).toBe(0);
    expect(trace.requested).toEqual([]);
  });
});
