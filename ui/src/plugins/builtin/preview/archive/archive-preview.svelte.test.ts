import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { fetchTransport, setTransport } from '$framework/core';
import ArchivePreview from './ArchivePreview.svelte';

const expanded: string[] = [];
vi.mock('$features/archive/archive-actions', () => ({
  expandArchiveEntry: async (entry: { path: string }) => {
    expanded.push(entry.path);
  },
}));
import { LARGE_PREVIEW_DEFER_BYTES, type ArchivePreviewStats } from './archive-format';

const settle = () => new Promise((r) => setTimeout(r, 0));

function channel(stats: Partial<ArchivePreviewStats>) {
  const calls: unknown[] = [];
  setTransport({
    async invoke(_cmd, body) {
      calls.push(body);
      return {
        format: 'ZIP',
        archiveSize: 10,
        totalUncompressed: 0,
        totalCompressed: 0,
        fileCount: 0,
        dirCount: 0,
        entryCountTotal: 0,
        listTruncated: false,
        passwordRequired: false,
        entries: [],
        loadError: null,
        ...stats,
      };
    },
  });
  return calls;
}

afterEach(() => setTransport(fetchTransport));

describe('archive preview view', () => {
  it('lists an archive of exactly 500 MiB at once and defers one byte more until asked', async () => {
    const calls = channel({});
    render(ArchivePreview, { file: { name: 'a.zip', path: '/d/a.zip', size: LARGE_PREVIEW_DEFER_BYTES } });
    await settle();
    expect(calls).toEqual([{ archivePath: '/d/a.zip', maxEntries: 500 }]);
    document.body.innerHTML = '';

    const later = channel({});
    const view = render(ArchivePreview, { file: { name: 'b.zip', path: '/d/b.zip', size: LARGE_PREVIEW_DEFER_BYTES + 1 } });
    await settle();
    expect(later).toEqual([]);
    expect(view.container.textContent).toContain(
      'This archive is large (500 MB). The detailed listing is deferred so the preview stays responsive.',
    );
    await fireEvent.click(view.getByText('View Preview'));
    await settle();
    expect(later).toHaveLength(1);
    expect(view.container.textContent).toContain('Compressed ratio');
  });

  it('shows the truncation line under a capped list, and "No entries listed" for a failed listing', async () => {
    const entries = Array.from({ length: 500 }, (_, i) => ({ path: `f${i}`, isDir: false, size: 3 }));
    channel({ entries, listTruncated: true, entryCountTotal: 600, fileCount: 600, totalUncompressed: 1800 });
    const view = render(ArchivePreview, { file: { name: 'm.zip', path: '/d/m.zip', size: 10 } });
    await settle();
    expect(view.container.querySelectorAll('[data-testid="archive-entries"] li')).toHaveLength(500);
    expect(view.getByTestId('archive-truncated').textContent).toBe('Listing first 500 entries…');
    document.body.innerHTML = '';

    channel({ loadError: 'Failed to read ZIP entry 0: encrypted', passwordRequired: true });
    const failed = render(ArchivePreview, { file: { name: 'l.zip', path: '/d/l.zip', size: 10 } });
    await settle();
    expect(failed.getByTestId('archive-load-error').textContent).toContain('Failed to read ZIP entry 0: encrypted');
    expect(failed.container.textContent).toContain('No entries listed');
    expect(failed.container.textContent).not.toContain('(trimmed)');
    expect(failed.container.textContent).toContain('Required');
  });

  it('extracts from the summary and lists again; a deferred archive extracts without being listed', async () => {
    const calls = channel({});
    const view = render(ArchivePreview, { file: { name: 'a.zip', path: '/d/a.zip', size: 10 } });
    await settle();
    await fireEvent.click(view.getByTestId('archive-extract'));
    await settle();
    expect(expanded).toEqual(['/d/a.zip']);
    expect(calls).toHaveLength(2);
    document.body.innerHTML = '';

    const later = channel({});
    const big = render(ArchivePreview, { file: { name: 'b.zip', path: '/d/b.zip', size: LARGE_PREVIEW_DEFER_BYTES + 1 } });
    await settle();
    expect(big.container.textContent).toContain('You can extract without loading the full preview.');
    await fireEvent.click(big.getByTestId('archive-extract'));
    await settle();
    expect(expanded).toEqual(['/d/a.zip', '/d/b.zip']);
    expect(later).toEqual([]);
    expect(big.getByText('View Preview')).toBeTruthy();
    document.body.innerHTML = '';

    // A failed listing hides the button.
    setTransport({
      async invoke() {
        throw new Error('Not a file or file not found');
      },
    });
    const failed = render(ArchivePreview, { file: { name: 'c.zip', path: '/d/c.zip', size: 10 } });
    await settle();
    expect(failed.container.textContent).toContain('Could not preview archive');
    expect(failed.queryByTestId('archive-extract')).toBeNull();
  });
});
