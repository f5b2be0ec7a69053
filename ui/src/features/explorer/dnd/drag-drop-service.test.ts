import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { DragDropService, type DragDropHost, type DropTarget } from './drag-drop-service.svelte';

function setup(conflicts: string[] = [], choice: 'replace' | 'skip' | 'rename' | null = 'rename') {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    if (cmd === 'check_conflicts_cmd') return conflicts;
    return (args.sources as string[]).map((s) => ({
      source: s,
      destination: `${args.destDir}/${s.split('/').pop()}`,
      success: true,
      error: null,
    }));
  });
  const host: DragDropHost = {
    invoke: invoke as never,
    tabFolder: () => '/tab-folder',
    switchToTab: vi.fn(),
    portableRoots: () => [],
    protectedFolderWarning: vi.fn(async () => true),
    openConflictDialog: vi.fn(async () => choice),
    refreshFolders: vi.fn(),
    updateMovedPaths: vi.fn(),
    startOsDrag: vi.fn(async () => {}),
    dragIconPath: async () => '/icon.png',
    isImageFile: (n) => n.endsWith('.png'),
  };
  const s = new DragDropService();
  s.host = host;
  let target: DropTarget | null = { type: 'folder', path: '/dest', paneId: 'p' };
  s.targetAt = () => (target && s.canDropOn(target) ? target : null);
  const el = document.createElement('div');
  const entries = [
    { path: '/src/a.txt', name: 'a.txt' },
    { path: '/src/dir', name: 'dir', is_dir: true },
  ];
  const press = (extra: Partial<PointerEventInit> = {}) =>
    s.prepareFileDrag('p', entries, el, new PointerEvent('pointerdown', { button: 0, clientX: 100, clientY: 100, ...extra }));
  const move = (x: number, y: number, extra: Partial<PointerEventInit> = {}) =>
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, ...extra }));
  const release = () => window.dispatchEvent(new PointerEvent('pointerup', { button: 0 }));
  return { s, host, invoke, press, move, release, setTarget: (t: DropTarget | null) => (target = t) };
}

const tick = () => new Promise((r) => setTimeout(r, 20));

afterEach(() => document.body.classList.remove('file-drag-active'));
// A drop leaves a short timer that releases the swallowed click: let it run before the page goes.
afterAll(() => new Promise((resolve) => setTimeout(resolve, 450)));

describe('drag and drop service', () => {
  it('a release after 4 px is a click: nothing is dropped', async () => {
    const { s, press, move, release, invoke } = setup();
    expect(press()).toBe(true);
    move(104, 100);
    expect(s.isDragging).toBe(false);
    release();
    await tick();
    expect(invoke).not.toHaveBeenCalled();
    expect(s.source).toBeNull();
  });

  it('moves onto an accepted folder after the threshold, and refreshes both folders', async () => {
    const { s, press, move, release, invoke, host } = setup();
    press();
    move(110, 100);
    expect(s.isDragging).toBe(true);
    expect(document.body.classList.contains('file-drag-active')).toBe(true);
    await new Promise((r) => requestAnimationFrame(r));
    expect(s.hoveredTarget).toEqual({ type: 'folder', path: '/dest', paneId: 'p' });
    release();
    await tick();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['check_conflicts_cmd', 'move_files_cmd']);
    expect(invoke).toHaveBeenLastCalledWith('move_files_cmd', {
      sources: ['/src/a.txt', '/src/dir'],
      destDir: '/dest',
      conflictResolution: 'rename',
    });
    expect(host.refreshFolders).toHaveBeenCalledWith(['/src', '/dest']);
    expect(s.isDragging).toBe(false);
    expect(s.isOperating).toBe(false);
  });

  it('asks the transfer step before the move: null abandons it, otherwise it gets the results', async () => {
    const { s, press, move, release, invoke, host } = setup();
    const finish = vi.fn(async () => {});
    host.beforeTransfer = vi.fn(async () => null);
    const drop = async () => {
      press();
      move(110, 100);
      await new Promise((r) => requestAnimationFrame(r));
      release();
      await tick();
    };
    await drop();
    expect(host.beforeTransfer).toHaveBeenCalledWith(['/src/a.txt', '/src/dir'], '/dest', 'move');
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['check_conflicts_cmd']);
    host.beforeTransfer = vi.fn(async () => finish);
    await drop();
    expect(finish).toHaveBeenCalledWith([
      { source: '/src/a.txt', destination: '/dest/a.txt', success: true, error: null },
      { source: '/src/dir', destination: '/dest/dir', success: true, error: null },
    ]);
    expect(s.isOperating).toBe(false);
  });

  it('a move onto the own folder is refused; a copy (Ctrl) there asks about every name', async () => {
    const { s, press, move, release, invoke, host, setTarget } = setup(['a.txt', 'dir'], null);
    setTarget({ type: 'pane-background', paneId: 'p', path: '/src' });
    press();
    move(120, 100);
    await new Promise((r) => requestAnimationFrame(r));
    expect(s.hoveredTarget).toBeNull();
    move(121, 100, { ctrlKey: true });
    await new Promise((r) => requestAnimationFrame(r));
    expect(s.operation).toBe('copy');
    expect(s.hoveredTarget).not.toBeNull();
    release();
    await tick();
    expect(host.openConflictDialog).toHaveBeenCalledWith(['a.txt', 'dir'], 'copy');
    // Cancel in the dialog carries nothing out.
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['check_conflicts_cmd']);
    expect(s.source).toBeNull();
  });

  it('hands the drag to the system at the window edge and takes a drop back on return', async () => {
    const { s, press, move, host, invoke } = setup();
    press();
    move(110, 100);
    move(3, 100);
    await tick();
    expect(host.startOsDrag).toHaveBeenCalledWith(['/src/a.txt', '/src/dir'], '/icon.png');
    expect(s.isOsHandoff).toBe(true);
    expect(s.handleWindowDragDrop({ kind: 'over', position: { x: 200, y: 200 } })).toBe(true);
    expect(s.hoveredTarget).not.toBeNull();
    expect(s.handleWindowDragDrop({ kind: 'drop', position: { x: 200, y: 200 }, paths: ['/src/a.txt'] })).toBe(true);
    await tick();
    expect(invoke).toHaveBeenLastCalledWith('move_files_cmd', expect.objectContaining({ destDir: '/dest' }));
    // A late event of the finished hand-off is still claimed; outside drops are not.
    s.osDragEnded('Dropped');
    expect(s.handleWindowDragDrop({ kind: 'leave' })).toBe(true);
    await new Promise((r) => setTimeout(r, 320));
    expect(s.handleWindowDragDrop({ kind: 'leave' })).toBe(false);
  });

  it('Escape ends a drag without a drop', async () => {
    const { s, press, move, release, invoke } = setup();
    press();
    move(120, 100);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(s.isDragging).toBe(false);
    release();
    await tick();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('ends a cancelled system drag', async () => {
    const { s, press, move } = setup();
    press();
    move(110, 100);
    move(100, 2);
    await tick();
    expect(s.isOsHandoff).toBe(true);
    s.osDragEnded('Cancelled');
    expect(s.isOsHandoff).toBe(false);
    expect(s.source).toBeNull();
    expect(s.handleWindowDragDrop({ kind: 'enter', position: { x: 1, y: 1 } })).toBe(true);
  });
});
