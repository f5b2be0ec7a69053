import { describe, expect, it } from 'vitest';
import type { MenuItem } from 'ostrelan-ui';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  buildFileContextMenu,
  contextMenuTargets,
  folderEntry,
  registerFileBrowserGlobalListeners,
  resolveGridArrowNavigationIndex,
  symlinkTooltipText,
} from './file-browser-context-menu';
import { resolveFolderPickerPath, resolveFolderPickerStartPath, shouldFallbackFolderPickerToHome } from './folder-picker.logic';

const f = (path: string, is_dir = false): FileEntry => ({ name: path.split('/').pop()!, path, is_dir, is_file: !is_dir, size: 0 });

describe('file browser pieces', () => {
  it('grid arrow navigation', () => {
    const cases: [number, number, number, 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight', number][] = [
      [8, 10, 4, 'ArrowDown', 9],
      [2, 10, 4, 'ArrowUp', 0],
      [0, 10, 4, 'ArrowLeft', 0],
      [-1, 10, 4, 'ArrowLeft', 9],
      [-1, 10, 4, 'ArrowDown', 0],
      [3, 0, 4, 'ArrowDown', -1],
      [3, 10, Number.NaN, 'ArrowRight', 4],
    ];
    for (const [i, n, cols, dir, want] of cases)
      expect([i, n, cols, dir, resolveGridArrowNavigationIndex(i, n, cols, dir)]).toEqual([i, n, cols, dir, want]);
  });

  it('link tooltips', () => {
    expect(symlinkTooltipText({ symlink_target: '/gone', symlink_broken: true })).toBe('Broken link: /gone');
    expect(symlinkTooltipText({ symlink_target: ' /t ', symlink_broken: false })).toBe('Link to: /t');
    expect(symlinkTooltipText({ symlink_broken: true })).toBe('Broken link');
    expect(symlinkTooltipText({})).toBe('Link');
  });

  it('a right-click acts on the selection it belongs to, else on the clicked entry; rename is relabelled', () => {
    const files = [f('/p/a'), f('/p/b'), f('/p/c'), f('/p/d', true)];
    const pane = { id: 'p', sortedFiles: files, selectedPaths: new Set(['/p/c', '/p/a', '/p/b']) };
    expect(contextMenuTargets(pane, files[1]).map((e) => e.name)).toEqual(['c', 'a', 'b']);
    expect(contextMenuTargets(pane, files[3]).map((e) => e.name)).toEqual(['d']);
    const seen: unknown[] = [];
    const commands = {
      buildContextMenu: (_p: unknown, target: unknown, targets: unknown[]) => {
        seen.push({ target, targets });
        return [{ type: 'action', id: 'core.file.rename', label: 'Rename', action: () => {} }] as MenuItem[];
      },
      orderContextMenuItems: (items: MenuItem[]) => items,
    };
    const [folderRow] = buildFileContextMenu(commands, pane, files[3], [files[3]]);
    expect((folderRow as { label: string }).label).toBe('Rename Folder');
    const [fileRow] = buildFileContextMenu(commands, pane, files[0], [files[0]]);
    expect((fileRow as { label: string }).label).toBe('Rename File');
    expect(buildFileContextMenu(commands, null, files[0], [files[0]])).toEqual([]);
    expect(folderEntry('/home/me/')).toMatchObject({ name: 'me', path: '/home/me/', is_dir: true, category: 'folder' });
  });

  it('the back mouse button goes back once per press; other targets are left alone', () => {
    const inside = document.createElement('div');
    const outside = document.createElement('div');
    document.body.append(inside, outside);
    const calls: string[] = [];
    const off = registerFileBrowserGlobalListeners({
      owns: (t) => t === inside,
      back: () => calls.push('back'),
      forward: () => calls.push('forward'),
    });
    for (const type of ['mousedown', 'mouseup', 'auxclick']) {
      const e = new MouseEvent(type, { bubbles: true, cancelable: true, button: 3 });
      inside.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
    inside.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 4 }));
    const elsewhere = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 3 });
    outside.dispatchEvent(elsewhere);
    expect(elsewhere.defaultPrevented).toBe(false);
    off();
    inside.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 3 }));
    expect(calls).toEqual(['back', 'forward']);
  });

  it('folder picker start and answer', () => {
    expect(resolveFolderPickerStartPath(' ', '', '/home/me')).toBe('/home/me');
    expect(resolveFolderPickerStartPath('/x', '/d', '/home/me')).toBe('/x');
    expect(resolveFolderPickerStartPath(undefined, undefined, undefined)).toBe('/');
    expect(resolveFolderPickerPath([f('/p/d', true)], '/p')).toBe('/p/d');
    expect(resolveFolderPickerPath([], '/p')).toBe('/p');
    expect(shouldFallbackFolderPickerToHome('gone', '/home/me', '/missing')).toBe(true);
    expect(shouldFallbackFolderPickerToHome('gone', '/home/me', '/home/me')).toBe(false);
  });
});
