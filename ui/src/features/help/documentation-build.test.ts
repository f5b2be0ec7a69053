// The documentation build over small fixture trees (ordering, aliases, reading order, front-matter and
// link errors) and over the real guides (every link resolves, the package entry serves both sets).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { fileURLToPath } from 'node:url';
import { buildDocumentation, buildDocumentationOrThrow } from '../../../documentation/build/build-docs.mjs';
import { korvelDocumentation } from '../../../documentation/build/vite-plugin.mjs';
import { manifest, loadPage, assetUrls } from '@korvel/documentation';

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '../../..');
const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

type Tree = Record<string, string>;
function page(fm: Record<string, unknown>, body = 'Text.'): string {
  const lines = Object.entries(fm).map(([k, v]) => `${k}: ${Array.isArray(v) ? `[${v.join(', ')}]` : String(v)}`);
  return `---\n${lines.join('\n')}\n---\n${body}\n`;
}
const section = (title: string, order: number, icon = 'ostrelan-mono:folder') => JSON.stringify({ title, order, icon });
function makeTree(files: Tree): string {
  const root = mkdtempSync(join(tmpdir(), 'korvel-docs-'));
  dirs.push(root);
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), text);
  }
  return root;
}
const minimalDeveloper: Tree = { 'korvel-developer/index.md': page({ title: 'Dev', ai_disclosure: true }) };

describe('documentation build', () => {
  it('orders sections and pages, keeps aliases and reads depth first', () => {
    const root = makeTree({
      ...minimalDeveloper,
      'korvel/index.md': page({ title: 'Home', ai_disclosure: true, icon: 'ostrelan-mono:book' }),
      'korvel/zeta/_section.json': section('Zeta first', 1),
      'korvel/zeta/index.md': page({ title: 'Zeta overview', ai_disclosure: true }),
      'korvel/zeta/b.md': page({ title: 'B', order: 2, ai_disclosure: true, aliases: ['old-b', 'zeta/bee'] }),
      'korvel/zeta/a.md': page({ title: 'A', order: 1, ai_disclosure: false }),
      'korvel/zeta/inner/_section.json': section('Inner', 1),
      'korvel/zeta/inner/c.md': page({ title: 'C', order: 1, ai_disclosure: true }),
      'korvel/alpha/_section.json': section('Alpha second', 2, 'ostrelan-mono:learn'),
      'korvel/alpha/d.md': page(
        { title: 'D', order: 1, ai_disclosure: true },
        '[C](../zeta/inner/c.md) [B](../old-b) [top](./) [web](https://example.com) [x](#here)',
      ),
    });
    const { manifest: built, problems } = buildDocumentation({ contentDir: root });
    expect(problems).toEqual([]);
    const set = built.korvel;
    expect(set).toMatchObject({
      id: 'korvel',
      title: 'Korvel documentation',
      productSite: 'korvel',
      schemaVersion: 2,
      rootDir: '/content/korvel',
      looseTopPages: [],
    });
    expect(set.sections.map((s: { id: string }) => s.id)).toEqual(['zeta', 'alpha']);
    expect(set.sections[0].pages.map((p: { slug: string }) => p.slug)).toEqual(['zeta/a', 'zeta/b']);
    expect(set.sections[0].sections[0].id).toBe('zeta/inner');
    expect(set.sections[0].indexPage).toMatchObject({ slug: 'zeta', filePath: 'content/korvel/zeta/index.md', href: '/korvel/zeta' });
    expect(set.sections[1].indexPage).toBeUndefined();
    expect(set.flatPageOrder.map((p: { slug: string }) => p.slug)).toEqual(['', 'zeta', 'zeta/a', 'zeta/b', 'zeta/inner/c', 'alpha/d']);
    expect(set.aliasesBySlug).toEqual({ 'old-b': 'zeta/b', 'zeta/bee': 'zeta/b' });
    expect(set.home).toMatchObject({ slug: '', href: '/korvel', filePath: 'content/korvel/index.md', icon: 'ostrelan-mono:book' });
    expect(set.home.order).toBeUndefined();
    expect(set.pagesBySlug['zeta/a']).toMatchObject({
      order: 1,
      aiDisclosure: false,
      hidden: false,
      filePath: 'content/korvel/zeta/a.md',
      aliases: [],
    });
  });

  it.each([
    [
      'a missing ai_disclosure',
      { 'korvel/s/p.md': page({ title: 'P', order: 1 }) },
      /content\/korvel\/s\/p\.md: "ai_disclosure" is required/,
    ],
    ['a missing title', { 'korvel/s/p.md': page({ order: 1, ai_disclosure: true }) }, /"title" is required/],
    ['a leaf page without order', { 'korvel/s/p.md': page({ title: 'P', ai_disclosure: true }) }, /"order" is required/],
    [
      'an unknown key',
      { 'korvel/s/p.md': page({ title: 'P', order: 1, ai_disclosure: true, tilte: 'x' }) },
      /unknown front matter key "tilte"/,
    ],
    ['no front matter', { 'korvel/s/p.md': '# P\n' }, /has no front matter/],
    ['an unclosed front matter', { 'korvel/s/p.md': '---\ntitle: P\n' }, /not closed/],
    [
      'an icon that does not exist',
      { 'korvel/s/p.md': page({ title: 'P', order: 1, ai_disclosure: true, icon: 'ostrelan-mono:nope' }) },
      /the icon "ostrelan-mono:nope" does not exist/,
    ],
    [
      'two pages with one order',
      {
        'korvel/s/p.md': page({ title: 'P', order: 1, ai_disclosure: true }),
        'korvel/s/q.md': page({ title: 'Q', order: 1, ai_disclosure: true }),
      },
      /share the order 1/,
    ],
    [
      'an alias used twice',
      {
        'korvel/s/p.md': page({ title: 'P', order: 1, ai_disclosure: true, aliases: ['old'] }),
        'korvel/s/q.md': page({ title: 'Q', order: 2, ai_disclosure: true, aliases: ['old'] }),
      },
      /alias "old" is also an alias/,
    ],
    [
      'an alias that is a page slug',
      {
        'korvel/s/p.md': page({ title: 'P', order: 1, ai_disclosure: true, aliases: ['s/q'] }),
        'korvel/s/q.md': page({ title: 'Q', order: 2, ai_disclosure: true }),
      },
      /alias "s\/q" of "s\/p" is the slug of a page/,
    ],
    [
      'a broken link',
      { 'korvel/s/p.md': page({ title: 'P', order: 1, ai_disclosure: true }, 'See [gone](../s/gone.md).') },
      /the link "\.\.\/s\/gone\.md" leads to no page/,
    ],
    [
      'a link out of the documentation',
      { 'korvel/s/p.md': page({ title: 'P', order: 1, ai_disclosure: true }, '[x](../../../../etc/passwd.md)') },
      /leaves the documentation/,
    ],
    [
      'a link into the other set',
      {
        'korvel/s/p.md': page(
          { title: 'P', order: 1, ai_disclosure: true },
          '[x](../../korvel-developer/index.md) [y](../../developer/index.md)',
        ),
      },
      /the link "..\/..\/developer\/index.md" leads into the other documentation set/,
    ],
    [
      'a section without _section.json',
      { 'korvel/t/p.md': page({ title: 'P', order: 1, ai_disclosure: true }) },
      /content\/korvel\/t: the section has no _section\.json/,
    ],
  ])('fails on %s', (_what, files, message) => {
    const root = makeTree({
      ...minimalDeveloper,
      'korvel/index.md': page({ title: 'Home', ai_disclosure: true }),
      'korvel/s/_section.json': section('S', 1),
      ...files,
    });
    const iconExists = (id: string) => id !== 'ostrelan-mono:nope';
    expect(() => buildDocumentationOrThrow({ contentDir: root, iconExists })).toThrow(message);
  });

  it('checks the guide links of help spots', () => {
    const root = makeTree({ ...minimalDeveloper, 'korvel/index.md': page({ title: 'Home', ai_disclosure: true }) });
    const spots = join(root, 'spots.json');
    writeFileSync(
      spots,
      JSON.stringify({
        spots: [{ id: 'a', hostFile: 'x', content: { label: 'A', shortDescription: 's', extendedDescription: 'e', docSlug: 'nowhere' } }],
      }),
    );
    expect(() => buildDocumentationOrThrow({ contentDir: root, helpSpotsFile: spots })).toThrow(
      /help spot "a": its guide link "nowhere" leads to no page/,
    );
  });
});

describe('the documentation build step', () => {
  const broken = () =>
    makeTree({ ...minimalDeveloper, 'korvel/index.md': page({ title: 'Home', ai_disclosure: true }, '[gone](gone.md)') });
  const context = { addWatchFile: () => {} };

  it('stops the interface build on a broken link', () => {
    const plugin = korvelDocumentation({ contentDir: broken() });
    plugin.configResolved({ command: 'build' });
    expect(() => plugin.buildStart.call(context)).toThrow(/content\/korvel\/index\.md: the link "gone\.md" leads to no page/);
  });

  it('elsewhere fails the import of the package, not the start of the server', () => {
    const plugin = korvelDocumentation({ contentDir: broken() });
    plugin.configResolved({ command: 'serve' });
    expect(() => plugin.buildStart.call(context)).not.toThrow();
    const entry = plugin.resolveId('@korvel/documentation');
    expect(() => plugin.load(entry as string)).toThrow(/leads to no page/);
  });
});

describe('the documentation package', () => {
  it('builds the real guides with every link resolving', () => {
    const { problems } = buildDocumentation({
      contentDir: join(uiRoot, 'documentation/content'),
      helpSpotsFile: join(uiRoot, 'src/authoring/help-spots.json'),
    });
    expect(problems).toEqual([]);
  });

  it('serves both sets, their pages lazily, and no assets', async () => {
    expect(Object.keys(manifest).sort()).toEqual(['korvel', 'korvel-developer']);
    expect(manifest['korvel-developer'].aliasesBySlug.plugins).toBe('');
    expect(Object.isFrozen(assetUrls) && Object.keys(assetUrls)).toEqual([]);
    const home = await loadPage('korvel', '');
    expect(home.markdown).not.toMatch(/^---/);
    expect(home.markdown.length).toBeGreaterThan(0);
    await expect(loadPage('korvel', 'no/such/page')).rejects.toThrow('Unknown documentation page: korvel:no/such/page');
  });
});
