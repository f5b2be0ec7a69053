import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { buildDebugFilePayload, METADATA_SKIPPED, WORKSPACE_SKIPPED, type DebugFileDeps } from './debug-file';
import DebugFileModal from './DebugFileModal.svelte';

const file = { name: 'a.txt', path: '/d/a.txt', is_dir: false, size: 3, modified: 10 };
const folder = { name: 'sub', path: '/d/sub', is_dir: true };

function deps(over: Partial<DebugFileDeps> = {}): DebugFileDeps {
  return {
    stat: async () => ({ size: 3, modified: 1700000000000 }),
    metadata: async () => ({ raw: { lines: 1 }, extracted: { 'text.lines': 1 } }),
    ...over,
  };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('debug file document', () => {
  it('has its members in order, the context keys sorted, and runs both probes at once', async () => {
    const started: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const doc = buildDebugFilePayload(file, { id: 'p1' }, ['hasSelection', 'always', 'hasSingleSelection'], {
      stat: async () => {
        started.push('stat');
        await gate;
        return { size: 3, modified: 5 };
      },
      metadata: async () => {
        started.push('metadata');
        release();
        return { extracted: {} };
      },
    });
    const d = await doc;
    expect(started).toEqual(['stat', 'metadata']);
    expect(Object.keys(d)).toEqual(['listingEntry', 'contextKeys', 'stat', 'metadata', 'workspaceProperties']);
    expect(d.listingEntry).toBe(file);
    expect(d.contextKeys).toEqual(['always', 'hasSelection', 'hasSingleSelection']);
    expect(d.stat).toEqual({ size: 3, modified: 5 });
    expect(d.workspaceProperties).toEqual({ skipped: WORKSPACE_SKIPPED });
    // The JSON text keeps that order.
    expect(JSON.stringify(d).indexOf('"listingEntry"')).toBeLessThan(JSON.stringify(d).indexOf('"workspaceProperties"'));
  });

  it.each([
    ['a folder skips metadata and still has its stat', folder, deps(), { size: 3, modified: 1700000000000 }, { skipped: METADATA_SKIPPED }],
    [
      'a vanished file gives a stat error, metadata still filled',
      file,
      deps({
        stat: async () => {
          throw 'Failed to stat /d/a.txt: No such file or directory';
        },
      }),
      { error: 'Failed to stat /d/a.txt: No such file or directory' },
      { raw: { lines: 1 }, extracted: { 'text.lines': 1 } },
    ],
    [
      'a failing extraction gives a metadata error',
      file,
      deps({
        metadata: async () => {
          throw new Error('exiftool crashed');
        },
      }),
      { size: 3, modified: 1700000000000 },
      { error: 'exiftool crashed' },
    ],
  ])('%s', async (_label, entry, d, stat, metadata) => {
    const doc = await buildDebugFilePayload(entry, undefined, [], d);
    expect(doc.stat).toEqual(stat);
    expect(doc.metadata).toEqual(metadata);
    expect(doc.workspaceProperties).toEqual({ skipped: WORKSPACE_SKIPPED });
  });

  it('reads the property values from the pane’s loaded Workspace Folder', async () => {
    const values = { status: { kind: 'select', value: 'done' }, score: { kind: 'number', value: 4 } };
    const pane = { id: 'p', isWorkspace: true, workspacePropertyValues: (e: { path: string }) => (e.path === file.path ? values : null) };
    expect((await buildDebugFilePayload(file, pane, [], deps())).workspaceProperties).toEqual(values);
    const other = { ...file, path: '/d/other.txt' };
    expect((await buildDebugFilePayload(other, pane, [], deps())).workspaceProperties).toHaveProperty('error');
    // The explorer pane's workspace manager.
    const managed = {
      id: 'p',
      isWorkspace: true,
      workspace: { getFilePropertyValues: (path: string) => (path === file.path ? values : {}) },
    };
    expect((await buildDebugFilePayload(file, managed, [], deps())).workspaceProperties).toEqual(values);
    const throwing = {
      id: 'p',
      isWorkspace: true,
      workspacePropertyValues: () => {
        throw new Error('schema not loaded');
      },
    };
    expect((await buildDebugFilePayload(file, throwing, [], deps())).workspaceProperties).toEqual({ error: 'schema not loaded' });
  });
});

describe('debug file dialog', () => {
  it('shows the document as indented JSON and copies it', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onclose = vi.fn();
    render(DebugFileModal, { onclose, entry: file, contextKeys: ['always'], deps: deps() });
    expect(screen.getByText('Debug File - a.txt')).toBeTruthy();
    expect((screen.getByText('Copy JSON').closest('button') as HTMLButtonElement).disabled).toBe(true);
    const pre = await waitFor(() => {
      const el = document.querySelector('[data-debug-file-json]');
      if (!el) throw new Error('not yet');
      return el;
    });
    const text = pre.textContent ?? '';
    expect(JSON.parse(text).stat).toEqual({ size: 3, modified: 1700000000000 });
    expect(text).toContain('\n  "listingEntry": {\n    "name": "a.txt"');
    await fireEvent.click(screen.getByText('Copy JSON'));
    await waitFor(() => expect(screen.getByText('Copied')).toBeTruthy());
    expect(writeText).toHaveBeenCalledWith(text);
    await fireEvent.click(screen.getByText('Close'));
    expect(onclose).toHaveBeenCalled();
  });
});
