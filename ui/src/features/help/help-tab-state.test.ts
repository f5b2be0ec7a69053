// The help tab's state rules, breadcrumbs and sidebar rows.
import { describe, expect, it } from 'vitest';
import {
  buildHelpTabStateForOpen,
  defaultHelpTabState,
  normalizeHelpTabState,
  normalizeHelpTabStateForRestore,
  withHelpDocSet,
  withHelpSlug,
} from './help-tab-state';
import { buildHelpBreadcrumbs, buildHelpSidebarRows } from './help-navigation';
import { adaptDocSet, type HelpDocSet } from './help-docs';

describe('help tab state', () => {
  it('normalises stored values', () => {
    expect(normalizeHelpTabState(null)).toEqual(defaultHelpTabState());
    expect(normalizeHelpTabState({ docSet: 'developer' })).toEqual(defaultHelpTabState());
    expect(normalizeHelpTabState({ slug: 'a', docSet: 'other', slugsBySet: { developer: 'd', user: 7 } })).toEqual({
      docSet: 'user',
      slug: 'a',
      slugsBySet: { user: 'a', developer: 'd' },
    });
    expect(normalizeHelpTabState({ slug: 'x', docSet: 'developer', slugsBySet: { user: 'u' } })).toEqual({
      docSet: 'developer',
      slug: 'x',
      slugsBySet: { user: 'u', developer: 'x' },
    });
  });

  it('switching guides remembers the page of each', () => {
    let s = withHelpSlug(defaultHelpTabState(), 'a');
    s = withHelpDocSet(s, 'developer');
    expect(s).toEqual({ docSet: 'developer', slug: '', slugsBySet: { user: 'a', developer: '' } });
    s = withHelpSlug(s, 'd');
    s = withHelpDocSet(s, 'user');
    expect(s).toEqual({ docSet: 'user', slug: 'a', slugsBySet: { user: 'a', developer: 'd' } });
    expect(withHelpDocSet(s, 'user')).toBe(s);
  });

  it('a restored tab comes back on the user guide, also from an old slug-only value', () => {
    expect(normalizeHelpTabStateForRestore({ docSet: 'developer', slug: 'd', slugsBySet: { user: 'u', developer: 'd' } })).toEqual({
      docSet: 'user',
      slug: 'u',
      slugsBySet: { user: 'u', developer: 'd' },
    });
    expect(normalizeHelpTabStateForRestore({ slug: 'old/page' })).toEqual({
      docSet: 'user',
      slug: 'old/page',
      slugsBySet: { user: 'old/page', developer: '' },
    });
    expect(normalizeHelpTabStateForRestore('old/page')).toEqual({
      docSet: 'user',
      slug: 'old/page',
      slugsBySet: { user: 'old/page', developer: '' },
    });
    expect(normalizeHelpTabStateForRestore(42)).toEqual(defaultHelpTabState());
  });

  it('opening help goes to the user guide at the given or remembered page', () => {
    const open = { docSet: 'developer', slug: 'd', slugsBySet: { user: 'u', developer: 'd' } };
    expect(buildHelpTabStateForOpen(open)).toEqual({ docSet: 'user', slug: 'u', slugsBySet: { user: 'u', developer: 'd' } });
    expect(buildHelpTabStateForOpen(open, 'x')).toEqual({ docSet: 'user', slug: 'x', slugsBySet: { user: 'x', developer: 'd' } });
    expect(buildHelpTabStateForOpen(undefined, 'x')).toEqual({ docSet: 'user', slug: 'x', slugsBySet: { user: 'x', developer: '' } });
  });
});

// A small guide: two top-level sections, one with an index page and a child section.
function fixture(): HelpDocSet {
  const page = (slug: string, title: string, extra: Record<string, unknown> = {}) => ({
    slug,
    title,
    aliases: [],
    href: `/korvel/${slug}`,
    description: '',
    hidden: false,
    filePath: `content/korvel/${slug}.md`,
    aiDisclosure: true,
    ...extra,
  });
  const home = page('', 'Home');
  const guideIndex = page('guide', 'Guide');
  const a = page('guide/a', 'A', { order: 1, icon: 'ostrelan-mono:star' });
  const hidden = page('guide/h', 'Hidden', { order: 2, hidden: true });
  const innerPage = page('guide/inner/b', 'B', { order: 1 });
  const refPage = page('ref/c', 'C', { order: 1 });
  const inner = { id: 'guide/inner', title: 'Inner', order: 1, icon: 'ostrelan-mono:folder', pages: [innerPage], sections: [] };
  const guide = {
    id: 'guide',
    title: 'Guide',
    order: 1,
    icon: 'ostrelan-mono:learn',
    pages: [a, hidden],
    sections: [inner],
    indexPage: guideIndex,
  };
  const ref = { id: 'ref', title: 'Reference', order: 2, icon: 'ostrelan-mono:tag', pages: [refPage], sections: [] };
  const all = [home, guideIndex, a, hidden, innerPage, refPage];
  return adaptDocSet('user', {
    id: 'korvel',
    title: 'T',
    productSite: 'korvel',
    schemaVersion: 2,
    rootDir: '/content/korvel',
    home,
    looseTopPages: [],
    sections: [guide, ref],
    pagesBySlug: Object.fromEntries(all.map((p) => [p.slug, p])),
    aliasesBySlug: { old: 'guide/a' },
    flatPageOrder: all,
  });
}

describe('breadcrumbs and sidebar', () => {
  const docs = fixture();
  it('builds breadcrumbs from the root to the page', () => {
    expect(buildHelpBreadcrumbs(docs, '')).toEqual([
      { label: 'Korvel Help', slug: '' },
      { label: 'User Documentation', slug: '' },
    ]);
    expect(buildHelpBreadcrumbs(docs, 'guide/inner/b').map((c) => [c.label, c.slug])).toEqual([
      ['Korvel Help', ''],
      ['User Documentation', ''],
      ['Guide', 'guide'],
      ['Inner', 'guide/inner'],
      ['B', undefined],
    ]);
    expect(buildHelpBreadcrumbs(docs, 'guide').map((c) => c.label)).toEqual(['Korvel Help', 'User Documentation', 'Guide']);
    expect(buildHelpBreadcrumbs(docs, 'old').at(-1)).toEqual({ label: 'A' });
  });

  const summary = (rows: ReturnType<typeof buildHelpSidebarRows>) =>
    rows.map((r) =>
      r.kind === 'group'
        ? `${'  '.repeat(r.depth)}[${r.expanded ? '-' : '+'}]${r.section.id}${r.active ? '*' : ''}${r.ancestor ? '^' : ''}`
        : `${'  '.repeat(r.depth)}${r.page.slug}${r.active ? '*' : ''}`,
    );

  it('expands the groups along the current page and hides hidden pages', () => {
    expect(summary(buildHelpSidebarRows(docs, 'guide/inner/b'))).toEqual([
      '[-]guide^',
      '  guide/a',
      '  [-]guide/inner^',
      '    guide/inner/b*',
      '[+]ref',
    ]);
    expect(summary(buildHelpSidebarRows(docs, 'guide'))).toEqual(['[+]guide*', '[+]ref']);
    expect(summary(buildHelpSidebarRows(docs, ''))).toEqual(['[+]guide', '[+]ref']);
  });

  it('follows the user expansion overrides', () => {
    expect(summary(buildHelpSidebarRows(docs, 'guide/a', { guide: false, ref: true }))).toEqual(['[+]guide^', '[-]ref', '  ref/c']);
    const rows = buildHelpSidebarRows(docs, 'guide/a', { 'guide/inner': true });
    expect(rows.find((r) => r.kind === 'page' && r.page.slug === 'guide/inner/b')).toMatchObject({
      depth: 2,
      fallbackIcon: 'ostrelan-mono:folder',
    });
  });
});
