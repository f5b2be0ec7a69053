// The help adapter over the real package (one object per page, file paths, the developer alias) and
// the link rules of pages.
import { describe, expect, it } from 'vitest';
import {
  docBasename,
  docDirname,
  docJoin,
  docNormalize,
  getDocManifest,
  getDocMarkdownBody,
  hrefToDocSlug,
  resolveDocLinkSlugFromPage,
  resolveDocPage,
  resolveDocSidebarIcon,
  titleForHelpSlug,
} from './help-docs';

describe('link resolution inside a page', () => {
  const inSection = 'documentation/user/guide/page.md';
  it.each([
    ['../reference/x.md', inSection, 'reference/x'],
    ['../reference/x', inSection, 'reference/x'],
    ['../reference/X.MD', inSection, 'reference/X'],
    ['./sub/index.md', inSection, 'guide/sub'],
    ['sub/index.md#part', inSection, 'guide/sub'],
    ['../index.md', inSection, ''],
    ['./', inSection, ''],
    ['.', inSection, ''],
    ['../../developer/get-started/index.md', inSection, 'get-started'],
    ['../../../../etc/passwd', inSection, undefined],
    ['../../elsewhere/x.md', inSection, undefined],
    ['#anchor', inSection, undefined],
    ['', inSection, undefined],
    ['https://example.com/a.md', inSection, undefined],
    ['HTTP://example.com', inSection, undefined],
    ['mailto:someone@example.com', inSection, undefined],
    ['Tel:123', inSection, undefined],
  ])('%s from %s → %s', (target, page, slug) => {
    expect(resolveDocLinkSlugFromPage(target, page)).toBe(slug);
  });

  it('turns a transformed link into a slug', () => {
    expect([
      hrefToDocSlug('./a/b#c'),
      hrefToDocSlug('a'),
      hrefToDocSlug('.'),
      hrefToDocSlug('#x'),
      hrefToDocSlug(''),
      hrefToDocSlug('https://x'),
    ]).toEqual(['a/b', 'a', '', undefined, undefined, undefined]);
  });

  it('follows the path rules', () => {
    expect([
      docBasename('a/b/'),
      docBasename('a\\b'),
      docDirname('name'),
      docDirname('/name'),
      docDirname('a/b/'),
      docDirname('a\\b\\c'),
    ]).toEqual(['b', 'b', '.', '/', 'a', 'a/b']);
    expect([docJoin('a', '', '.', '../b'), docNormalize('../a/./b/../c'), docNormalize('a/..'), docNormalize('/a/../..')]).toEqual([
      'a/../b',
      'a/c',
      '.',
      '/',
    ]);
  });
});

describe('the adapted guides', () => {
  it('renames the sets and their file paths and keeps one object per page', () => {
    const user = getDocManifest('user');
    const dev = getDocManifest('developer');
    expect([user.id, dev.id, user.title, dev.title]).toEqual(['user', 'developer', 'Korvel documentation', 'Korvel plugin documentation']);
    expect(user.home.filePath).toBe('documentation/user/index.md');
    expect(dev.home.filePath).toBe('documentation/developer/index.md');
    for (const set of [user, dev]) {
      expect(set.flatPageOrder[0]).toBe(set.home);
      for (const page of set.flatPageOrder) expect(set.pagesBySlug[page.slug]).toBe(page);
      const walk = (sections: typeof set.sections): void => {
        for (const s of sections) {
          if (s.indexPage) expect(set.pagesBySlug[s.indexPage.slug]).toBe(s.indexPage);
          for (const p of s.pages) expect(set.pagesBySlug[p.slug]).toBe(p);
          walk(s.sections);
        }
      };
      walk(set.sections);
      expect(Object.keys(set.pagesBySlug).sort()).toEqual(set.flatPageOrder.map((p) => p.slug).sort());
    }
  });

  it('finds pages by slug, alias and section id', () => {
    const dev = getDocManifest('developer');
    expect(resolveDocPage('plugins', 'developer')).toBe(dev.home);
    expect(resolveDocPage('', 'developer')).toBe(dev.home);
    const section = dev.sections[0];
    expect(resolveDocPage(section.id, 'developer')).toBe(section.indexPage);
    expect(resolveDocPage('no/such', 'user')).toBeUndefined();
    expect(titleForHelpSlug('no/such')).toBe('Help');
    expect(titleForHelpSlug('', 'developer')).toBe(dev.home.title);
    expect([resolveDocSidebarIcon('a:b', 'c:d'), resolveDocSidebarIcon(undefined, 'c:d'), resolveDocSidebarIcon(undefined, '')]).toEqual([
      'a:b',
      'c:d',
      undefined,
    ]);
  });

  it('loads a page body and names an unknown page in its failure', async () => {
    await expect(getDocMarkdownBody('', 'developer')).resolves.toMatch(/\S/);
    await expect(getDocMarkdownBody('nowhere', 'developer')).rejects.toThrow('Unknown documentation page: korvel-developer:nowhere');
  });
});
