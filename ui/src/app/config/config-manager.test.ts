import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../testing/fake-native';
import { getEventManager } from '../events/event-manager';
import { defaultAppConfig, mergeAppConfig } from './config-document';
import { ConfigManager } from './config-manager.svelte';

let native: FakeNative;
let saved: unknown[];

beforeEach(() => {
  native = new FakeNative().install();
  saved = [];
  native.on('set_config_cmd', ({ cfg }) => {
    saved.push(cfg);
    return null;
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  native.uninstall();
  vi.restoreAllMocks();
});

function withConfig(doc: unknown) {
  native.on('get_config_cmd', () => structuredClone(doc));
}

describe('merge of a loaded document', () => {
  const d = defaultAppConfig();
  const explorerCases: Array<[string, unknown, Partial<Record<string, unknown>>]> = [
    ['no explorer section gives every default', undefined, d.explorer],
    ['view item size 9000 reads as 512', { default_view_item_size: 9000 }, { default_view_item_size: 512 }],
    ['view item size 10 reads as 64', { default_view_item_size: 10 }, { default_view_item_size: 64 }],
    ['view item size "300" reads as 300', { default_view_item_size: '300' }, { default_view_item_size: 300 }],
    ['view item size 300.6 is rounded', { default_view_item_size: 300.6 }, { default_view_item_size: 301 }],
    ['filter scope workspaceFlat reads as current', { default_filter_scope: 'workspaceFlat' }, { default_filter_scope: 'current' }],
    ['filter scope flatten stays', { default_filter_scope: 'flatten' }, { default_filter_scope: 'flatten' }],
    ['globs that are not an array give the default', { hidden_file_globs: '*.tmp' }, { hidden_file_globs: ['.DS_Store'] }],
    ['an empty glob list stays empty', { hidden_file_globs: [] }, { hidden_file_globs: [] }],
    [
      'sort criteria are normalised',
      { default_sort_criteria: [{ property: 'size', order: 'desc' }, { order: 'up' }] },
      {
        default_sort_criteria: [
          { property: 'size', order: 'desc' },
          { property: 'name', order: 'asc' },
        ],
      },
    ],
    ['an empty criteria list keeps the default', { default_sort_criteria: [] }, { default_sort_criteria: [] }],
    ['a loaded null group-by stays null', { default_group_by: null }, { default_group_by: null }],
    ['a group-by is taken', { default_group_by: 'kind' }, { default_group_by: 'kind' }],
    ['show files false stays false', { default_show_files: false }, { default_show_files: false }],
    [
      'a filter group that is no object gives the default',
      { default_filter_group: 3 },
      { default_filter_group: { logic: 'and', children: [] } },
    ],
    ['unknown explorer keys are carried', { future_key: 1 }, { future_key: 1 }],
  ];
  it.each(explorerCases)('%s', (_name, explorer, expected) => {
    const merged = mergeAppConfig(d, explorer === undefined ? { appearance: {} } : { explorer });
    expect(merged.explorer).toMatchObject(expected);
  });

  it('merges plain sections field by field and keeps unknown top-level members', () => {
    const merged = mergeAppConfig(d, {
      schema_version: 3,
      appearance: { color_scheme: 'dark' },
      thumbnails: 'oops',
      double_click_overrides: { png: 'system' },
      extra: { a: 1 },
    });
    expect(merged.appearance).toEqual({ ...d.appearance, color_scheme: 'dark' });
    expect(merged.thumbnails).toEqual(d.thumbnails);
    expect(merged.double_click_overrides).toEqual({ png: 'system' });
    expect(merged.extra).toEqual({ a: 1 });
    expect(merged.schema_version).toBe(3);
    expect('pathbar' in merged).toBe(false);
  });
});

describe('setters', () => {
  async function loaded() {
    withConfig({ schema_version: 4 });
    const c = new ConfigManager();
    await c.ready();
    return c;
  }

  const clampCases: Array<[string, (c: ConfigManager) => Promise<void>, (doc: any) => unknown, unknown]> = [
    ['zoom 5 is stored as 3.0', (c) => c.setUiZoomLevel(5), (doc) => doc.appearance.ui_zoom, 3],
    ['zoom 0.1 is stored as 0.5', (c) => c.setUiZoomLevel(0.1), (doc) => doc.appearance.ui_zoom, 0.5],
    ['thumbnail quality 0 is stored as 1', (c) => c.setThumbnailQuality(0), (doc) => doc.thumbnails.quality, 1],
    ['thumbnail quality 100.4 is stored as 100', (c) => c.setThumbnailQuality(100.4), (doc) => doc.thumbnails.quality, 100],
    ['thumbnail size 1000 is stored as 512', (c) => c.setThumbnailSize(1000), (doc) => doc.thumbnails.size, 512],
    ['item size 3 is stored as 64', (c) => c.setExplorerDefaultViewItemSize(3), (doc) => doc.explorer.default_view_item_size, 64],
    ['a width is rounded', (c) => c.setFileListWidth(300.7), (doc) => doc.layout.file_list_width, 301],
    [
      'clearing the Open With choice of .PNG removes "png"',
      async (c) => {
        await c.setOpenWithOverride('png', 'system');
        await c.setOpenWithOverride('.PNG', null);
      },
      (doc) => doc.double_click_overrides,
      {},
    ],
    [
      'sort criteria also set sort mode and order',
      (c) => c.setExplorerDefaultSortCriteria([{ property: 'size', order: 'desc' }]),
      (doc) => [doc.explorer.sort_mode, doc.explorer.sort_order],
      ['size', 'desc'],
    ],
  ];
  it.each(clampCases)('%s', async (_name, act, pick, want) => {
    const c = await loaded();
    await act(c);
    expect(pick(saved.at(-1))).toEqual(want);
  });

  it('cleans hidden-file patterns and emits the globs event once, after the save', async () => {
    const bus = getEventManager();
    bus.init();
    const heard = vi.fn();
    const sub = bus.on('core.config.hidden-globs.changed', heard);
    const c = await loaded();
    await c.setHiddenFileGlobs(['  *.tmp ', '*.tmp', '']);
    expect((saved[0] as any).explorer.hidden_file_globs).toEqual(['*.tmp']);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(heard).toHaveBeenCalledWith({ globs: ['*.tmp'] });
    sub.unsubscribe();
  });

  it('saves one after another in call order, each over the file as it then is', async () => {
    const c = await loaded();
    let file: unknown = { schema_version: 4 };
    native.on('get_config_cmd', () => structuredClone(file));
    const gates: Array<() => void> = [];
    native.on('set_config_cmd', ({ cfg }) => {
      saved.push(cfg);
      file = structuredClone(cfg);
      return new Promise<null>((r) => gates.push(() => r(null)));
    });
    const a = c.setColorScheme('dark');
    const b = c.setLightTheme('kor.one-light');
    await flush();
    expect(saved).toHaveLength(1);
    gates.shift()!();
    await a;
    await flush();
    expect(saved).toHaveLength(2);
    expect((saved[1] as any).appearance).toMatchObject({ color_scheme: 'dark', light_theme: 'kor.one-light' });
    gates.shift()!();
    await b;
  });

  it('rejects with the command text, keeps the value, and later saves still run', async () => {
    const c = await loaded();
    native.on('set_config_cmd', () => {
      throw 'Failed to write config: disk full';
    });
    await expect(c.setColorScheme('dark')).rejects.toBe('Failed to write config: disk full');
    expect(c.colorScheme).toBe('dark');
    native.on('set_config_cmd', ({ cfg }) => void saved.push(cfg));
    await c.setDarkTheme('kor.dracula');
    expect(saved).toHaveLength(1);
  });
});

// Another window saves the same file: what it wrote must survive this window's saves and reach this
// window's copy, whatever order the two windows' commands take.
describe('a change saved by another window', () => {
  let file: Record<string, any>;
  const gates: Record<'get' | 'set', Array<() => void>> = { get: [], set: [] };
  const held = { get: false, set: false };
  const hold = <T>(kind: 'get' | 'set', value: () => T): T | Promise<T> =>
    held[kind] ? new Promise<T>((r) => gates[kind].push(() => r(value()))) : value();
  const release = async (kind: 'get' | 'set') => {
    gates[kind].shift()!();
    await flush();
  };
  /** What another window does: reads the file, changes the colour scheme and the dark theme, writes it. */
  const otherWindowSaves = () => {
    file = { ...file, appearance: { ...file.appearance, color_scheme: 'dark', dark_theme: 'kor.nord-dark' } };
  };

  beforeEach(() => {
    file = { schema_version: 4, appearance: { color_scheme: 'system' } };
    gates.get = [];
    gates.set = [];
    held.get = held.set = false;
    native.on('get_config_cmd', () => {
      const snapshot = structuredClone(file);
      return hold('get', () => snapshot);
    });
    native.on('set_config_cmd', ({ cfg, base }) => {
      // As the native save: with the reading the change was composed on, only while the file still
      // reads so.
      if (base !== undefined && JSON.stringify(base) !== JSON.stringify(file)) throw 'The preferences changed while they were being saved';
      saved.push(cfg);
      file = structuredClone(cfg) as Record<string, any>;
      return hold('set', () => null);
    });
  });

  async function started() {
    const c = new ConfigManager();
    await c.ready();
    return c;
  }
  const expectBoth = (c: ConfigManager) => {
    expect([c.colorScheme, c.darkTheme, c.lastDismissedReleaseNotesVersion]).toEqual(['dark', 'kor.nord-dark', '2.0.0']);
    expect([file.appearance.color_scheme, file.appearance.dark_theme, file.updates.last_dismissed_release_notes_version]).toEqual([
      'dark',
      'kor.nord-dark',
      '2.0.0',
    ]);
  };

  it('lands before this window saves an unrelated setting while its reload is still unanswered', async () => {
    const c = await started();
    otherWindowSaves();
    held.get = true;
    const reload = c.reload();
    await flush();
    const own = c.setLastDismissedReleaseNotesVersion('2.0.0');
    held.get = false;
    await release('get');
    await Promise.all([reload, own]);
    expectBoth(c);
  });

  it('lands while this window writes, and the reload it announces is answered after the write ended', async () => {
    const c = await started();
    held.set = true;
    const own = c.setLastDismissedReleaseNotesVersion('2.0.0');
    await flush();
    expect(saved).toHaveLength(1);
    otherWindowSaves();
    held.get = true;
    const reload = c.reload();
    await flush();
    await release('set');
    held.get = false;
    if (gates.get.length > 0) await release('get');
    await Promise.all([own, reload]);
    expectBoth(c);
  });

  it('is in the answer of a reload during which this window changed a setting', async () => {
    const c = await started();
    otherWindowSaves();
    held.get = true;
    const reload = c.reload();
    await flush();
    const own = c.setLastDismissedReleaseNotesVersion('2.0.0');
    // Until its save has run, this window's change stays in its copy over the reloaded file.
    await release('get');
    expect(c.lastDismissedReleaseNotesVersion).toBe('2.0.0');
    expect(c.colorScheme).toBe('dark');
    held.get = false;
    await release('get');
    await Promise.all([reload, own]);
    expectBoth(c);
  });

  it('lands between the reading this window composes its save on and its write: the write is refused and composed again', async () => {
    const c = await started();
    let reads = 0;
    native.on('get_config_cmd', () => {
      const snapshot = structuredClone(file);
      // Right after this window's save has read the file, the other window writes it.
      if (++reads === 1) otherWindowSaves();
      return snapshot;
    });
    await c.setLastDismissedReleaseNotesVersion('2.0.0');
    expect(reads).toBe(2);
    expect(saved).toHaveLength(1);
    expectBoth(c);
  });

  it('stays when a save of this window fails and the next one carries the failed change', async () => {
    const c = await started();
    native.on('set_config_cmd', () => {
      throw 'Failed to write config: disk full';
    });
    await expect(c.setLastDismissedReleaseNotesVersion('2.0.0')).rejects.toBe('Failed to write config: disk full');
    otherWindowSaves();
    native.on('set_config_cmd', ({ cfg }) => {
      file = structuredClone(cfg) as Record<string, any>;
      return null;
    });
    await c.setThumbnailSize(128);
    expectBoth(c);
    expect(file.thumbnails.size).toBe(128);
  });

  it('is not written over when the file turns unreadable before a save: the save is refused', async () => {
    const c = await started();
    native.on('get_config_cmd', () => {
      throw 'Failed to parse config.toml: edited by hand';
    });
    await expect(c.setLastDismissedReleaseNotesVersion('2.0.0')).rejects.toBe('Failed to parse config.toml: edited by hand');
    await c.setThumbnailSize(128);
    expect(saved).toHaveLength(0);
    expect(c.loadError).toBe('Failed to parse config.toml: edited by hand');
  });
});

describe('a preferences file that cannot be read', () => {
  const failures: Array<[string, () => unknown, string]> = [
    [
      'a parse error',
      () => {
        throw 'Failed to parse config.toml: expected a value at line 3 column 8';
      },
      'Failed to parse config.toml: expected a value at line 3 column 8',
    ],
    [
      'a newer schema reported by the native side',
      () => {
        throw 'Config schema version 5 is newer than this build supports (4)';
      },
      'Config schema version 5 is newer than this build supports (4)',
    ],
    [
      'a newer schema in the document',
      () => ({ schema_version: 7, appearance: { color_scheme: 'dark' } }),
      'Config schema version 7 is newer than this build supports (4)',
    ],
  ];

  it.each(failures)('after %s the window runs on defaults and saves nothing', async (_name, answer, message) => {
    native.on('get_config_cmd', answer);
    const c = new ConfigManager();
    await c.ready();
    expect(c.loadError).toBe(message);
    expect(c.colorScheme).toBe('system');
    await c.setColorScheme('dark');
    await c.setThumbnailSize(128);
    expect(c.colorScheme).toBe('dark');
    expect(native.callsOf('set_config_cmd')).toHaveLength(0);
  });

  it('a successful retry brings the file back and saves resume', async () => {
    native.on('get_config_cmd', () => {
      throw 'Failed to parse config.toml: bad';
    });
    const c = new ConfigManager();
    await c.ready();
    await c.setColorScheme('light');
    withConfig({ appearance: { color_scheme: 'dark', dark_theme: 'kor.nord-dark' } });
    await c.retryLoad();
    expect(c.loadError).toBeNull();
    expect(c.darkTheme).toBe('kor.nord-dark');
    expect(c.colorScheme).toBe('dark');
    await c.setLightTheme('kor.one-light');
    expect(saved).toHaveLength(1);
    expect((saved[0] as any).appearance).toMatchObject({ dark_theme: 'kor.nord-dark', light_theme: 'kor.one-light' });
  });

  it('continuing with defaults lets the next change save', async () => {
    native.on('get_config_cmd', () => {
      throw 'Failed to parse config.toml: bad';
    });
    const c = new ConfigManager();
    await c.ready();
    c.continueWithDefaults();
    expect(c.loadError).toBeNull();
    expect(saved).toHaveLength(0);
    await c.setColorScheme('dark');
    expect(saved).toHaveLength(1);
  });

  it('a reload that fails after a good load also holds saves back', async () => {
    withConfig({ appearance: { color_scheme: 'dark' } });
    const c = new ConfigManager();
    await c.ready();
    native.on('get_config_cmd', () => {
      throw 'Failed to parse config.toml: edited by hand';
    });
    await c.reload();
    await c.setThumbnailQuality(50);
    expect(saved).toHaveLength(0);
    expect(c.loadError).toBe('Failed to parse config.toml: edited by hand');
  });
});
