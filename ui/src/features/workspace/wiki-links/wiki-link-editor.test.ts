// The index's hooks in a real block editor: a first keystroke gets nothing, the answer then reaches
// the focused surface through one synthetic keyup, and the menu shows the cached candidates.
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { VendrixEditor } from 'vendrix';
import { placePlainSelection } from '../../../../vendrix/src/dom/inline-dom';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { buildWikiLinkHooks, WikiLinkIndex } from './wiki-link-index';

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative().install();
  native.on('search_wiki_links_cmd', () => ({
    state: 'ok',
    unavailableWorkspaceIds: [],
    candidates: [
      {
        id: '/w/project/plan.md',
        target: 'project/plan',
        label: 'Plan',
        subtitle: 'W',
        icon: null,
        availability: 'available',
        tooltip: 'W / plan',
      },
    ],
  }));
  native.on('resolve_wiki_link_cmd', () => ({ state: 'notFound', absolutePath: null }));
});
afterEach(() => native.uninstall());

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

it('a pending search fills the open wiki-link menu once its answer arrives, with one command', async () => {
  const index = new WikiLinkIndex({ storageReady: () => Promise.resolve(), hiddenFileGlobs: () => [] });
  const changes: string[] = [];
  const r = render(VendrixEditor, {
    props: {
      value: 'see \n',
      fileName: 'a.md',
      onchange: (s: string) => changes.push(s),
      options: { wikiLink: buildWikiLinkHooks(index, '/w/a.md') },
    },
  });
  const surface = r.container.querySelector<HTMLElement>('.kor-vx-surface')!;
  expect(surface.hasAttribute('data-md-inline-surface')).toBe(true);
  surface.focus();
  placePlainSelection(surface, 4, 4);
  await fireEvent.focus(surface);
  placePlainSelection(surface, 4, 4);
  for (const ch of '[[pl') {
    await fireEvent.keyDown(surface, { key: ch });
    surface.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: ch, bubbles: true, cancelable: true }));
    await tick();
  }
  await flush();
  await frame();
  await tick();
  const menu = r.getByRole('listbox', { name: 'Wiki link autocomplete' });
  expect(Array.from(menu.querySelectorAll('[role="option"]')).map((o) => o.textContent?.includes('Plan'))).toEqual([true]);
  // One request per distinct query typed ("", "p", "pl"), none for the repeat after the keyup.
  const queries = native.callsOf('search_wiki_links_cmd').map((c) => (c.args.request as { query: string }).query);
  expect(new Set(queries).size).toBe(queries.length);
  await fireEvent.click(menu.querySelector('[role="option"]')!);
  await frame();
  expect(changes.at(-1)).toBe('see [[project/plan]] \n');
});
