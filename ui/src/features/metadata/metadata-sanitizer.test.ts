// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { fetchTransport, setTransport } from '$framework';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import { baseMetadataProvider } from '$plugins/builtin/metadata';
import { getMetadataCellView } from '$features/explorer/views/details/details-metadata';
import { sanitizeMetadataHtml } from './metadata-display.logic';
import { metadataSanitizer } from '$plugins/host/metadata-sanitizer';

afterEach(() => setTransport(fetchTransport));

describe('the HTML fields sanitiser', () => {
  it('is in once an extraction answers; before that a field shows only its text', async () => {
    const column = {
      id: 'meta:sizeFormatted',
      render: 'text',
      metadataFieldKey: 'sizeFormatted',
      metadataFieldFormat: 'html',
      metadataFieldRawKey: 'size',
    } as const;
    const entry = { name: 'a.txt', path: '/a.txt', is_dir: false, is_file: true, size: 3, modified: 1 } as unknown as FileEntry;
    const cells = (values: Record<string, unknown>) => ({ peek: () => values, getStatus: () => 'ready' as const });

    // This file's modules are fresh: nothing has loaded the sanitiser yet.
    expect(metadataSanitizer()).toBeNull();
    expect(sanitizeMetadataHtml('<b>a</b><img src=x onerror=alert(1)>')).toBe('a');
    expect(getMetadataCellView(entry, column, cells({ sizeFormatted: '<b>3</b> B' }))).toEqual({ kind: 'text', text: '3 B' });

    const calls: string[] = [];
    setTransport({
      async invoke(cmd) {
        calls.push(cmd);
        return {};
      },
    });
    const registry = getMetadataRegistry();
    if (!registry.getProvider(baseMetadataProvider.id)) registry.register(baseMetadataProvider);
    const { extracted } = await registry.extractMetadata({ name: 'a.txt', path: '/a.txt', size: 3, modified: 1 });
    expect(calls).toEqual(['get_file_metadata_cmd']);
    expect(metadataSanitizer()).not.toBeNull();
    expect(getMetadataCellView(entry, column, cells(extracted))).toEqual({
      kind: 'html',
      html: '<span class="font-medium text-txt-secondary">3</span><span class="text-txt-tertiary"> B</span>',
      text: '3 B',
    });
    expect(sanitizeMetadataHtml('<b class="x" onclick="y">a</b><img src=x onerror=alert(1)>')).toBe('<b class="x">a</b>');
  });
});
