import { render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { createRequire } from 'node:module';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import {
  PropertyIcons,
  SystemIcons,
  extensionIcons,
  fileIcon,
  getFolderIcon,
  loadDeferredIconCollections,
  preloadAllIcons,
  preloadPluginIcons,
  specialFileIcons,
} from './app-icons';
import Icon from './Icon.svelte';
import { KorIcons, ostrelanColoredCollection, ostrelanMonoCollection, registerOstrelanMono } from './kit';
import {
  chunkCountOf,
  getCollectionData,
  getIcon,
  hasCollection,
  hasIcon,
  iconRegistryVersion,
  listCollectionPrefixes,
  loadIcons,
  loadWholeCollection,
  setIconChunkLoader,
} from './registry.svelte';
import { iconBucket } from './bucket.js';

const require = createRequire(import.meta.url);

describe('fileIcon', () => {
  it.each([
    ['Dockerfile', 'material-symbols:deployed-code-rounded'],
    ['MAKEFILE', 'material-symbols:build-rounded'],
    ['build.dockerfile', 'ostrelan-colored:docker'],
    ['/Users/a/Project/README.md', 'tabler:markdown'],
    ['C:\\work\\README.md', 'tabler:markdown'],
    ['notes.md', 'ostrelan-colored:markdown'],
    ['.bashrc', 'ostrelan-colored:file'],
    ['archive.', 'ostrelan-colored:file'],
    ['LICENSE.pdf', 'ostrelan-colored:pdf'],
    ['photo.JPEG', 'ostrelan-colored:image'],
    ['noextension', 'ostrelan-colored:file'],
    ['.gitignore', 'tabler:brand-git'],
  ])('%s → %s', (name, id) => {
    expect(fileIcon(name)).toBe(id);
  });

  it('folders use their own icons', () => {
    expect(getFolderIcon()).toBe('ostrelan-colored:folder');
    expect(getFolderIcon(true)).toBe(SystemIcons.folderOpen);
    expect(extensionIcons.folder_front).toBe('ostrelan-colored:folder-front');
  });
});

// Ids the tables name whose glyphs the published sets of these prefixes do not (or no longer) have;
// the icon component draws nothing for them.
const PUBLISHED_WITHOUT = new Set([
  'mdi:git-branch',
  'mdi:git-compare',
  'mdi:grid-plus',
  'carbon:copyright',
  'carbon:list-numbered-rtl',
  'carbon:sound',
]);

describe('icon tables', () => {
  it('have their sizes and name only glyphs that exist', () => {
    expect(Object.keys(SystemIcons)).toHaveLength(264);
    expect(Object.keys(PropertyIcons)).toHaveLength(132);
    const ids = new Set([
      ...Object.values(SystemIcons),
      ...Object.values(PropertyIcons),
      ...Object.values(extensionIcons),
      ...Object.values(specialFileIcons),
      ...Object.values(KorIcons),
    ]);
    const sets = new Map<string, { icons: Record<string, unknown>; aliases?: Record<string, unknown> }>();
    const missing: string[] = [];
    for (const id of ids) {
      const [prefix, name] = id.split(':');
      if (prefix === 'ostrelan-mono' || prefix === 'ostrelan-colored') {
        const c = prefix === 'ostrelan-mono' ? ostrelanMonoCollection : ostrelanColoredCollection;
        if (!c.icons[name]) missing.push(id);
        continue;
      }
      if (prefix === 'lineicons' || PUBLISHED_WITHOUT.has(id)) continue; // no local glyph
      if (!sets.has(prefix)) sets.set(prefix, require(`@iconify-json/${prefix}/icons.json`));
      const set = sets.get(prefix)!;
      if (!set.icons[name] && !set.aliases?.[name]) missing.push(id);
    }
    expect(missing).toEqual([]);
  });

  it('the kit collections have their grids and glyph counts', () => {
    expect([ostrelanMonoCollection.width, ostrelanMonoCollection.height]).toEqual([24, 24]);
    expect(Object.keys(ostrelanMonoCollection.icons)).toHaveLength(227);
    expect([ostrelanColoredCollection.width, Object.keys(ostrelanColoredCollection.icons).length]).toEqual([48, 65]);
    expect(ostrelanColoredCollection.info?.palette).toBe(true);
  });
});

describe('names of the kit glyphs', () => {
  const kebab = (key: string) =>
    key
      .replace(/([a-z])([A-Z0-9])/g, '$1-$2')
      .replace(/([0-9])([A-Za-z])/g, '$1-$2')
      .toLowerCase();
  const tables: Array<[string, Readonly<Record<string, string>>]> = [
    ['KorIcons', KorIcons],
    ['SystemIcons', SystemIcons],
    ['PropertyIcons', PropertyIcons],
  ];

  it('every table role that draws a kit glyph is a name of that glyph (the kit table first, then the system and property tables)', () => {
    const claimed = new Map<string, string>();
    const wrong: string[] = [];
    for (const [table, roles] of tables) {
      for (const [role, id] of Object.entries(roles)) {
        const name = kebab(role);
        if (!id.startsWith('ostrelan-mono:') || claimed.has(name)) continue;
        claimed.set(name, id);
        const byRole = getIcon(`ostrelan-mono:${name}`);
        if (!byRole) wrong.push(`${table}.${role}: missing`);
        // A role whose kebab name is a glyph of its own keeps that glyph (for example `folderOutline`).
        else if (!ostrelanMonoCollection.icons[name] && byRole.body !== getIcon(id)?.body) wrong.push(`${table}.${role}: other glyph`);
      }
    }
    expect(wrong).toEqual([]);
    expect(claimed.size).toBeGreaterThan(250);
  });

  it('every role of the kit table and the glyph names the picker relies on draw a kit glyph', () => {
    const names = [...Object.keys(KorIcons).map(kebab), 'left-arrow-circle', 'arrow-left', 'arrow-right'];
    expect(names.filter((n) => !getIcon(`ostrelan-mono:${n}`))).toEqual([]);
    // Aliases are further names, not further glyphs: the collection lists each glyph once.
    expect(ostrelanMonoCollection.icons['nav-back']).toBeUndefined();
    expect(ostrelanMonoCollection.aliases?.['nav-back']).toEqual({ parent: 'arrow-left' });
  });
});

describe('icon registry', () => {
  afterEach(() => {
    setIconChunkLoader(async (prefix) => ({ prefix, icons: {} }));
    document.body.innerHTML = '';
  });

  it('registers the kit and start-up collections when the tables load, the kit collection only once', () => {
    expect(listCollectionPrefixes().slice(0, 7)).toEqual([
      'ostrelan-mono',
      'ostrelan-colored',
      'mdi',
      'carbon',
      'iconoir',
      'svg-spinners',
      'line-md',
    ]);
    const before = iconRegistryVersion();
    registerOstrelanMono();
    registerOstrelanMono();
    expect(iconRegistryVersion()).toBe(before);
    expect(getIcon('ostrelan-mono:folder')?.width).toBe(24);
    // A start-up set holds only the glyphs the sources name.
    expect(getIcon('mdi:close')).toBeDefined();
    expect(getIcon('mdi:airplane')).toBeUndefined();
  });

  it('loads a missing glyph from its chunk once, and the Icon component then draws it', async () => {
    const loader = vi.fn(async (prefix: string) => ({
      prefix,
      width: 24,
      height: 24,
      icons: { 'pretend-glyph': { body: '<path d="M0 0h24v24H0z"/>' } },
    }));
    setIconChunkLoader(loader);
    const { container } = render(Icon, { icon: 'mdi:pretend-glyph', size: 20 });
    expect(container.querySelector('svg')).toBeNull();
    await vi.waitFor(() => expect(loader).toHaveBeenCalled());
    await tick();
    flushSync();
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('width')).toBe('20px');
    expect(loader.mock.calls[0]).toEqual(['mdi', iconBucket('pretend-glyph', chunkCountOf('mdi'))]);
    await loadIcons(['mdi:pretend-glyph']);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('loads the deferred collections once, a concurrent call returning at once', async () => {
    expect(hasCollection('tabler')).toBe(false);
    const first = loadDeferredIconCollections();
    const second = loadDeferredIconCollections();
    await second;
    expect(hasCollection('tabler')).toBe(false);
    await first;
    for (const prefix of [
      'tabler',
      'material-symbols',
      'solar',
      'fa',
      'fluent',
      'fluent-color',
      'material-icon-theme',
      'catppuccin',
      'vscode-icons',
      'twemoji',
      'circle-flags',
    ]) {
      expect(hasCollection(prefix), prefix).toBe(true);
    }
    expect(getIcon('tabler:toml')).toBeDefined();
  });

  it('keeps of a chunk it reads only the glyphs asked for; another glyph reads it again, a glyph it lacks does not', async () => {
    // Five names that share one chunk of the set.
    const count = chunkCountOf('carbon');
    const names: string[] = [];
    for (let i = 0; names.length < 5; i++) if (iconBucket(`chunk-${i}`, count) === iconBucket('chunk-0', count)) names.push(`chunk-${i}`);
    const [one, two, three, alias, missing] = names;
    const body = '<path d="M0 0h24v24H0z"/>';
    const loader = vi.fn(async (prefix: string) => ({
      prefix,
      width: 24,
      height: 24,
      icons: { [one]: { body }, [two]: { body }, [three]: { body } },
      aliases: { [alias]: { parent: three, hFlip: true } },
      categories: { All: [one, two, three] },
    }));
    setIconChunkLoader(loader);
    // Two requests while the chunk is read share the read; both glyphs are registered.
    await Promise.all([loadIcons([`carbon:${one}`]), loadIcons([`carbon:${two}`])]);
    expect(loader).toHaveBeenCalledTimes(1);
    expect(getIcon(`carbon:${one}`)?.width).toBe(24);
    expect(getIcon(`carbon:${two}`)).toBeDefined();
    expect(getIcon(`carbon:${three}`)).toBeUndefined();
    expect(getCollectionData('carbon')?.categories?.All).toBeUndefined();
    // An alias brings its parent glyph.
    await loadIcons([`carbon:${alias}`]);
    expect(loader).toHaveBeenCalledTimes(2);
    expect(getIcon(`carbon:${alias}`)?.hFlip).toBe(true);
    // A name the chunk does not have is read for once.
    await loadIcons([`carbon:${missing}`]);
    await loadIcons([`carbon:${missing}`]);
    expect(loader).toHaveBeenCalledTimes(3);
    expect(hasIcon(`carbon:${missing}`)).toBe(false);
  });

  it('registers whole chunks for a picker, and reads them only once', async () => {
    const loader = vi.fn(async (prefix: string, chunk: number) => ({
      prefix,
      icons: { [`whole-${chunk}`]: { body: '<path/>' }, [`other-${chunk}`]: { body: '<path/>' } },
    }));
    setIconChunkLoader(loader);
    const data = await loadWholeCollection('solar');
    const count = chunkCountOf('solar');
    expect(loader).toHaveBeenCalledTimes(count);
    expect(Object.keys(data?.icons ?? {})).toEqual(expect.arrayContaining(['whole-0', 'other-0', `whole-${count - 1}`]));
    await loadWholeCollection('solar');
    await loadIcons(['solar:not-in-any-chunk-of-this-loader']);
    expect(loader).toHaveBeenCalledTimes(count);
  });

  it('a glyph of a set registered later waits for that set instead of reading a chunk', async () => {
    const loader = vi.fn(async (prefix: string) => ({ prefix, icons: {} }));
    setIconChunkLoader(loader);
    await loadIcons(['vscode-icons:default-folder']);
    expect(getIcon('vscode-icons:default-folder')).toBeDefined();
    expect(loader).not.toHaveBeenCalled();
  });

  it('requests plugin icons only once, and none that the preload of all icons requested', async () => {
    const loader = vi.fn(async (prefix: string) => ({ prefix, icons: {} }));
    setIconChunkLoader(loader);
    await preloadAllIcons();
    loader.mockClear();
    await preloadPluginIcons([]);
    await preloadPluginIcons([SystemIcons.newWindow, PropertyIcons.codeLanguage]);
    expect(loader).not.toHaveBeenCalled();
    await preloadPluginIcons(['mdi:plugin-only-glyph']);
    await preloadPluginIcons(['mdi:plugin-only-glyph']);
    expect(loader).toHaveBeenCalledTimes(1);
  });
});
