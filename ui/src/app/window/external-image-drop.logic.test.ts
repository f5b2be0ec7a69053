import { describe, expect, it, vi } from 'vitest';
import {
  extractExternalImageDrop,
  hasExternalImageDrop,
  importExternalImages,
  suggestedFilenameFromUrl,
  type DropData,
} from './external-image-drop.logic';

function drag(entries: Record<string, string>, files: File[] = []): DropData {
  return { types: [...Object.keys(entries), ...(files.length ? ['Files'] : [])], files, getData: (t) => entries[t] ?? '' };
}
const png = (name: string, type = 'image/png') => new File([new Uint8Array([137, 80, 78, 71])], name, { type });

describe('reading an external image drop', () => {
  it('takes image files first, then one link by uri-list, html and plain text', () => {
    const cases: [string, DropData, unknown[]][] = [
      [
        'files win over links',
        drag({ 'text/uri-list': 'https://a.b/c.png' }, [png('x.png'), new File(['t'], 'notes.txt', { type: 'text/plain' })]),
        [{ kind: 'file', suggestedFilename: 'x.png' }],
      ],
      [
        'a file with an image name but no type',
        drag({}, [new File(['x'], 'shot.webp')]),
        [{ kind: 'file', suggestedFilename: 'shot.webp' }],
      ],
      ['a nameless image file', drag({}, [png('')]), [{ kind: 'file', suggestedFilename: 'dropped-image' }]],
      [
        'uri-list skips comments',
        drag({ 'text/uri-list': '# from a page\r\n https://a.b/p/My%20Pic.JPG \r\n' }),
        [{ kind: 'url', url: 'https://a.b/p/My%20Pic.JPG', suggestedFilename: 'My Pic.JPG' }],
      ],
      [
        'uri-list without an image extension falls to the html',
        drag({ 'text/uri-list': 'https://a.b/page', 'text/html': '<p><IMG alt=x SRC="https://cdn.b/i?id=1&amp;s=2"></p>' }),
        [{ kind: 'url', url: 'https://cdn.b/i?id=1&s=2', suggestedFilename: 'i' }],
      ],
      ['html images must be http(s)', drag({ 'text/html': "<img src='data:image/png;base64,AAA'>" }), []],
      [
        'plain text address',
        drag({ 'text/plain': ' http://a.b/x.svgz ' }),
        [{ kind: 'url', url: 'http://a.b/x.svgz', suggestedFilename: 'x.svgz' }],
      ],
      ['plain text that is no image address', drag({ 'text/plain': 'hello world' }), []],
      ['ftp is not taken', drag({ 'text/plain': 'ftp://a.b/x.png' }), []],
    ];
    for (const [what, data, want] of cases) expect(extractExternalImageDrop(data), what).toMatchObject(want);
    expect(hasExternalImageDrop(drag({ 'text/plain': 'hello' }))).toBe(true);
    expect(hasExternalImageDrop(drag({ 'application/x-other': 'x' }))).toBe(false);
    expect(suggestedFilenameFromUrl('https://a.b/x/y/')).toBe('y');
    expect(suggestedFilenameFromUrl('https://a.b/%E0%A4%A')).toBeUndefined();
    expect(suggestedFilenameFromUrl('https://a.b')).toBeUndefined();
  });

  it('imports items one after another and stops at the first failure without a reload', async () => {
    const reload = vi.fn();
    const calls: string[] = [];
    const host = (failAt = -1) => ({
      target: () => ({ destDir: '/d/Bilder ü', reload }),
      invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
        calls.push(`${cmd}:${String(args.url)}`);
        if (calls.length - 1 === failAt) throw new Error('nope');
        return {};
      }),
      // Image bytes go as the raw body, the folder and names percent-encoded in headers.
      invokeRaw: vi.fn(async (cmd: string, body: Uint8Array, headers: Record<string, string>) => {
        calls.push(`${cmd}:${decodeURIComponent(headers['X-Korvel-Suggested-Filename'])}`);
        if (calls.length - 1 === failAt) throw new Error('nope');
        expect([...body]).toEqual([137, 80, 78, 71]);
        expect(headers).toEqual({
          'X-Korvel-Path': '%2Fd%2FBilder%20%C3%BC',
          'X-Korvel-Suggested-Filename': 'a%20b.png',
          'X-Korvel-Source': 'a%20b.png',
        });
        return {};
      }),
    });
    const items = [
      { kind: 'file' as const, file: png('a b.png'), suggestedFilename: 'a b.png' },
      { kind: 'url' as const, url: 'https://a.b/c.png', suggestedFilename: 'c.png' },
    ];
    expect(await importExternalImages(items, host())).toBe(true);
    expect(calls).toEqual(['save_external_image_bytes_cmd:a b.png', 'download_external_image_cmd:https://a.b/c.png']);
    expect(reload).toHaveBeenCalledTimes(1);
    calls.length = 0;
    expect(await importExternalImages(items, host(0))).toBe(false);
    expect(calls).toEqual(['save_external_image_bytes_cmd:a b.png']);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(await importExternalImages(items, { ...host(), target: () => null })).toBe(false);
  });
});
