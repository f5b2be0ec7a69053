// The help tab over a small guide built from fixture pages: first show (restore, alias rewrite),
// sidebar and breadcrumb navigation, links inside an article, the guide switch and load failures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { FakeNative } from '$app_core/testing/fake-native';

vi.mock('@korvel/documentation', async () => {
  const { mkdtempSync, mkdirSync, writeFileSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { dirname, join } = await import('node:path');
  const { buildDocumentationOrThrow } = await import('../../../../../documentation/build/build-docs.mjs');
  const root = mkdtempSync(join(tmpdir(), 'korvel-help-module-'));
  const page = (fm: string, body: string) => `---\n${fm}\nai_disclosure: true\n---\n${body}\n`;
  const files: Record<string, string> = {
    'korvel/index.md': page('title: User home', 'Welcome to the [guide](guide/index.md).'),
    'korvel/guide/_section.json': JSON.stringify({ title: 'Guide', order: 1, icon: 'ostrelan-mono:learn' }),
    'korvel/guide/index.md': page('title: Guide overview', 'Overview text.'),
    'korvel/guide/a.md': page(
      'title: Page A\norder: 1\naliases: [old-a]',
      'See [C](../ref/c.md), [web](https://example.com/x), [top](#top) and [broken](broken.md).',
    ),
    'korvel/guide/b.md': page('title: Page B\norder: 2', 'B text.'),
    'korvel/ref/_section.json': JSON.stringify({ title: 'Reference', order: 2, icon: 'ostrelan-mono:tag' }),
    'korvel/ref/c.md': page('title: Page C\norder: 1', 'C text.'),
    'korvel-developer/index.md': page('title: Developer home\naliases: [plugins]', 'Dev text.'),
    'korvel-developer/api/_section.json': JSON.stringify({ title: 'API', order: 1, icon: 'ostrelan-mono:code' }),
    'korvel-developer/api/d.md': page('title: Page D\norder: 1', 'D text.'),
  };
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), text);
  }
  // The link to broken.md is what the test checks at run time, so it is dropped from the build's view.
  const built = buildDocumentationOrThrow({ contentDir: root, iconExists: () => true, linkFilter: (t: string) => t !== 'broken.md' });
  return {
    manifest: built.manifest,
    assetUrls: Object.freeze({}),
    loadPage: async (set: string, slug: string) => {
      if (slug === 'guide/b') throw new Error('');
      const body = built.bodies.get(`${set}:${slug}`);
      if (body === undefined) throw new Error(`Unknown documentation page: ${set}:${slug}`);
      return { markdown: body };
    },
  };
});

const { default: HelpModule } = await import('./HelpModule.svelte');
const { shownHelpTabs } = await import('./help-module.logic');

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative().install();
  native.on('plugin:opener|open_url', () => null);
});
afterEach(() => {
  native.uninstall();
  shownHelpTabs.clear();
});

function mount(state: unknown, id = 'help-1') {
  const states: unknown[] = [];
  // The centre hands the new state back as the tab's state, as the real tab does.
  const view: ReturnType<typeof render> = render(HelpModule, {
    moduleInstance: { id, state },
    updateState: (s: unknown) => {
      states.push(s);
      queueMicrotask(() => void view.rerender({ moduleInstance: { id, state: s } }));
    },
  });
  const root = () => view.container.querySelector('[data-testid="help-module"]') as HTMLElement;
  return { view, states, slug: () => root().dataset.helpSlug, set: () => root().dataset.helpSet };
}

const article = () => screen.getByTestId('help-article');
const crumbs = () => [...document.querySelectorAll('.kor-help__crumbs .kor-help__crumb')].map((c) => c.textContent);

describe('help tab', () => {
  it('comes back on the user guide and rewrites an alias to the page slug', async () => {
    const h = mount({ docSet: 'developer', slug: 'api/d', slugsBySet: { user: 'old-a', developer: 'api/d' } });
    await waitFor(() => expect([h.set(), h.slug()]).toEqual(['user', 'guide/a']));
    expect(h.states.at(-1)).toEqual({ docSet: 'user', slug: 'guide/a', slugsBySet: { user: 'guide/a', developer: 'api/d' } });
    expect(crumbs()).toEqual(['Korvel Help', 'User Documentation', 'Guide', 'Page A']);
    await waitFor(() => expect(article().textContent).toContain('See C'));
    expect(screen.getByTestId('help-ai-notice').textContent).toContain('AI Disclosure:');
  });

  it('navigates by sidebar, breadcrumbs and links; web links go to the system opener', async () => {
    const h = mount({ slug: '' });
    await waitFor(() => expect(article().textContent).toContain('Welcome'));
    // The Reference group is collapsed: expanding it shows its page.
    await fireEvent.click(screen.getByRole('button', { name: 'Expand Reference' }));
    await fireEvent.click(document.querySelector('[data-doc-slug="ref/c"]')!);
    await waitFor(() => expect(h.slug()).toBe('ref/c'));
    await waitFor(() => expect(article().textContent).toContain('C text.'));
    await fireEvent.click(document.querySelector('[data-doc-slug="guide"]')!);
    await waitFor(() => expect(h.slug()).toBe('guide'));
    // On its own overview page a group stays as the user left it (collapsed here).
    expect(document.querySelector('[data-doc-slug="guide/a"]')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Expand Guide' }));
    await fireEvent.click(document.querySelector('[data-doc-slug="guide/a"]')!);
    await waitFor(() => expect(article().querySelector('a[href="../ref/c.md"]')).not.toBeNull());
    const link = (href: string) => article().querySelector(`a[href="${href}"]`)!;
    await fireEvent.click(link('https://example.com/x'), { button: 0 });
    expect(native.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual(['https://example.com/x']);
    await fireEvent.click(link('broken.md'), { button: 0 });
    await waitFor(() => expect(h.slug()).toBe('guide/a'));
    await fireEvent.click(link('../ref/c.md'), { button: 0 });
    await waitFor(() => expect(h.slug()).toBe('ref/c'));
    await fireEvent.click(screen.getByRole('button', { name: 'Guide' }));
    await waitFor(() => expect(h.slug()).toBe('guide'));
  });

  it('switches guides and back to the page it left', async () => {
    const h = mount({ slug: 'guide/a' });
    await fireEvent.click(screen.getByRole('button', { name: 'Developer' }));
    await waitFor(() => expect([h.set(), h.slug()]).toEqual(['developer', '']));
    await waitFor(() => expect(article().textContent).toContain('Dev text.'));
    await fireEvent.click(screen.getByRole('button', { name: 'User' }));
    await waitFor(() => expect([h.set(), h.slug()]).toEqual(['user', 'guide/a']));
  });

  it('shows the load failure of a page', async () => {
    mount({ slug: 'guide/b' });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Documentation could not be loaded.'));
  });
});
