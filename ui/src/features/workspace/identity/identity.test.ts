import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { getModalManager } from 'ostrelan-ui';
import OverlayRoot from 'ostrelan-ui/test/OverlayRoot.svelte';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import {
  DEFAULT_WORKSPACE_FOLDER_ICON,
  applyWorkspaceIdentityPatch,
  resolveWorkspaceFolderDisplayName,
  resolveWorkspaceFolderIcon,
  resolveWorkspaceFolderIconColor,
  workspaceFolderLeafName,
} from './workspace-identity';
import { OPEN_AS_COPY_QUESTION, ensurePortableWorkspaceBound } from './portable-binding';

describe('workspace identity rules', () => {
  it.each([
    ['/home/u/Notes', 'Notes'],
    ['/home/u/Notes/', 'Notes'],
    ['/home/u/Notes//', 'Notes'],
    ['C:\\Users\\u\\Projects\\', 'Projects'],
    ['relative', 'relative'],
    ['/', '/'],
    ['', ''],
  ])('leaf name of %j is %j', (path, leaf) => {
    expect(workspaceFolderLeafName(path)).toBe(leaf);
  });

  it('picks the display name from the schema, then the known name, then the leaf', () => {
    expect(resolveWorkspaceFolderDisplayName('  Research ', '/w/r', 'Known')).toBe('Research');
    expect(resolveWorkspaceFolderDisplayName('   ', '/w/r', ' Known ')).toBe('Known');
    expect(resolveWorkspaceFolderDisplayName(null, '/w/r/', '')).toBe('r');
    expect(resolveWorkspaceFolderDisplayName(undefined, '/w/r', null)).toBe('r');
  });

  it('falls back to the default icon and no tint', () => {
    const color = { kind: 'theme', token: 'blue' } as never;
    expect(resolveWorkspaceFolderIcon({ icon: ' mdi:star ' })).toBe('mdi:star');
    for (const source of [{ icon: '  ' }, { icon: null }, {}, null])
      expect(resolveWorkspaceFolderIcon(source)).toBe(DEFAULT_WORKSPACE_FOLDER_ICON);
    expect(resolveWorkspaceFolderIconColor({ iconColor: color })).toBe(color);
    expect(resolveWorkspaceFolderIconColor({})).toBeNull();
  });

  it('applies a patch to a copy of the schema: set trimmed, clear on null or blank, keep what is absent', () => {
    const color = { kind: 'theme', token: 'red' } as never;
    const schema = { name: 'Old', icon: 'mdi:star', iconColor: color, properties: [{ id: 'p' }], version: 3 };
    const frozen = structuredClone(schema);

    expect(applyWorkspaceIdentityPatch(schema, {})).toEqual(schema);
    expect(applyWorkspaceIdentityPatch(schema, { name: '  ' })).toEqual({
      icon: 'mdi:star',
      iconColor: color,
      properties: [{ id: 'p' }],
      version: 3,
    });
    expect(applyWorkspaceIdentityPatch(schema, { name: ' New ', icon: null, iconColor: null })).toEqual({
      name: 'New',
      properties: [{ id: 'p' }],
      version: 3,
    });
    const blue = { kind: 'theme', token: 'blue' } as never;
    expect(applyWorkspaceIdentityPatch(schema, { icon: ' mdi:book ', iconColor: blue })).toMatchObject({
      name: 'Old',
      icon: 'mdi:book',
      iconColor: blue,
    });
    // a blank field of a patch on a schema without it stays absent
    expect(Object.hasOwn(applyWorkspaceIdentityPatch({ version: 1 }, { name: '', icon: ' ' }), 'name')).toBe(false);
    expect(schema).toEqual(frozen);
  });
});

describe('ensurePortableWorkspaceBound', () => {
  let native: FakeNative;
  const inspection = (over: Record<string, unknown>) => ({
    hasPortableBundle: true,
    folderId: 'wf-1',
    hasCollision: false,
    alreadyRegistered: false,
    ...over,
  });
  const copied = { workspaceId: 'wf-2', rootPath: '/w/a', storageRoot: '/w/a/.korvel', tagCapsuleConflicts: [] };

  beforeEach(() => {
    native = new FakeNative().install();
    native.on('open_workspace_as_copy_cmd', () => copied);
    render(OverlayRoot, {});
  });
  afterEach(() => {
    getModalManager().closeAll();
    cleanup();
    native.uninstall();
  });

  const commands = () => native.calls.map((c) => c.cmd);

  it('loads a folder without a bundle after the inspection alone', async () => {
    native.on('inspect_portable_workspace_cmd', () => ({
      hasPortableBundle: false,
      folderId: null,
      hasCollision: false,
      alreadyRegistered: false,
    }));
    await expect(ensurePortableWorkspaceBound('/w/a')).resolves.toBe(true);
    expect(commands()).toEqual(['inspect_portable_workspace_cmd']);
    expect(native.callsOf('inspect_portable_workspace_cmd')[0].args).toEqual({ path: '/w/a' });
  });

  it.each([
    ['a new bundle', inspection({})],
    ['a bundle registered for this folder', inspection({ alreadyRegistered: true })],
  ])('binds %s without a question', async (_, answer) => {
    native.on('inspect_portable_workspace_cmd', () => answer);
    await expect(ensurePortableWorkspaceBound('/w/a')).resolves.toBe(true);
    expect(commands()).toEqual(['inspect_portable_workspace_cmd', 'open_workspace_as_copy_cmd']);
    expect(native.callsOf('open_workspace_as_copy_cmd')[0].args).toEqual({ path: '/w/a' });
    expect(getModalManager().stack).toHaveLength(0);
  });

  it.each([
    ['Open as copy', true, ['inspect_portable_workspace_cmd', 'open_workspace_as_copy_cmd']],
    ['Cancel', false, ['inspect_portable_workspace_cmd']],
    ['dismissed', false, ['inspect_portable_workspace_cmd']],
  ])('asks on a collision in the window dialog; %s answers %j', async (answer, expected, cmds) => {
    native.on('inspect_portable_workspace_cmd', () => inspection({ hasCollision: true }));
    const bound = ensurePortableWorkspaceBound('/w/a');
    const modals = getModalManager();
    for (let i = 0; i < 20 && modals.stack.length === 0; i++) await flush();
    expect(modals.stack).toHaveLength(1);
    expect(modals.stack[0].props).toMatchObject({
      title: 'Open as copy?',
      message: OPEN_AS_COPY_QUESTION.message,
      confirmLabel: 'Open as copy',
      cancelLabel: 'Cancel',
    });
    expect(commands()).toEqual(['inspect_portable_workspace_cmd']);
    await tick();
    expect(document.body.textContent).toContain(OPEN_AS_COPY_QUESTION.message);
    if (answer === 'dismissed') modals.close(undefined);
    else {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === answer);
      expect(button).toBeDefined();
      await fireEvent.click(button!);
    }
    await expect(bound).resolves.toBe(expected);
    expect(commands()).toEqual(cmds);
  });

  it.each([
    ['the inspection', 'inspect_portable_workspace_cmd', 'Not a directory: /w/a'],
    ['the registration', 'open_workspace_as_copy_cmd', 'The portable workspace database is not valid'],
  ])('rejects with the text of a failed %s', async (_, failing, text) => {
    native.on('inspect_portable_workspace_cmd', () => inspection({}));
    native.on(failing, () => {
      throw text;
    });
    await expect(ensurePortableWorkspaceBound('/w/a')).rejects.toThrow(text);
  });
});
