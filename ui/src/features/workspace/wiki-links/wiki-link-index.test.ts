import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { buildWikiLinkHooks, MAX_SEARCH_CACHE_ENTRIES, resolveRelativeWikiTarget, WikiLinkIndex } from './wiki-link-index';
import { buildVendrixEditorOptions } from '$plugins/builtin/preview/markdown/editor-options';

let native: FakeNative;
let globs: string[];
const host = { storageReady: () => Promise.resolve(), hiddenFileGlobs: () => globs };

const cand = (name: string, extra: Record<string, unknown> = {}) => ({
  id: `/w/${name}.md`,
  target: name,
  label: name,
  subtitle: 'W',
  icon: 'ostrelan-mono:note',
  availability: 'available',
  tooltip: `W / ${name}.md`,
  ...extra,
});

beforeEach(() => {
  globs = ['.DS_Store'];
  native = new FakeNative().install();
  native.on('search_wiki_links_cmd', ({ request }) => {
    const q = String((request as { query: string }).query)
      .trim()
      .toLowerCase();
    return {
      state: 'ok',
      unavailableWorkspaceIds: [],
      candidates: q === 'boom' ? [] : [cand(`Plan-${q}`), cand(`Misc-${q}`, { icon: null })],
    };
  });
});

afterEach(() => {
  native.uninstall();
  document.body.innerHTML = '';
});

describe('wiki-link search', () => {
  it('answers empty at first, then serves the cache for the same key in any case or spacing', async () => {
    const index = new WikiLinkIndex(host);
    expect(index.search('Plan', '/w/docs/x.md')).toEqual([]);
    await flush();
    const calls = native.callsOf('search_wiki_links_cmd');
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toEqual({ request: { query: 'Plan', currentFilePath: '/w/docs/x.md', limit: 100 } });
    const hit = index.search('  pLAN ', '/w/docs/x.md');
    expect(hit).toEqual([
      { id: '/w/Plan-plan.md', target: 'Plan-plan', label: 'Plan-plan', subtitle: 'W', icon: 'ostrelan-mono:note' },
      { id: '/w/Misc-plan.md', target: 'Misc-plan', label: 'Misc-plan', subtitle: 'W' },
    ]);
    expect(native.callsOf('search_wiki_links_cmd')).toHaveLength(1);
    // Another document, or changed always-hide patterns, is another key.
    index.search('plan', null);
    globs = ['.DS_Store', '*.tmp'];
    index.search('plan', '/w/docs/x.md');
    await flush();
    const later = native.callsOf('search_wiki_links_cmd');
    expect(later).toHaveLength(3);
    expect(later[1].args).toEqual({ request: { query: 'plan', limit: 100 } });
  });

  it('shares one request between overlapping identical searches and fills resolutions and displays', async () => {
    const index = new WikiLinkIndex(host);
    const [a, b] = await Promise.all([index.searchAsync('x', '/w/d.md'), index.searchAsync('X ', '/w/d.md')]);
    expect(a).toBe(b);
    expect(native.callsOf('search_wiki_links_cmd')).toHaveLength(1);
    native.on('resolve_wiki_link_cmd', () => new Promise(() => {}));
    expect(index.resolve('Plan-x', '/w/d.md')).toBe('/w/Plan-x.md');
    expect(index.display('Misc-x', '/w/d.md')).toEqual({ tooltip: 'W / Misc-x.md', icon: 'ostrelan-mono:file-outline' });
    expect(index.display('Misc-x', '/w/other.md')).toBeNull();
  });

  it('evicts the oldest key once more than the cache limit are held', async () => {
    const index = new WikiLinkIndex(host);
    await index.searchAsync('first');
    for (let i = 0; i < MAX_SEARCH_CACHE_ENTRIES - 1; i++) await index.searchAsync(`q${i}`);
    expect(index.search('first')).not.toEqual([]);
    // Reading does not refresh the order; a 64th other key pushes "first" out.
    await index.searchAsync('last');
    const before = native.callsOf('search_wiki_links_cmd').length;
    expect(index.search('first')).toEqual([]);
    await flush();
    expect(native.callsOf('search_wiki_links_cmd')).toHaveLength(before + 1);
  });

  it('keeps the cached list when a later search for the key fails, and gives empty without one', async () => {
    const index = new WikiLinkIndex(host);
    const first = await index.searchAsync('keep');
    native.on('search_wiki_links_cmd', () => {
      throw new Error('store gone');
    });
    expect(await index.searchAsync('keep')).toEqual(first);
    expect(await index.searchAsync('never')).toEqual([]);
  });

  it('sends one synthetic keyup to the focused editor surface when an answer arrives', async () => {
    const index = new WikiLinkIndex(host);
    const surface = document.createElement('div');
    surface.setAttribute('data-md-inline-surface', '');
    surface.tabIndex = 0;
    document.body.append(surface);
    surface.focus();
    const seen: string[][] = [];
    surface.addEventListener('keyup', () => seen.push(index.search('plan', '/w/x.md').map((c) => c.id)));
    expect(index.search('plan', '/w/x.md')).toEqual([]);
    await flush();
    // The repeated search hits the cache, so the exchange ends after one keyup.
    expect(seen).toEqual([['/w/Plan-plan.md', '/w/Misc-plan.md']]);
    expect(native.callsOf('search_wiki_links_cmd')).toHaveLength(1);
  });

  it('refresh clears the caches and warms them with the empty query, once while in progress', async () => {
    const index = new WikiLinkIndex(host);
    await index.searchAsync('plan');
    const r1 = index.refresh();
    expect(index.refresh()).toBe(r1);
    await r1;
    expect(native.callsOf('search_wiki_links_cmd').map((c) => c.args)).toEqual([
      { request: { query: 'plan', limit: 100 } },
      { request: { query: '', limit: 100 } },
    ]);
    expect(index.search('plan')).toEqual([]);
    expect(index.search('')).toHaveLength(2);
  });
});

describe('wiki-link resolution', () => {
  it.each([
    ['./notes/a.md', '/w/docs/x.md', '/w/docs/notes/a.md'],
    ['../a', '/w/docs/x.md', '/w/a'],
    ['../../../../a', '/w/docs/x.md', '/a'],
    ['./sub/./b/../c/', '/w/docs/x.md', '/w/docs/sub/c'],
    ['./notes/a.md', null, null],
    ['../a', '', null],
  ])('relative %s in %s → %s', (target, doc, expected) => {
    expect(resolveRelativeWikiTarget(target, doc)).toBe(expected);
  });

  it('resolves relative targets and their display without a command', () => {
    const index = new WikiLinkIndex(host);
    expect(index.resolve(' ./notes/a.md', '/w/docs/x.md')).toBe('/w/docs/notes/a.md');
    expect(index.display('../sub/', '/w/docs/x.md')).toEqual({ tooltip: '/w/sub', icon: 'ostrelan-mono:folder' });
    expect(index.display('./a.md', '/w/docs/x.md')).toEqual({ tooltip: '/w/docs/a.md', icon: 'ostrelan-mono:file-outline' });
    expect(index.display('./a.md', null)).toBeNull();
    expect(native.callsOf('resolve_wiki_link_cmd')).toHaveLength(0);
  });

  it('maps answer states to paths: ambiguous and notFound unresolved, unavailable still resolved', async () => {
    const answers: Record<string, unknown> = {
      Amb: { state: 'ambiguous', absolutePath: null, tooltip: null, icon: null },
      Gone: { state: 'notFound', absolutePath: null },
      Off: {
        state: 'unavailable',
        absolutePath: '/off/Off.md',
        tooltip: 'Off / Off.md',
        icon: 'ostrelan-mono:file-outline',
        workspaceId: 'w1',
      },
    };
    native.on('resolve_wiki_link_cmd', ({ request }) => answers[(request as { target: string }).target]);
    const index = new WikiLinkIndex(host);
    expect(await index.resolveAsync('Amb', '/w/x.md')).toBeNull();
    expect(await index.resolveAsync('Gone')).toBeNull();
    expect(await index.resolveAsync('Off', '/w/x.md')).toBe('/off/Off.md');
    expect(native.callsOf('resolve_wiki_link_cmd').map((c) => c.args)).toEqual([
      { request: { target: 'Amb', currentFilePath: '/w/x.md' } },
      { request: { target: 'Gone' } },
      { request: { target: 'Off', currentFilePath: '/w/x.md' } },
    ]);
    // The synchronous calls answer from the cache and ask again in the background.
    expect(index.resolve('Off', '/w/x.md')).toBe('/off/Off.md');
    expect(index.display('Off', '/w/x.md')).toEqual({ tooltip: 'Off / Off.md', icon: 'ostrelan-mono:file-outline' });
    expect(index.display('Amb', '/w/x.md')).toBeNull();
    await flush();
    expect(native.callsOf('resolve_wiki_link_cmd')).toHaveLength(6);
    // A failing command keeps the cached path.
    native.on('resolve_wiki_link_cmd', () => {
      throw new Error('down');
    });
    expect(await index.resolveAsync('Off', '/w/x.md')).toBe('/off/Off.md');
    expect(index.display('Off', '/w/x.md')).toEqual({ tooltip: 'Off / Off.md', icon: 'ostrelan-mono:file-outline' });
  });
});

describe('editor hooks', () => {
  it('bind the document and open folders and files in their tabs', async () => {
    native.on('resolve_wiki_link_cmd', ({ request }) => {
      const t = (request as { target: string }).target;
      return t === 'Amb' ? { state: 'ambiguous', absolutePath: null } : { state: 'ok', absolutePath: `/w/${t.replace(/\/$/, '')}` };
    });
    const index = new WikiLinkIndex(host);
    const nav = { openFolderTab: vi.fn(), openFileTab: vi.fn() };
    const hooks = buildWikiLinkHooks(index, '/w/docs/x.md', nav);
    expect(hooks.searchWikiLinkTargets!('plan', { currentFilePath: '/elsewhere' })).toEqual([]);
    await flush();
    expect(native.callsOf('search_wiki_links_cmd')[0].args).toEqual({
      request: { query: 'plan', currentFilePath: '/w/docs/x.md', limit: 100 },
    });
    expect(hooks.resolveWikiLinkTarget!('../a.md')).toBe('/w/a.md');
    hooks.onWikiLinkNavigate!('Projects/');
    hooks.onWikiLinkNavigate!('Plan');
    hooks.onWikiLinkNavigate!('Amb');
    hooks.onWikiLinkNavigate!('./here/');
    await flush();
    expect(nav.openFolderTab.mock.calls.flat().sort()).toEqual(['/w/Projects', '/w/docs/here']);
    expect(nav.openFileTab.mock.calls).toEqual([['/w/Plan']]);
  });

  it('reach the Markdown preview editor bound to its file', async () => {
    const options = buildVendrixEditorOptions({ assetBaseUrl: '', spellcheck: false, filePath: '/w/docs/a.md' });
    expect(options.wikiLink?.resolveWikiLinkTarget?.('./b.md')).toBe('/w/docs/b.md');
  });
});
