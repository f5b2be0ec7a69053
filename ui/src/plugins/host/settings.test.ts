import { describe, expect, it, vi } from 'vitest';
import {
  PluginSettingsService,
  validatePluginSettingsSchema,
  validatePluginSettingsValue,
  type PluginSettingsSchema,
  type SettingsField,
} from './settings.svelte';

describe('plugin settings', () => {
  it.each([
    [{ key: 'n', label: 'N', type: 'number', default: 1, min: 1, step: 0.5 }, 2.5, true],
    [{ key: 'n', label: 'N', type: 'number', default: 1, min: 1, step: 0.5 }, 2.2, false],
    [{ key: 'n', label: 'N', type: 'number', default: 0, step: 0.25 }, 0.75, true],
    [{ key: 'n', label: 'N', type: 'number', default: 0, max: 3 }, 4, false],
    [{ key: 'n', label: 'N', type: 'number', default: 0 }, Infinity, false],
    [{ key: 's', label: 'S', type: 'select', default: 'a', options: [{ value: 'a', label: 'A' }] }, 'b', false],
    [{ key: 'b', label: 'B', type: 'boolean', default: false }, 'true', false],
  ])('%j accepts %s: %s', (field, value, ok) => {
    expect(validatePluginSettingsValue(field as SettingsField, value)).toBe(ok);
  });

  it.each([
    [{ title: ' ', fields: [] }, 'Invalid plugin settings schema: title is required'],
    [
      { title: 'T', fields: [{ key: '1x', label: 'x', type: 'boolean', default: true }] },
      `Invalid plugin setting "1x": key must start with a letter`,
    ],
    [
      {
        title: 'T',
        fields: [
          { key: 'a', label: 'x', type: 'boolean', default: true },
          { key: 'a', label: 'y', type: 'boolean', default: true },
        ],
      },
      'Invalid plugin setting "a": key is duplicated',
    ],
    [
      { title: 'T', fields: [{ key: 'n', label: 'x', type: 'number', default: 1, step: 0 }] },
      'Invalid plugin setting "n": step must be a positive finite number',
    ],
    [
      { title: 'T', fields: [{ key: 's', label: 'x', type: 'select', default: 'a', options: [] }] },
      'Invalid plugin setting "s": select fields require at least one option',
    ],
    [
      { title: 'T', fields: [{ key: 'n', label: 'x', type: 'number', default: 5, max: 3 }] },
      'Invalid plugin setting "n": default does not satisfy the field contract',
    ],
  ])('refuses schema %#', (schema, message) => {
    expect(() => validatePluginSettingsSchema(schema as PluginSettingsSchema)).toThrow(message);
  });

  it('keeps stored values beside the effective ones, saves before publishing, and isolates listeners', async () => {
    const saved = new Map<string, unknown>([['plugin:acme.s', { size: 'big', other: 1 }]]);
    const write = vi.fn(async (k: string, v: unknown) => void saved.set(k, v));
    const s = new PluginSettingsService({ read: async (k) => saved.get(k), write });
    const schema: PluginSettingsSchema = {
      title: 'S',
      fields: [
        { key: 'size', label: 'Size', type: 'number', default: 3 },
        { key: 'on', label: 'On', type: 'boolean', default: true },
      ],
    };
    const api = s.getAPI('acme.s');
    const seen: string[] = [];
    api.onChange(() => {
      throw new Error('bad listener');
    });
    api.onChange((c) => seen.push(`${c.key}=${c.value}`));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await s.loadSettings('acme.s', schema);
    expect(seen).toEqual(['size=3', 'on=true']);
    expect(api.getAll()).toEqual({ size: 3, on: true });
    expect(api.getStored('size')).toBe('big');
    await expect(api.set('other', 2)).rejects.toThrow('Unknown plugin setting "other" for "acme.s"');
    await expect(api.set('size', 'x')).rejects.toThrow('Invalid plugin setting "size": value does not satisfy the field contract');
    write.mockRejectedValueOnce(new Error('disk full'));
    await expect(api.set('size', 4)).rejects.toThrow('disk full');
    expect(api.get('size')).toBe(3);
    await api.set('size', 5);
    expect(saved.get('plugin:acme.s')).toEqual({ size: 5, other: 1 });
    expect(api.get('size')).toBe(5);
    s.clearCache('acme.s');
    expect(api.getAll()).toEqual({});
  });

  describe('stored records read at once for a batch of loads', () => {
    const schema: PluginSettingsSchema = { title: 'S', fields: [{ key: 'size', label: 'Size', type: 'number', default: 3 }] };
    function service(saved: Map<string, unknown>, readAll?: () => Promise<ReadonlyMap<string, unknown>>) {
      const read = vi.fn(async (k: string) => (saved.has(k) ? saved.get(k) : null));
      const write = vi.fn(async (k: string, v: unknown) => void saved.set(k, v));
      const all = vi.fn(readAll ?? (async () => new Map(saved)));
      return { s: new PluginSettingsService({ read, write, readAll: all }), read, write, all };
    }

    it('gives every load of the batch what its own read gives, with one read in all', async () => {
      const saved = new Map<string, unknown>([
        ['plugin:a', { size: 7 }],
        ['plugin:b', 'not an object'],
        ['plugin:c', null],
        ['state', { big: true }],
      ]);
      const one = service(new Map(saved));
      const batch = service(new Map(saved));
      batch.s.readAllForLoads();
      const ids = ['a', 'b', 'c', 'missing'];
      await Promise.all(ids.map((id) => batch.s.loadSettings(id, schema)));
      batch.s.endReadAll();
      for (const id of ids) await one.s.loadSettings(id, schema);
      for (const id of ids) {
        expect(batch.s.getAll(id)).toEqual(one.s.getAll(id));
        expect(batch.s.getStored(id, 'size')).toEqual(one.s.getStored(id, 'size'));
      }
      expect(batch.s.getAll('a')).toEqual({ size: 7 });
      expect(batch.all).toHaveBeenCalledTimes(1);
      expect(batch.read).not.toHaveBeenCalled();
      // After the batch each load reads its own record again.
      await batch.s.loadSettings('a', schema);
      expect(batch.read).toHaveBeenCalledWith('plugin:a');
    });

    it('reads one by one once a write comes in during the batch, or when the batch read fails', async () => {
      const saved = new Map<string, unknown>([['plugin:a', { size: 7 }]]);
      let release!: () => void;
      const gate = new Promise<void>((r) => (release = r));
      const w = service(saved, async () => {
        const snapshot = new Map(saved);
        await gate;
        return snapshot;
      });
      w.s.readAllForLoads();
      const load = w.s.loadSettings('a', schema);
      await w.s.resetToDefaults('a', schema);
      release();
      await load;
      expect(saved.get('plugin:a')).toEqual({});
      expect(w.s.getAll('a')).toEqual({ size: 3 });
      expect(w.read).toHaveBeenCalledWith('plugin:a');

      saved.set('plugin:a', { size: 9 });
      const g = service(saved, async () => {
        throw new Error('no entries');
      });
      g.s.readAllForLoads();
      await g.s.loadSettings('a', schema);
      expect(g.s.getAll('a')).toEqual({ size: 9 });
      expect(g.read).toHaveBeenCalledWith('plugin:a');
    });
  });
});
