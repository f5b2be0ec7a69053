import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushSync } from 'svelte';
import { matchSync, type BulkRenameItem } from './bulk-rename.logic';
import type { BulkRenameMatcher, MatchOutcome } from './bulk-rename-matcher';
import { BulkRenameState, resetWorkingConfiguration, type BulkRenameDeps } from './bulk-rename-state.svelte';
import { openBulkRename, type BulkRenameCommandHost, type BulkRenamePane } from './bulk-rename-command';

const item = (name: string, extra: Partial<BulkRenameItem> = {}): BulkRenameItem => ({
  name,
  path: `/w/${name}`,
  is_dir: false,
  is_file: true,
  ...extra,
});

function deps(answer: (cmd: string, args: Record<string, unknown>) => unknown, over: Partial<BulkRenameDeps> = {}) {
  const calls: Array<[string, unknown]> = [];
  const matcher: BulkRenameMatcher = {
    run: async (s, f, t): Promise<MatchOutcome> => ({ kind: 'matched', sets: matchSync(s, f, t) }),
    dispose: () => {},
  };
  const d: BulkRenameDeps = {
    invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const a = answer(cmd, args);
      if (a instanceof Error) throw a;
      return a as T;
    },
    metadata: { getProvider: () => undefined, extractMetadata: async () => ({ extracted: {} }) },
    matcher,
    frame: (fn) => {
      const id = setTimeout(fn, 0);
      return () => clearTimeout(id);
    },
    ...over,
  };
  return { d, calls };
}

const committed = (_: string, args: Record<string, unknown>) => ({ status: 'committed', renamed: args.paths });

async function settle() {
  await vi.advanceTimersByTimeAsync(200);
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers();
  resetWorkingConfiguration();
});
afterEach(() => vi.useRealTimers());

describe('BulkRenameState', () => {
  test('starts with nothing to rename; a pattern and template are checked natively after 150 ms', async () => {
    const { d, calls } = deps(committed);
    const s = new BulkRenameState([item('a1.txt'), item('b.txt'), item('c2.txt')], 'linux', d);
    await settle();
    expect(s.rows.map((r) => r.status)).toEqual(['unchanged', 'unchanged', 'unchanged']);
    expect(s.canRename).toBe(false);
    expect(calls).toEqual([]);

    s.setPattern('\\d');
    s.setTemplate('-{{file.index|pad:2}}');
    await vi.advanceTimersByTimeAsync(20);
    expect(s.validating).toBe(true);
    expect(calls).toEqual([]);
    await settle();
    expect(s.rows.map((r) => r.proposed)).toEqual(['a-01.txt', 'b.txt', 'c-02.txt']);
    expect(calls).toEqual([
      [
        'validate_bulk_rename_paths_cmd',
        {
          paths: [
            { source: '/w/a1.txt', destination: '/w/a-01.txt' },
            { source: '/w/c2.txt', destination: '/w/c-02.txt' },
          ],
        },
      ],
    ]);
    expect(s.validating).toBe(false);
    expect(s.canRename).toBe(true);
    s.destroy();

    // The next dialog starts from this one's settings.
    const next = new BulkRenameState([item('z9')], 'linux', d);
    expect([next.pattern, next.template]).toEqual(['\\d', '-{{file.index|pad:2}}']);
    next.destroy();
  });

  test('a plan the native check refuses disables Rename with its message', async () => {
    const { d } = deps(() => ({
      status: 'failed',
      message: 'Destination is occupied outside this rename: /w/b',
      phase: 'validation',
      recovery: [],
    }));
    const s = new BulkRenameState([item('a'), item('x')], 'linux', d);
    s.setPattern('^a$');
    s.setTemplate('b');
    await settle();
    expect(s.planError).toBe('Destination is occupied outside this rename: /w/b');
    expect(s.canRename).toBe(false);
    expect(await s.execute()).toEqual({ status: 'failed', message: 'Bulk Rename is not ready', phase: 'validation', recovery: [] });
    s.destroy();
  });

  test('a failed commit keeps the recovery list and counts it; a rejected call is a commit failure', async () => {
    let fail: unknown = null;
    const { d } = deps((cmd, args) => (cmd === 'bulk_rename_paths_cmd' ? fail : committed(cmd, args)));
    const s = new BulkRenameState([item('a1'), item('a2')], 'linux', d);
    s.setPattern('a');
    s.setTemplate('b');
    await settle();
    fail = {
      status: 'failed',
      message: 'Could not commit /w/b2: Permission denied',
      phase: 'rollback',
      recovery: [
        { originalPath: '/w/a1', currentPath: '/w/.korvel-bulk-rename-x-0-0', error: 'Could not restore the original path: Busy' },
      ],
    };
    const out = await s.execute();
    expect(out.status).toBe('failed');
    expect(s.executionError).toBe('Could not commit /w/b2: Permission denied 1 item(s) need recovery.');
    expect(s.recovery).toHaveLength(1);
    fail = new Error('channel closed');
    expect(await s.execute()).toEqual({ status: 'failed', message: 'channel closed', phase: 'commit', recovery: [] });
    expect(s.executionError).toBe('channel closed');
    expect(s.executing).toBe(false);
    s.destroy();
  });

  test('a pattern the matcher had to stop marks every row with its message', async () => {
    const { d, calls } = deps(committed, {
      matcher: {
        run: async () => ({ kind: 'stopped', target: 'aaaa!', message: 'The regular expression took too long on "aaaa!" and was stopped' }),
        dispose: () => {},
      },
    });
    const s = new BulkRenameState([item('aaaa!'), item('b')], 'linux', d);
    s.setPattern('(a+)+$');
    await settle();
    expect(s.patternError).toBe('The regular expression took too long on "aaaa!" and was stopped');
    expect(s.rows.every((r) => r.status === 'invalid')).toBe(true);
    expect(s.canRename).toBe(false);
    expect(calls).toEqual([]);
    s.destroy();
  });

  test('metadata: listing facts stand in for the base fields; provider dates read from timestamps', async () => {
    const { d } = deps(committed, {
      metadata: {
        getProvider: (id) => (id === 'x.cam' ? { schema: { fields: [{ key: 'x.cam:shot', type: 'date' }] } } : undefined),
        extractMetadata: async (i) => ({ extracted: i.name === 'p.jpg' ? { 'x.cam:shot': String(Date.UTC(2023, 6, 4, 12)) } : {} }),
      },
    });
    const s = new BulkRenameState([item('p.jpg', { size: 2048 }), item('q.jpg', { size: 7 })], 'linux', d);
    s.setPattern('^');
    s.setTemplate('{{file.metadata["x.cam"]["x.cam:shot"]}}_{{file.metadata.size}}_');
    expect(s.loadingCount).toBe(2);
    await settle();
    await settle();
    expect(s.loadingCount).toBe(0);
    expect(s.rows.map((r) => [r.status, r.proposed, r.message])).toEqual([
      ['changed', '2023-07-04_2048_p.jpg', undefined],
      ['invalid', 'q.jpg', 'A referenced metadata value is unavailable'],
    ]);
    s.destroy();
  });
});

describe('openBulkRename', () => {
  function host(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
    const log: string[] = [];
    const toasts: Array<{ id?: string; message: string; action?: { label: string; onclick(): void } }> = [];
    const invoked: unknown[] = [];
    const h: BulkRenameCommandHost = {
      invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
        invoked.push(args.paths);
        return answer(cmd, args) as T;
      },
      openDialog: async (items) => {
        log.push(`dialog ${items.map((i) => i.name).join(',')}`);
        return { renamed: items.map((i) => ({ source: i.path, destination: `${i.path}.bak` })) };
      },
      toast: (o) => toasts.push(o),
      alert: async (o) => void log.push(`alert ${o.title}: ${o.message}`),
      emit: (e, p) => log.push(`${e} ${(p as { oldPath: string }).oldPath}`),
      updateFavoritePath: async (a, b, label) => void log.push(`fav ${a} ${b} ${label}`),
      invalidateMetadata: (p) => log.push(`forget ${p}`),
    };
    return { h, log, toasts, invoked };
  }

  function pane(): BulkRenamePane & { ratings: Map<string, number>; selection: string[] } {
    const ratings = new Map([['/w/b', 4]]);
    const p = {
      ratings,
      selection: [] as string[],
      sortedFiles: [item('a'), item('b'), item('d', { is_dir: true, is_file: false })],
      selectedPaths: new Set(['/w/b', '/w/d']),
      focusedPath: '/w/b',
      select(paths: Iterable<string>) {
        p.selection = [...paths];
      },
      navigation: { refresh: async () => {} },
      workspace: {
        getRating: (path: string) => ratings.get(path) ?? 0,
        setRating: async (path: string, r: number) => void ratings.set(path, r),
      },
    };
    return p;
  }

  test('commits in the pane order, carries ratings and selection over, and undoes once', async () => {
    vi.useRealTimers();
    const { h, log, toasts, invoked } = host(committed);
    const p = pane();
    await openBulkRename(h, p, [item('d', { is_dir: true, is_file: false }), item('b')]);
    expect(log[0]).toBe('dialog b,d');
    expect(log).toContain('fav /w/b /w/b.bak b.bak');
    expect(log).toContain('core.file.renamed /w/b');
    expect(log).toContain('core.directory.renamed /w/d');
    expect(log).toContain('forget /w/b.bak');
    expect(p.ratings.get('/w/b.bak')).toBe(4);
    expect(p.ratings.get('/w/b')).toBe(0);
    expect(p.selection).toEqual(['/w/b.bak', '/w/d.bak']);
    expect(toasts[0]).toMatchObject({ id: 'core.file.bulkRename.toast', message: 'Renamed 2 items', duration: 8000, dismissible: true });

    toasts[0].action!.onclick();
    toasts[0].action!.onclick();
    await vi.waitFor(() => expect(toasts).toHaveLength(2));
    expect(invoked).toEqual([
      [
        { source: '/w/b.bak', destination: '/w/b' },
        { source: '/w/d.bak', destination: '/w/d' },
      ],
    ]);
    expect(toasts[1]).toMatchObject({ id: 'core.file.bulkRename.undo.toast', message: 'Bulk Rename undone', duration: 3500 });
    expect(p.ratings.get('/w/b')).toBe(4);
  });

  test('a failed undo is reported with the paths that need recovery', async () => {
    vi.useRealTimers();
    const { h, log, toasts } = host(() => ({
      status: 'failed',
      message: 'Could not commit /w/b: Busy',
      phase: 'rollback',
      recovery: [{ originalPath: '/w/b.bak', currentPath: null, error: 'Could not restore the original path: Busy' }],
    }));
    await openBulkRename(h, pane(), [item('b'), item('a')]);
    toasts[0].action!.onclick();
    await vi.waitFor(() => expect(log.some((l) => l.startsWith('alert'))).toBe(true));
    expect(log.find((l) => l.startsWith('alert'))).toBe(
      'alert Could not undo Bulk Rename: Could not commit /w/b: Busy\n\nPaths needing recovery:\n/w/b.bak: Could not restore the original path: Busy',
    );
  });
});

describe('BulkRenameModal', () => {
  // The component tree is compiled on first import, which on a busy machine takes longer than a test
  // may: it is loaded before the test, under the hook's own limit.
  let ui: {
    render: typeof import('@testing-library/svelte').render;
    fireEvent: typeof import('@testing-library/svelte').fireEvent;
    tick: typeof import('svelte').tick;
    getModalManager: typeof import('ostrelan-ui').getModalManager;
    OverlayRoot: typeof import('ostrelan-ui/test/OverlayRoot.svelte').default;
    BulkRenameModal: typeof import('./BulkRenameModal.svelte').default;
  };
  beforeAll(async () => {
    const { render, fireEvent } = await import('@testing-library/svelte');
    const { tick } = await import('svelte');
    const { getModalManager } = await import('ostrelan-ui');
    const OverlayRoot = (await import('ostrelan-ui/test/OverlayRoot.svelte')).default;
    const BulkRenameModal = (await import('./BulkRenameModal.svelte')).default;
    ui = { render, fireEvent, tick, getModalManager, OverlayRoot, BulkRenameModal };
  }, 120_000);

  test('counts what the preview renames and closes with the committed plan', async () => {
    vi.useRealTimers();
    const { render, fireEvent, tick, getModalManager, OverlayRoot, BulkRenameModal } = ui;
    render(OverlayRoot, {});
    const { d } = deps(committed);
    const result = getModalManager().open(
      BulkRenameModal,
      { items: [item('a1.txt'), item('b2.txt'), item('c.txt')], platform: 'linux', deps: d },
      { closeOnBackdrop: false, closeOnEscape: false },
    );
    await tick();
    const text = () => document.querySelector('[data-testid="bulk-rename-modal"]')!.textContent!.replace(/\s+/g, ' ');
    expect(text()).toContain('Preview one transformation across 3 selected items.');
    await vi.waitFor(() => expect(text()).toContain('0 will be renamed; 3 unchanged or excluded.'));
    const confirm = () => document.querySelector<HTMLButtonElement>('[data-testid="bulk-rename-confirm"]')!;
    expect(confirm().disabled).toBe(true);

    await fireEvent.input(document.querySelector('[data-testid="bulk-rename-pattern"]')!, { target: { value: '\\d' } });
    await fireEvent.input(document.querySelector('[data-testid="bulk-rename-template"]')!, { target: { value: '{{file.extension}}' } });
    await vi.waitFor(() =>
      expect((document.querySelector('[data-testid="bulk-rename-template"]') as HTMLInputElement).value).toBe('{{file.extension}}'),
    );
    await vi.waitFor(() => expect(text()).toContain('2 will be renamed; 1 unchanged or excluded.'), { timeout: 3000 });
    expect(text()).toContain('Rename 2 of 3');
    await vi.waitFor(() => expect(confirm().disabled).toBe(false), { timeout: 3000 });
    await fireEvent.click(confirm());
    expect(await result).toEqual({
      renamed: [
        { source: '/w/a1.txt', destination: '/w/atxt.txt' },
        { source: '/w/b2.txt', destination: '/w/btxt.txt' },
      ],
    });
  });
});
