import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { getEventManager } from '$app_core/events/event-manager';
import { getPreviewRegistry } from '$plugins/host/preview-registry.svelte';
import type { PreviewProvider } from '$plugins/host/types';
import {
  CODE_THUMBNAIL_CACHE_LIMIT,
  GITHUB_DARK,
  codeThumbnailLayout,
  codeThumbnailCacheSize,
  codeThumbnailRenderKey,
  loadCodeThumbnail,
  plainLines,
  resetCodeThumbnails,
  withoutCutUtf8Tail,
  type CodeThumbnailDeps,
} from './text/text-thumbnail';
import { tokenizeCode } from './text/code-tokens';
import { decodeNfoBytes } from './nfo/nfo-decode';
import MarkdownThumbnail from './markdown/MarkdownThumbnail.svelte';
import MarkdownFileEmbed from './markdown/MarkdownFileEmbed.svelte';
import MarkdownNestedFileEmbed from './markdown/MarkdownNestedFileEmbed.svelte';
import ProbeSurface from './markdown/EmbedProbe.test.svelte';
import { clearFileEmbedClaims, markdownFileEmbedOwnership } from './markdown/file-embed-ownership.svelte';

const file = (path: string, size = 10, modified = 1) => ({ name: path.split('/').pop()!, path, size, modified });

function deps(read: (path: string) => Promise<string>): CodeThumbnailDeps & { reads: string[]; drawn: number } {
  const d = {
    reads: [] as string[],
    drawn: 0,
    read: async (f: { path: string }) => {
      d.reads.push(f.path);
      return read(f.path);
    },
    language: () => 'plaintext',
    tokenize: async (s: string) => plainLines(s),
    draw: () => `data:image/png;base64,${++d.drawn}`,
  };
  return d;
}

describe('text and NFO thumbnails', () => {
  beforeEach(() => resetCodeThumbnails());

  it('share one prefix read between two requests at once, then answer from the cache; blank text and failed reads give none', async () => {
    const d = deps(async (p) =>
      p.endsWith('blank.txt') ? ' \n\t\n' : p.endsWith('gone.txt') ? Promise.reject(new Error('missing')) : 'hello\n',
    );
    const f = file('/d/a.txt');
    const [a, b] = await Promise.all([loadCodeThumbnail('text', f, 256, d), loadCodeThumbnail('text', f, 256, d)]);
    expect(a).toBe(b);
    expect(d.reads).toEqual(['/d/a.txt']);
    expect(await loadCodeThumbnail('text', f, 256, d)).toBe(a);
    expect(d.reads).toHaveLength(1);
    // another size or a changed file is another picture
    await loadCodeThumbnail('text', f, 512, d);
    await loadCodeThumbnail('text', { ...f, modified: 2 }, 256, d);
    expect(d.reads).toHaveLength(3);
    expect(await loadCodeThumbnail('text', file('/d/blank.txt'), 256, d)).toBeNull();
    expect(await loadCodeThumbnail('text', file('/d/gone.txt'), 256, d)).toBeNull();
  });

  it('keys by version, content and the size clamped to 64..1024, and keeps at most 128 pictures per kind', async () => {
    expect(codeThumbnailRenderKey('text', file('/d/a.txt', 5, 7), 2000)).toBe(
      ['portrait-3x4-v2', '/d/a.txt\u00005\u00007', '1024'].join('\0'),
    );
    expect(codeThumbnailRenderKey('nfo', { name: 'x.nfo', path: '/d/x.nfo' }, 10)).toBe(
      ['nfo-v1', '/d/x.nfo\u0000\u0000', '64'].join('\0'),
    );
    const d = deps(async () => 'x');
    for (let i = 0; i < CODE_THUMBNAIL_CACHE_LIMIT + 5; i++) await loadCodeThumbnail('nfo', file(`/d/${i}.nfo`), 100, d);
    expect(codeThumbnailCacheSize('nfo')).toBe(CODE_THUMBNAIL_CACHE_LIMIT);
    expect(codeThumbnailCacheSize('text')).toBe(0);
  });

  it('lays out a 3:4 page that holds as many lines as fit', () => {
    const m = codeThumbnailLayout(220);
    expect(m.height).toBe(293);
    expect(m.fontSize).toBe(10);
    expect(m.gutter).toBeCloseTo(30.8);
    expect(m.lineSlots).toBe(Math.ceil((293 - 7.7) / 12.8));
  });

  it('colours tokens in the file language with the dark theme; plain text, unknown languages and very long lines stay plain', async () => {
    const [line] = await tokenizeCode('const x = "s"; // note', 'javascript');
    const colour = (text: string) => line.find((t) => t.text.includes(text))?.color;
    expect(colour('const')).toBe(GITHUB_DARK.keyword);
    expect(colour('"s"')).toBe(GITHUB_DARK.string);
    expect(colour('// note')).toBe(GITHUB_DARK.comment);
    expect(line.map((t) => t.text).join('')).toBe('const x = "s"; // note');
    expect(await tokenizeCode('a\nb', 'plaintext')).toEqual([[{ text: 'a' }], [{ text: 'b' }]]);
    expect(await tokenizeCode('let a = 1', 'cobol')).toEqual([[{ text: 'let a = 1' }]]);
    const long = `const s = "${'x'.repeat(2100)}";`;
    expect(await tokenizeCode(long, 'javascript')).toEqual([[{ text: long }]]);
  });

  it('reads an NFO prefix by the NFO rule: code page 437 box drawing, or UTF-8 even when the prefix cut a character', () => {
    expect(decodeNfoBytes(new Uint8Array([0xc9, 0xcd, 0xbb])).text).toBe('╔═╗');
    expect(decodeNfoBytes(new TextEncoder().encode('Grüße\r\n')).text).toBe('Grüße\n');
    const utf8 = new TextEncoder().encode('═ ok ═');
    for (const cut of [1, 2])
      expect(decodeNfoBytes(withoutCutUtf8Tail(utf8.subarray(0, utf8.length - cut)))).toEqual({ text: '═ ok ', encoding: 'utf-8' });
    expect(withoutCutUtf8Tail(utf8)).toBe(utf8);
    // a code page 437 file loses at most its last byte or two, and stays code page 437
    expect(decodeNfoBytes(withoutCutUtf8Tail(new Uint8Array([0xc9, 0xcd, 0xbb, 0x41, 0xc9]))).text).toBe('╔═╗A');
  });
});

describe('Markdown thumbnails', () => {
  let native: FakeNative;
  let disk: Map<string, string>;
  beforeEach(() => {
    disk = new Map([['/d/n.md', '# Title\n\nFirst words.']]);
    native = new FakeNative().install();
    getEventManager().init();
    native.on('read_text_thumbnail_prefix_cmd', ({ path }) => {
      const v = disk.get(path as string);
      if (v === undefined) throw 'missing';
      return v;
    });
  });
  afterEach(() => native.uninstall());

  it('show the start of the text as a card, read again when the app saves the file; an empty or unreadable file shows its icon', async () => {
    const view = render(MarkdownThumbnail, { file: file('/d/n.md'), size: 128 });
    await flush();
    expect(view.container.querySelector('[role="heading"]')?.textContent).toBe('Title');
    expect(view.container.textContent).toContain('First words.');
    disk.set('/d/n.md', '# Renamed heading');
    getEventManager().emit('core.file.saved', { path: '/d/other.md' });
    await flush();
    expect(view.container.textContent).toContain('Title');
    getEventManager().emit('core.file.saved', { path: '/d//n.md' });
    await flush();
    expect(view.container.querySelector('[role="heading"]')?.textContent).toBe('Renamed heading');
    expect(native.callsOf('read_text_thumbnail_prefix_cmd')).toHaveLength(2);

    const gone = render(MarkdownThumbnail, { file: file('/d/gone.md'), size: 128 });
    await flush();
    expect(gone.container.querySelector('.kor-md-card')).toBeNull();
    expect(gone.container.querySelector('.kor-md-thumb__icon')).not.toBeNull();
  });
});

describe('file embeds', () => {
  let native: FakeNative;
  const provider: PreviewProvider = {
    type: 'preview',
    id: 'test.embed-probe',
    name: 'Probe',
    priority: 1000,
    extensions: ['probe'],
    destinations: { embed: true, pageTab: true },
    surface: ProbeSurface,
  };
  beforeEach(() => {
    native = new FakeNative().install();
    getEventManager().init();
    clearFileEmbedClaims();
    getPreviewRegistry().register(provider);
    native.on('resolve_wiki_link_cmd', ({ request }) => {
      const t = (request as { target: string }).target;
      return t === 'missing.probe' ? { absolutePath: null } : { absolutePath: `/d/${t}` };
    });
    native.on('get_path_entry_cmd', ({ path }) => ({ name: String(path).split('/').pop(), path, is_dir: false, size: 3, modified: 1 }));
    native.on('search_wiki_links_cmd', () => ({ candidates: [] }));
    native.on('refresh_wiki_link_index_cmd', () => null);
  });
  afterEach(() => {
    getPreviewRegistry().unregister(provider.id);
    native.uninstall();
    vi.restoreAllMocks();
  });

  it("show the target's preview once: a second embed of the same file points at the first, a missing target offers its way out", async () => {
    const first = render(MarkdownFileEmbed, { props: { target: 'a.probe', currentFilePath: '/d/doc.md' } });
    const second = render(MarkdownFileEmbed, { props: { target: 'a.probe', currentFilePath: '/d/doc.md' } });
    await flush();
    await flush();
    expect(first.container.querySelector('[data-file-embed]')?.getAttribute('data-state')).toBe('live');
    expect(first.container.querySelector('[data-probe-destination]')?.getAttribute('data-probe-destination')).toBe('embed');
    expect(second.container.textContent).toContain('File already shown');
    expect(second.getByText('Focus file')).toBeTruthy();
    // the owner goes: the next embed of the file takes the live preview
    first.unmount();
    await flush();
    expect(second.container.querySelector('[data-file-embed]')?.getAttribute('data-state')).toBe('live');
    second.unmount();
    expect(markdownFileEmbedOwnership.has('/d/a.probe')).toBe(false);

    const onRemove = vi.fn();
    const missing = render(MarkdownFileEmbed, { props: { target: 'missing.probe', currentFilePath: '/d/doc.md', onRemove } });
    await flush();
    await flush();
    expect(missing.container.textContent).toContain('File unavailable');
    missing.getByText('Remove embed').click();
    expect(onRemove).toHaveBeenCalledOnce();
    expect(missing.getByText('Change target')).toBeTruthy();
    const readonly = render(MarkdownFileEmbed, { props: { target: 'missing.probe', currentFilePath: '/d/doc.md', readonly: true } });
    await flush();
    await flush();
    expect(readonly.container.textContent).toContain('File unavailable');
    expect(readonly.container.textContent).not.toContain('Remove embed');
  });

  it('the first embed on the page shows the live preview even when the second resolves its target first', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let calls = 0;
    native.on('get_path_entry_cmd', async ({ path }) => {
      // The first embed's answer comes after the second's.
      if (calls++ === 0) await held;
      return { name: String(path).split('/').pop(), path, is_dir: false, size: 3, modified: 1 };
    });
    const first = render(MarkdownFileEmbed, { props: { target: 'a.probe', currentFilePath: '/d/doc.md' } });
    const second = render(MarkdownFileEmbed, { props: { target: 'a.probe', currentFilePath: '/d/doc.md' } });
    await flush();
    await flush();
    release();
    await flush();
    await flush();
    expect(first.container.querySelector('[data-file-embed]')?.getAttribute('data-state')).toBe('live');
    expect(second.container.textContent).toContain('File already shown');
    first.unmount();
    second.unmount();
  });

  it('inside an embedded document are one compact row with the label', () => {
    const row = render(MarkdownNestedFileEmbed, { props: { target: 'notes/', label: 'My notes' } });
    expect(row.container.querySelector('[data-file-embed="nested"]')?.textContent).toContain('My notes');
    expect(row.getByLabelText('Open nested embed')).toBeTruthy();
  });
});
