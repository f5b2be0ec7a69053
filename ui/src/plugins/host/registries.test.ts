import { describe, expect, it, vi } from 'vitest';
import { MetadataRegistry, schemaFieldsForColumnMenu } from './metadata-registry';
import { ModuleRegistry } from './module-registry.svelte';
import { PreviewRegistry } from './preview-registry.svelte';
import type { FileBrowserViewProvider, MetadataProvider, ModuleProvider, PluginFileEntry, PreviewProvider } from './types';
import { ViewRegistry } from './view-registry.svelte';

const Surface = (() => null) as unknown as PreviewProvider['surface'];
const preview = (id: string, extra: Partial<PreviewProvider> = {}): PreviewProvider => ({ type: 'preview', id, name: id, ...extra });
const file = (name: string, extra: Partial<PluginFileEntry> = {}): PluginFileEntry => ({ name, path: `/d/${name}`, ...extra });

describe('preview registry', () => {
  const r = new PreviewRegistry();
  r.register(preview('a.png', { priority: 100, extensions: ['PNG'] }));
  r.register(preview('b.png', { priority: 100, extensions: ['.png'] }));
  r.register(preview('model', { priority: 100, categories: ['model'] }));
  r.register(preview('image', { priority: 90, categories: ['image'] }));
  r.register(
    preview('text', {
      priority: 50,
      categories: ['code', 'code - data'],
      mimeTypes: ['Text/Plain'],
      surface: Surface,
      destinations: { pageTab: true },
    }),
  );
  r.register(preview('only-pdf-name', { priority: 60, canHandle: (f, m) => m.matchesExtension(f, ['pdf']) }));
  r.register(preview('any', { priority: -5, canHandle: () => true }));
  r.register(
    preview('korvel.default.preview', { priority: -100, categories: ['unknown'], surface: Surface, destinations: { pageTab: true } }),
  );

  it.each([
    ['shot.png', {}, 'a.png', 'equal priorities: the first registered wins; selectors compare without case or dot'],
    ['shot.PNG', {}, 'a.png', 'the extension is lower-cased'],
    ['photo.jpg', {}, 'image', 'the category from the file-type table'],
    ['data.json', {}, 'text', 'a category among several'],
    ['notes.weird', { mime_type: 'text/plain' }, 'text', "the entry's own MIME type, any letter case"],
    ['book.pdf', {}, 'only-pdf-name', 'canHandle alone decides'],
    ['scene.blend', {}, 'model', 'a model format no loader reads still reaches the model viewer, which says so'],
    ['archive.png', { is_dir: true }, 'any', 'a folder is matched by category "folder", not by its extension'],
    ['blob', {}, 'any', 'a provider with only canHandle is asked for every file'],
  ])('%s %o → %s (%s)', (name, extra, expected, _why) => {
    expect(r.getProviderForFile(file(name, extra))?.id).toBe(expected);
  });

  it('page tabs skip providers without a page-tab surface, then fall back to the default preview', () => {
    expect(r.getPageTabProviderForFile(file('x.ts'))?.id).toBe('text');
    expect(r.getPageTabProviderForFile(file('shot.png'))?.id).toBe('korvel.default.preview');
  });

  it('refuses a second owner of an id and keeps the first', () => {
    const first = r.getProvider('text');
    expect(() => r.register(preview('text'))).toThrow('Preview provider id collision: "text" is already registered');
    expect(r.getProvider('text')).toBe(first);
    expect(r.getAllProviders().map((p) => p.id)).toEqual([
      'a.png',
      'b.png',
      'model',
      'image',
      'only-pdf-name',
      'text',
      'any',
      'korvel.default.preview',
    ]);
    expect(r.getProvidersForExtension('.PNG').map((p) => p.id)).toEqual(['a.png', 'b.png']);
    expect(r.providerCanHandleFile(preview('text'), file('x.ts'))).toBe(false);
    expect(r.providerCanHandleFile(first!, file('x.ts'))).toBe(true);
  });

  it('unregistering rebuilds the indexes', () => {
    const r2 = new PreviewRegistry();
    r2.register(preview('x', { extensions: ['md'] }));
    expect(r2.unregister('x')).toBe(true);
    expect(r2.unregister('x')).toBe(false);
    expect(r2.getProviderForFile(file('a.md'))).toBeUndefined();
  });
});

const meta = (id: string, extra: Partial<MetadataProvider> = {}): MetadataProvider => ({
  type: 'metadata',
  id,
  name: id,
  extract: () => ({}),
  ...extra,
});
const field = (key: string, extra = {}) => ({ key, label: key, type: 'string' as const, ...extra });

describe('metadata registry', () => {
  it.each([
    [
      { schema: { fields: [field('acme.x:a'), field('acme.x:a')] } },
      'Metadata provider "m" has a missing or duplicate schema key "acme.x:a"',
    ],
    [{ schema: { fields: [field('a')] } }, 'Metadata field "a" must use plugin prefix "acme.x:"'],
    [{ schema: { fields: [field('acme.x:a', { format: 'md' })] } }, 'Metadata field "acme.x:a" uses unsupported display format "md"'],
    [
      { schema: { fields: [field('acme.x:a', { format: 'html' })] } },
      'Metadata field "acme.x:a" with format "html" requires a distinct rawKey',
    ],
    [
      { schema: { fields: [field('acme.x:a', { rawKey: 'acme.x:b' })] } },
      'Metadata field "acme.x:a" can declare rawKey only with format "html"',
    ],
    [
      { schema: { fields: [field('acme.x:a', { format: 'html', rawKey: 'acme.x:b' }), field('acme.x:b')] } },
      'Metadata raw key "acme.x:b" must not be a separate schema field',
    ],
    [
      { schema: { fields: [field('acme.x:a')] }, columnPolicy: { columnWhitelist: [], defaultVisibleFields: ['acme.x:a'] } },
      'Metadata provider "m" default field "acme.x:a" is not column-eligible',
    ],
  ])('refuses %#', (extra, message) => {
    const r = new MetadataRegistry();
    expect(() => r.register(meta('m', extra), 'acme.x')).toThrow(message);
    expect(r.getAllProviders()).toEqual([]);
  });

  it('drops a whole result that breaks a rule and keeps the others', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const r = new MetadataRegistry();
    r.register(meta('first', { priority: 10, extract: () => ({ 'acme.a:x': 1 }) }), 'acme.a');
    r.register(meta('dup', { extract: () => ({ 'korvel.b:y': 2, 'acme.a:x': 3 }) }), 'korvel.b');
    r.register(meta('noprefix', { extract: () => ({ size: 1 }) }), 'acme.c');
    r.register(meta('throws', { extract: () => Promise.reject(new Error('no')) }), 'acme.d');
    r.register(meta('ok', { priority: -1, extract: () => ({ 'acme.e:z': [1, 'a'] }) }), 'acme.e');
    const out = await r.extractMetadata(file('a.txt'), { any: 'raw' });
    expect(out.extracted).toEqual({ 'acme.a:x': 1, 'acme.e:z': [1, 'a'] });
    expect(log.mock.calls.map((c) => `${c[0]}: ${(c[1] as Error).message}`)).toEqual([
      'Metadata provider "dup" extraction failed: metadata key collision at "acme.a:x"',
      'Metadata provider "noprefix" extraction failed: metadata key "size" must use plugin prefix "acme.c:"',
      'Metadata provider "throws" extraction failed: no',
    ]);
    log.mockRestore();
  });

  it('estimates the dominant providers of a folder', () => {
    const r = new MetadataRegistry();
    r.register(meta('korvel.img', { categories: ['image'], schema: { fields: [field('w')] } }));
    const images = (n: number) => Array.from({ length: n }, (_, i) => file(`${i}.png`));
    expect(r.getDirectoryMetadataProfile(images(4)).providers[0]).toMatchObject({ ratio: 1, dominant: false });
    expect(r.getDirectoryMetadataProfile([...images(9), file('x.txt')]).providers[0]).toMatchObject({ ratio: 0.9, dominant: true });
    expect(
      schemaFieldsForColumnMenu(
        meta('p', { schema: { fields: [field('a'), field('b')] }, columnPolicy: { columnWhitelist: ['b', 'zz'] } }),
      ).map((f) => f.key),
    ).toEqual(['b']);
  });

  it('profiles only files, counting past the sample, and samples the values of files only', async () => {
    const r = new MetadataRegistry();
    r.register(meta('korvel.img', { categories: ['image'], schema: { fields: [field('w')] } }));
    r.register(
      meta('korvel.tag', { extensions: ['png'], schema: { fields: [field('t')] }, columnPolicy: { requiresValueSampling: true } }),
    );
    const list = [
      file('a.png', { is_dir: true }),
      ...Array.from({ length: 12 }, (_, i) => file(`${i}.png`)),
      file('b.png', { is_dir: true }),
      file('z.txt'),
    ];
    const profile = r.getDirectoryMetadataProfile(list, { maxSample: 10, path: '/d' });
    expect(profile).toMatchObject({ path: '/d', fileCount: 13, sampledCount: 10 });
    expect(profile.providers.map((p) => [p.providerId, p.matchedFiles, p.dominant])).toEqual([
      ['korvel.img', 10, true],
      ['korvel.tag', 10, true],
    ]);
    const refined = await r.refineDirectoryMetadataProfile(list, profile);
    expect(refined.providers.find((p) => p.providerId === 'korvel.tag')).toMatchObject({ valueSampledFiles: 8 });
  });

  it('counts for each sampled file exactly the column providers getColumnProvidersForFile gives it', () => {
    const r = new MetadataRegistry();
    const fields = { schema: { fields: [field('f')] } };
    r.register(meta('korvel.png', { extensions: ['.PNG', 'png'], ...fields }));
    r.register(meta('korvel.img', { priority: 5, categories: ['image'], ...fields }));
    r.register(meta('korvel.mime', { priority: 5, mimeTypes: ['Text/Plain'], ...fields }));
    r.register(meta('korvel.dat', { extensions: ['DAT'], canHandle: (f) => !f.name.startsWith('skip'), ...fields }));
    r.register(meta('korvel.any', { priority: -1, canHandle: (f) => f.name.length % 2 === 0, ...fields }));
    r.register(
      meta('korvel.throws', {
        extensions: ['dat'],
        canHandle: (f) => {
          if (f.name.includes('9')) throw new Error('no');
          return true;
        },
        ...fields,
      }),
    );
    r.register(meta('korvel.hidden', { categories: ['image'], columnPolicy: { showInColumnMenu: false }, ...fields }));
    r.register(meta('korvel.nofields', { categories: ['image'] }));
    r.register(meta('korvel.all', { priority: 5, ...fields }));
    r.register(meta('korvel.unknown', { categories: ['unknown'], ...fields }));
    const names = [
      'a.png',
      'B.PNG',
      'c.Png.dat',
      'skip.dat',
      'x9.dat',
      'noext',
      '.hidden',
      'trail.',
      'photo.jpg',
      'notes.weird',
      'é.DAT',
      'odd.p\u0130ng',
    ];
    const list = names.flatMap((n, i) => [
      file(`${i}-${n}`),
      file(n, { mime_type: i % 3 ? undefined : 'text/plain', category: i % 4 ? undefined : 'image' }),
      file(`dir-${n}`, { is_dir: true }),
    ]);
    const profile = r.getDirectoryMetadataProfile(list, { path: '/d', dominanceThreshold: 0.3 });
    // The same profile counted file by file.
    const sample = list.filter((f) => !f.is_dir);
    const counts = new Map<string, number>();
    for (const f of sample) for (const p of r.getColumnProvidersForFile(f)) counts.set(p.id, (counts.get(p.id) ?? 0) + 1);
    const expected = [...counts]
      .map(([id, matched]) => ({ id, matched, priority: r.getProvider(id)!.priority ?? 0 }))
      .sort((a, b) => b.matched - a.matched || b.priority - a.priority)
      .map(({ id, matched }) => [id, matched]);
    expect(profile.providers.map((p) => [p.providerId, p.matchedFiles])).toEqual(expected);
    expect(expected.length).toBeGreaterThan(5);
    expect(profile).toMatchObject({ fileCount: sample.length, sampledCount: sample.length });
    // Equal counts and priorities keep the order in which files first met them.
    const r2 = new MetadataRegistry();
    r2.register(meta('korvel.later', { extensions: ['txt'], ...fields }));
    r2.register(meta('korvel.first', { extensions: ['md'], ...fields }));
    expect(r2.getDirectoryMetadataProfile([file('a.md'), file('b.txt')]).providers.map((p) => p.providerId)).toEqual([
      'korvel.first',
      'korvel.later',
    ]);
  });
});

describe('view registry', () => {
  const view = (id: string, priority: number, collectionOnly = false): FileBrowserViewProvider => ({
    type: 'view',
    id,
    name: id,
    priority,
    collectionOnly,
  });
  it('orders by priority then id, hides collection views outside collections, and falls back to details', () => {
    const r = new ViewRegistry();
    expect(r.getFallbackViewId(false)).toBe('details');
    r.register(view('grid', 2));
    r.register(view('boards', 1, true));
    r.register(view('column', 2));
    expect(() => r.register(view('grid', 9))).toThrow('File view provider id collision: "grid" is already registered');
    expect(r.getAllViews().map((v) => v.id)).toEqual(['boards', 'column', 'grid']);
    expect(r.getAvailableViews(false).map((v) => v.id)).toEqual(['column', 'grid']);
    expect(r.getFallbackViewId(false)).toBe('column');
    r.register(view('details', 5));
    expect(r.getFallbackViewId(false)).toBe('details');
    expect(r.getDefaultViewId()).toBe('boards');
    expect(r.isViewAvailable('boards', false)).toBe(false);
  });
});

describe('module registry', () => {
  const mod = (id: string, extra: Partial<ModuleProvider> = {}): ModuleProvider => ({
    type: 'module',
    id,
    name: id,
    icon: 'x',
    defaultPosition: 'left',
    ...extra,
  });
  it('finds providers directly or by the short type, and answers placement questions', () => {
    const r = new ModuleRegistry();
    const runtime = { mount() {}, unmount() {} };
    r.register(mod('korvel.module.navigator', { allowedPositions: ['left', 'right'] }));
    r.register(mod('korvel.module.page-tab', { allowedPositions: ['center'], allowMultiple: true }), { componentRuntime: runtime });
    r.register(mod('acme.anywhere'));
    r.register(mod('acme.empty', { allowedPositions: [] }));
    const v = r.version;
    expect(() => r.register(mod('acme.anywhere'))).toThrow('Module provider id collision: "acme.anywhere" is already registered');
    expect(r.version).toBe(v);
    expect(r.getModuleByType('navigator')?.id).toBe('korvel.module.navigator');
    expect(r.getComponentRuntimeByType('page-tab')).toBe(runtime);
    expect(r.hasModule('navigator')).toBe(true);
    expect(r.getModulesForPosition('center').map((p) => p.id)).toEqual(['korvel.module.page-tab']);
    expect(r.getModulesForPosition('bottom').map((p) => p.id)).toEqual(['acme.anywhere', 'acme.empty']);
    expect(r.canPlaceInPosition('acme.empty', 'center')).toBe(false);
    expect(r.canPlaceInPosition('unknown', 'left')).toBe(false);
    expect(r.canPlaceRestoredCenterModule('unknown')).toBe(true);
    expect(r.canPlaceRestoredCenterModule('navigator')).toBe(false);
    expect(r.allowsMultiple('page-tab')).toBe(true);
    expect(r.allowsMultiple('unknown')).toBe(false);
    r.unregister('acme.empty');
    expect(r.version).toBe(v + 1);
  });
});
