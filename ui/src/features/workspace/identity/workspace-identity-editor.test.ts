import { describe, expect, it, vi } from 'vitest';
import { IDENTITY_SAVE_FAILED, WorkspaceIdentityEditorState, type KnownIdentity } from './workspace-identity-editor.svelte';
import { buildWorkspaceContextMenu, knownWorkspaceAtPath } from '$features/navigator/workspace-context-menu';
import type { MenuItem } from 'ostrelan-ui';

const idOf = (i: MenuItem) => ('id' in i ? i.id : undefined);

function editor(known: KnownIdentity, update: (path: string, patch: unknown) => Promise<boolean> = async () => true) {
  const state = { known };
  const spy = vi.fn(update);
  const e = new WorkspaceIdentityEditorState('/home/u/Projects/', { known: () => state.known, update: spy });
  return { e, spy, state };
}

describe('WorkspaceIdentityEditorState', () => {
  it('treats a stored name equal to the leaf name as empty, so the field shows the placeholder', () => {
    expect(editor({ name: 'Projects' }).e.name).toBe('');
    expect(editor({ name: 'Notes' }).e.name).toBe('Notes');
    expect(editor({ name: 'Notes' }).e.leafName).toBe('Projects');
  });

  it.each([
    ['a changed name is saved trimmed', 'Notes', '  Plans ', [[{ name: 'Plans' }]]],
    ['the same name sends nothing', 'Notes', ' Notes ', []],
    ['an empty name clears it', 'Notes', '   ', [[{ name: null }]]],
    ['the leaf name typed over a leaf-named entry is saved as typed', 'Projects', 'Projects ', [[{ name: 'Projects' }]]],
  ])('%s', async (_what, stored, typed, patches) => {
    const { e, spy } = editor({ name: stored });
    e.typeName(typed);
    e.commitName();
    await e.settled();
    expect(spy.mock.calls.map((c) => [c[1]])).toEqual(patches);
    expect(e.name).toBe(editor({ name: stored }).e.name);
  });

  it('Escape drops the draft and sends nothing', async () => {
    const { e, spy } = editor({ name: 'Notes' });
    e.typeName('Other');
    e.discardName();
    e.commitName();
    await e.settled();
    expect([spy.mock.calls.length, e.name]).toEqual([0, 'Notes']);
  });

  it('saves a chosen icon or colour at once, one save after another, and clears the icon with null', async () => {
    const order: string[] = [];
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const { e } = editor({ icon: 'mdi:star' }, async (_p, patch) => {
      order.push(JSON.stringify(patch));
      if (order.length === 1) await first;
      return true;
    });
    e.chooseIcon(null);
    e.chooseColor({ kind: 'theme', token: 'red' });
    expect(e.icon).toBeNull();
    await Promise.resolve();
    expect(order).toEqual(['{"icon":null}']);
    release();
    await e.settled();
    expect(order).toEqual(['{"icon":null}', '{"iconColor":{"kind":"theme","token":"red"}}']);
  });

  it('choosing the known icon sends nothing', async () => {
    const { e, spy } = editor({ icon: 'mdi:star' });
    e.chooseIcon('mdi:star');
    await e.settled();
    expect(spy).not.toHaveBeenCalled();
  });

  it('keeps a newer draft when an older save settles, and shows the error line on a failure', async () => {
    let release!: (ok: boolean) => void;
    const { e } = editor({ name: 'Notes' }, () => new Promise<boolean>((r) => (release = r)));
    e.typeName('First');
    e.commitName();
    await Promise.resolve();
    e.typeName('Second');
    release(false);
    await Promise.resolve();
    await Promise.resolve();
    expect([e.name, e.error]).toEqual(['Second', IDENTITY_SAVE_FAILED]);
    e.typeName('Third');
    expect(e.error).toBe('');
  });
});

describe('known-workspace menu', () => {
  const entry = { path: '/w', name: 'W', lastOpened: 0, workspaceId: 'id-1', storageMode: 'portable' };
  const actions = { open: vi.fn(), convertStorage: vi.fn(), removeWorkspace: vi.fn() };

  it('offers open, storage conversion and removal for a registered workspace', () => {
    const items = buildWorkspaceContextMenu(entry, actions);
    expect(items.map((i) => (i.type === 'separator' ? '-' : `${idOf(i)}:${'label' in i ? i.label : ''}`))).toEqual([
      'open:Open',
      '-',
      'convert-storage:Store in Korvel Home',
      'remove:Remove Korvel data\u2026',
    ]);
    expect(buildWorkspaceContextMenu({ ...entry, storageMode: 'local' }, actions).find((i) => idOf(i) === 'convert-storage')).toMatchObject(
      { label: 'Make portable' },
    );
    expect(buildWorkspaceContextMenu({ path: '/w', name: 'W', lastOpened: 0 }, actions).map(idOf)).toEqual(['open']);
  });

  it('adds the identity submenu when an editor host is given', () => {
    const items = buildWorkspaceContextMenu(entry, { ...actions, identity: () => ({ known: () => null, update: async () => true }) });
    expect(items[1]).toMatchObject({ type: 'submenu', id: 'edit-workspace', label: 'Edit Workspace Folder' });
  });

  it('finds a known entry by its normalised path', () => {
    expect(knownWorkspaceAtPath([entry], '/w/')).toBe(entry);
    expect(knownWorkspaceAtPath([entry], '/w2')).toBeUndefined();
  });
});
