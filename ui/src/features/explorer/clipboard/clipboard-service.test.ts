import { describe, expect, it, vi } from 'vitest';
import { ClipboardService, pasteToast, type FileOperation } from './clipboard-service.svelte';

function service(answer: (cmd: string, args: Record<string, unknown>) => FileOperation[] | Promise<FileOperation[]>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const host = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return answer(cmd, args) as never;
    }),
    updateMovedPaths: vi.fn(),
    relocateHeaderPreferences: vi.fn(),
    refresh: vi.fn(),
  };
  return { clip: new ClipboardService(host), host, calls };
}
const ok = (source: string, destination: string): FileOperation => ({ source, destination, success: true, error: null });

describe('clipboard paste', () => {
  it('a cut is consumed by its paste; the second paste does nothing', async () => {
    const { clip, host, calls } = service((_c, a) => (a.sources as string[]).map((s) => ok(s, `/dst/${s.split('/').pop()}`)));
    clip.cut(['/src/a.txt', '/src/dir'], ['/src/dir']);
    expect(clip.state()).toEqual({ hasContent: true, mode: 'cut' });
    const r = await clip.paste('/dst');
    expect(calls).toEqual([['move_files_cmd', { sources: ['/src/a.txt', '/src/dir'], destDir: '/dst', conflictResolution: 'rename' }]]);
    expect(r).toHaveLength(2);
    expect(host.updateMovedPaths).toHaveBeenCalledWith([
      { source: '/src/a.txt', destination: '/dst/a.txt' },
      { source: '/src/dir', destination: '/dst/dir' },
    ]);
    // Only the cut folder's header preferences follow it.
    expect(host.relocateHeaderPreferences.mock.calls).toEqual([['/src/dir', '/dst/dir']]);
    expect(clip.takePasteToastOutcome()).toEqual({ kind: 'result', succeeded: 2, failed: 0 });
    expect(clip.hasContent).toBe(false);
    expect(await clip.paste('/other')).toBeNull();
    expect(calls).toHaveLength(1);
    expect(clip.takePasteToastOutcome()).toEqual({ kind: 'noop' });
  });

  it('asks the transfer step before a copy or move (not a link): null abandons the paste', async () => {
    const { clip, host, calls } = service((_c, a) => (a.sources as string[]).map((s) => ok(s, `/dst/${s.split('/').pop()}`)));
    const finish = vi.fn(async () => {});
    const beforeTransfer = vi.fn(async (): Promise<typeof finish | null> => null);
    Object.assign(host, { beforeTransfer });
    clip.cut(['/src/a.txt']);
    expect(await clip.paste('/dst')).toBeNull();
    expect(beforeTransfer).toHaveBeenCalledWith(['/src/a.txt'], '/dst', 'move');
    expect(calls).toEqual([]);
    expect(clip.isCut).toBe(true);
    beforeTransfer.mockResolvedValue(finish);
    clip.copy(['/src/a.txt']);
    await clip.paste('/dst');
    expect(beforeTransfer).toHaveBeenLastCalledWith(['/src/a.txt'], '/dst', 'copy');
    expect(finish).toHaveBeenCalledWith([ok('/src/a.txt', '/dst/a.txt')]);
    beforeTransfer.mockClear();
    clip.copySymlink(['/src/a.txt']);
    await clip.paste('/dst');
    expect(beforeTransfer).not.toHaveBeenCalled();
  });

  it('a copy and a link stay for further pastes; a failing command is an error outcome', async () => {
    let fail = false;
    const { clip, calls } = service((_c, a) => {
      if (fail) throw new Error('Destination directory does not exist');
      return (a.sources as string[]).map((s) => ok(s, s));
    });
    clip.copy(['/a/x']);
    await clip.paste('/a');
    await clip.paste('/b');
    clip.copySymlink(['/a/y']);
    await clip.paste('/c');
    expect(calls.map((c) => c[0])).toEqual(['copy_files_cmd', 'copy_files_cmd', 'symlink_files_cmd']);
    expect(clip.isCopySymlink).toBe(true);
    fail = true;
    expect(await clip.paste('/gone')).toBeNull();
    expect(clip.takePasteToastOutcome()).toEqual({ kind: 'error' });
    expect(clip.takePasteToastOutcome()).toBeNull();
  });

  it('ignores an empty cut and clears on demand', () => {
    const { clip } = service(() => []);
    clip.cut([]);
    expect(clip.hasContent).toBe(false);
    clip.copy(['/a']);
    clip.clear();
    expect(clip.state()).toEqual({ hasContent: false });
  });
});

describe('paste toast', () => {
  const cases: Array<[string, Parameters<typeof pasteToast>[0], Record<string, unknown> | null]> = [
    ['nothing', null, null],
    ['noop', { kind: 'noop' }, null],
    ['error', { kind: 'error' }, { message: 'Paste failed', variant: 'error', duration: 5000 }],
    ['empty result', { kind: 'result', succeeded: 0, failed: 0 }, null],
    ['one', { kind: 'result', succeeded: 1, failed: 0 }, { message: 'Pasted 1 item', variant: 'success', duration: 4000 }],
    ['several', { kind: 'result', succeeded: 3, failed: 0 }, { message: 'Pasted 3 items', variant: 'success' }],
    [
      'all failed, one',
      { kind: 'result', succeeded: 0, failed: 1 },
      { message: 'Paste failed', description: '1 item could not be pasted.', duration: 6000 },
    ],
    ['all failed', { kind: 'result', succeeded: 0, failed: 2 }, { message: 'Paste failed', description: '2 items could not be pasted.' }],
    [
      'mixed',
      { kind: 'result', succeeded: 2, failed: 1 },
      { message: 'Paste completed with errors', description: '2 succeeded, 1 failed.', variant: 'warning' },
    ],
  ];
  it.each(cases)('%s', (_n, outcome, expected) => {
    const t = pasteToast(outcome);
    if (expected === null) expect(t).toBeNull();
    else expect(t).toMatchObject({ id: 'core.clipboard.paste.toast', dismissible: true, ...expected });
  });
});
