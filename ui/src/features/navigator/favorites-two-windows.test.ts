import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../../app/testing/fake-native';
import { StateManager } from '../../app/state/state-manager.svelte';
import { FavoritesManager, type FavoritesHost } from './favorites-manager.svelte';
import { mergeFavoriteChanges } from './favorites.logic';

// Two windows of one process: each keeps a favourites list in its page and writes it to the one
// session file; what one adds must survive the other's write, and a restart reads both.
let native: FakeNative;
const states: StateManager[] = [];

function windowFavorites(): { state: StateManager; favorites: FavoritesManager } {
  const state = new StateManager();
  states.push(state);
  const host: FavoritesHost = {
    storageReady: () => state.ready(),
    storedItems: () => state.favoritesItems,
    write: (items, merge) => state.setFavoritesItems(items, merge),
    systemPath: () => undefined,
    pathExists: async () => true,
    onStoredChange: (listener) => state.onReload(listener),
  };
  const favorites = new FavoritesManager(host);
  favorites.init();
  return { state, favorites };
}

beforeEach(() => {
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `/home/u/.korvel/state/${name}.json`);
  native.on('list_workspace_folder_summaries_cmd', () => []);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  for (const s of states.splice(0)) s.destroy();
  native.uninstall();
  vi.restoreAllMocks();
});

describe('favourites in two windows', () => {
  it.each([
    ['each hears of the other first', false],
    ['both write before hearing of the other', true],
  ])('both additions survive a restart: %s', async (_name, race) => {
    const a = windowFavorites();
    const b = windowFavorites();
    await Promise.all([a.favorites.ready(), b.favorites.ready()]);
    await flush(20);
    if (race) native.holdEvents = true;
    await a.favorites.addItem('/data/from-a');
    if (!race) await flush(20);
    await b.favorites.addItem('/data/from-b');
    if (race) native.releaseEvents();
    await flush(20);
    for (const w of [a, b]) expect(w.favorites.hasPath('/data/from-a') && w.favorites.hasPath('/data/from-b')).toBe(true);

    // A removal in one window and a rename in the other both hold too.
    await a.favorites.removeByPath('/data/from-b');
    await flush(20);
    const fromA = b.favorites.findByPath('/data/from-a')!;
    await b.favorites.setAlias(fromA.id, 'Renamed');
    await flush(20);

    const restarted = windowFavorites();
    await restarted.favorites.ready();
    expect(restarted.favorites.hasPath('/data/from-b')).toBe(false);
    expect(restarted.favorites.findByPath('/data/from-a')?.label).toBe('Renamed');
  });
});

describe('merging one window change into another window list', () => {
  const f = (id: string, order: number, label = id) => ({ id, kind: 'location' as const, label, path: `/${id}`, order, parentId: null });
  it.each([
    ['an addition lands after theirs', [f('x', 0)], [f('x', 0), f('mine', 1)], [f('x', 0), f('theirs', 1)], ['x', 'theirs', 'mine']],
    ['a removal removes', [f('x', 0), f('y', 1)], [f('x', 0)], [f('x', 0), f('y', 1), f('t', 2)], ['x', 't']],
    ['an item changed here keeps this change', [f('x', 0)], [f('x', 0, 'New')], [f('x', 0), f('t', 1)], ['x:New', 't']],
    ['an item changed there keeps theirs', [f('x', 0)], [f('x', 0), f('m', 1)], [f('x', 0, 'Theirs')], ['x:Theirs', 'm']],
    ['an item removed there is not brought back', [f('x', 0), f('y', 1)], [f('x', 0), f('y', 1), f('m', 2)], [f('x', 0)], ['x', 'm']],
  ])('%s', (_name, base, mine, theirs, want) => {
    const got = mergeFavoriteChanges(base, mine, theirs).map((i) => (i.label === i.id ? i.id : `${i.id}:${i.label}`));
    expect(got).toEqual(want);
  });
});
