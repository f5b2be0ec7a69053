import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';

const loads = vi.hoisted(() => [] as string[]);
vi.mock('./metadata-display.logic', async (original) => {
  const real = await original<typeof import('./metadata-display.logic')>();
  return {
    ...real,
    metadataSectionShouldShow: () => true,
    loadFileMetadata: async (file: { path: string; modified?: number }) => {
      loads.push(`${file.path}@${file.modified}`);
      return { file, metadata: { raw: {}, extracted: {} } };
    },
  };
});

import PreviewMetadataPanel from './PreviewMetadataPanel.svelte';

describe('the metadata panel above a preview', () => {
  it('loads again for another file or another version of it, not for a new entry object of the same file', async () => {
    const entry = (modified: number) => ({
      path: '/home/u/Docs/box.pdf',
      name: 'box.pdf',
      is_dir: false,
      is_file: true,
      size: 457,
      modified,
    });
    const view = render(PreviewMetadataPanel, { file: entry(1000) });
    await tick();
    expect(loads).toEqual(['/home/u/Docs/box.pdf@1000']);
    // The listing around it refreshed: an equal entry, a new object.
    await view.rerender({ file: entry(1000) });
    await tick();
    expect(loads).toHaveLength(1);
    // The file was written again.
    await view.rerender({ file: entry(2000) });
    await tick();
    expect(loads).toEqual(['/home/u/Docs/box.pdf@1000', '/home/u/Docs/box.pdf@2000']);
  });
});
