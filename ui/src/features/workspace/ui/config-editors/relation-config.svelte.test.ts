import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { ModalManager } from 'ostrelan-ui';
import RelationTargetSelector from './RelationTargetSelector.svelte';
import RelationDeleteModal from './RelationDeleteModal.svelte';
import RelationKeepSideModal from './RelationKeepSideModal.svelte';
import RelationConfigurationEditor from './RelationConfigurationEditor.svelte';
import { defaultRelationNames, relationTargetFolderName } from './relation-config.logic';
import type { ConfigEditorManager, PropertyDef } from './manager';

async function pick(container: HTMLElement, trigger: string, value: string) {
  await fireEvent.click(container.querySelector(`[${trigger}]`)!);
  await tick();
  const option = document.body.querySelector(`.kor-select__option[data-value="${value}"]`);
  if (!option) throw new Error(`no option ${value}`);
  await fireEvent.click(option);
  await tick();
}

async function listed(container: HTMLElement, trigger: string) {
  await fireEvent.click(container.querySelector(`[${trigger}]`)!);
  await tick();
  const rows = [...document.body.querySelectorAll('.kor-select__option')].map((o) => ({
    value: o.getAttribute('data-value'),
    label: o.querySelector('.kor-select__option-label')?.textContent,
    description: o.querySelector('.kor-select__option-description')?.textContent ?? undefined,
  }));
  await fireEvent.click(container.querySelector(`[${trigger}]`)!);
  await tick();
  return rows;
}

const button = (container: HTMLElement, text: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const input = (container: HTMLElement, attr: string) => container.querySelector(`[${attr}]`) as HTMLInputElement;
async function type(el: HTMLInputElement, text: string) {
  await fireEvent.input(el, { target: { value: text } });
  await tick();
}

describe('relation names', () => {
  it('names the target folder by workspace id first, then by path, else by the last segment', () => {
    const known = [
      { path: '/w/tasks', name: 'Task list', workspaceId: 'id-1' },
      { path: '/w/moved', name: 'Moved', workspaceId: 'id-2' },
    ];
    expect(relationTargetFolderName({ targetCollection: '/w/old', targetWorkspaceId: 'id-2' }, known)).toBe('Moved');
    expect(relationTargetFolderName({ targetCollection: '/w/tasks/' }, known)).toBe('Task list');
    expect(relationTargetFolderName({ targetCollection: '/w/unknown' }, known)).toBe('unknown');
    expect(defaultRelationNames({ path: '/w/here', name: 'Current Workspace Folder' }, { path: '/w/here', name: 'Here' })).toEqual({
      here: 'Related to',
      paired: 'Related from',
    });
    expect(defaultRelationNames({ path: '/w/tasks', name: '' }, { path: '/w/here', name: 'Here' })).toEqual({
      here: 'tasks',
      paired: 'Here',
    });
  });
});

describe('Create Relation Property modal', () => {
  const targets = [
    { path: '/w/here', name: 'Current Workspace Folder', workspaceId: 'here-id' },
    { path: '/w/tasks', name: 'Tasks' },
  ];

  it('defaults to the current folder, follows the target until a name is typed, and answers the creation record', async () => {
    const onClose = vi.fn();
    const { container } = render(RelationTargetSelector, {
      targets,
      currentPath: '/w/here',
      currentName: 'Here',
      currentWorkspaceId: 'here-id',
      onClose,
    });
    expect(input(container, 'data-relation-name').value).toBe('Related to');
    const directions = await listed(container, 'data-relation-direction');
    expect(directions).toEqual([
      { value: 'one-way', label: 'One-way', description: 'Only this Workspace Folder gets a Property' },
      { value: 'two-way', label: 'Two-way', description: 'Create an editable paired Property on both sides' },
    ]);
    expect((await listed(container, 'data-relation-target')).map((r) => r.label)).toEqual(['Current Workspace Folder', 'Tasks']);

    await pick(container, 'data-relation-direction', 'two-way');
    expect(input(container, 'data-relation-paired-name').value).toBe('Related from');
    await type(input(container, 'data-relation-paired-name'), ' Linked from ');
    await pick(container, 'data-relation-target', '/w/tasks');
    // The untouched name follows the target; the typed paired name stays.
    expect(input(container, 'data-relation-name').value).toBe('Tasks');
    expect(input(container, 'data-relation-paired-name').value).toBe(' Linked from ');
    expect(container.textContent).toContain('Property name in Tasks');

    await fireEvent.click(button(container, 'Create'));
    expect(onClose).toHaveBeenCalledWith({
      displayName: 'Tasks',
      targetWorkspacePath: '/w/tasks',
      direction: 'two-way',
      counterpartDisplayName: 'Linked from',
    });
  });

  it('keeps Create disabled for empty names and gives the current folder its schema id', async () => {
    const onClose = vi.fn();
    const { container } = render(RelationTargetSelector, {
      targets: [{ path: '/w/here', name: 'Current Workspace Folder' }],
      currentPath: '/w/here',
      currentName: 'Here',
      currentWorkspaceId: 'here-id',
      onClose,
    });
    await type(input(container, 'data-relation-name'), '   ');
    expect(button(container, 'Create').disabled).toBe(true);
    await type(input(container, 'data-relation-name'), 'Parent');
    await pick(container, 'data-relation-direction', 'two-way');
    await type(input(container, 'data-relation-paired-name'), '');
    expect(button(container, 'Create').disabled).toBe(true);
    await pick(container, 'data-relation-direction', 'one-way');
    await fireEvent.click(button(container, 'Create'));
    expect(onClose).toHaveBeenCalledWith({
      displayName: 'Parent',
      targetWorkspacePath: '/w/here',
      targetWorkspaceId: 'here-id',
      direction: 'one-way',
    });
  });
});

describe('two-way choice modals', () => {
  it('Delete Two-way Relation offers deleting one side (preselected) or both', async () => {
    const onClose = vi.fn();
    const { container } = render(RelationDeleteModal, { name: 'Tasks', pairedName: 'Projects', onClose });
    expect(container.textContent).toContain('Choose whether to preserve the paired Property and its relationship values.');
    expect(await listed(container, 'data-relation-delete-choice')).toEqual([
      { value: 'counterpart', label: 'Delete Tasks only', description: 'Projects becomes one-way' },
      { value: 'none', label: 'Delete both Properties', description: 'Remove both Properties and all relationship values' },
    ]);
    await fireEvent.click(button(container, 'Delete'));
    expect(onClose).toHaveBeenLastCalledWith('counterpart');
    await pick(container, 'data-relation-delete-choice', 'none');
    await fireEvent.click(button(container, 'Delete'));
    expect(onClose).toHaveBeenLastCalledWith('none');
    await fireEvent.click(button(container, 'Cancel'));
    expect(onClose).toHaveBeenLastCalledWith();
  });

  it('Make Relation One-way keeps this side unless the paired one is chosen', async () => {
    const onClose = vi.fn();
    const { container } = render(RelationKeepSideModal, { name: 'Tasks', pairedName: 'Projects', onClose });
    expect((await listed(container, 'data-relation-keep')).map((r) => [r.value, r.label])).toEqual([
      ['this', 'Keep Tasks'],
      ['counterpart', 'Keep Projects'],
    ]);
    await pick(container, 'data-relation-keep', 'counterpart');
    await fireEvent.click(button(container, 'Convert'));
    expect(onClose).toHaveBeenCalledWith('counterpart');
  });
});

describe('RelationConfigurationEditor', () => {
  function setup(config: Record<string, unknown>, schemaAnswer: unknown) {
    const relation = { id: 'rel', name: 'rel', type: 'relation', displayName: 'Tasks', config } as PropertyDef;
    const state = $state({ properties: [relation] });
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd !== 'get_workspace_schema_cmd') throw new Error(cmd);
      if (schemaAnswer instanceof Error) throw schemaAnswer;
      return schemaAnswer;
    });
    const changeTwoWayRelation = vi.fn(async () => {
      state.properties = [];
      return true;
    });
    const convertRelationToTwoWay = vi.fn(async () => true);
    const manager = {
      get properties() {
        return state.properties;
      },
      getProperty: (id: string) => state.properties.find((p) => p.id === id),
      schema: { name: '  Projects  ' },
      workspacePath: '/w/projects',
      host: { invoke, knownWorkspaces: () => [{ path: '/w/tasks', name: 'Task list', workspaceId: 't-id' }] },
      changeTwoWayRelation,
      convertRelationToTwoWay,
    } as unknown as ConfigEditorManager;
    const opened: unknown[] = [];
    const modals = { open: vi.fn(async (_c: unknown, props: unknown) => (opened.push(props), modalAnswer)) } as unknown as ModalManager;
    let modalAnswer: unknown;
    const openPairedProperty = vi.fn();
    return {
      relation,
      manager,
      modals,
      opened,
      openPairedProperty,
      changeTwoWayRelation,
      convertRelationToTwoWay,
      answer: (a: unknown) => (modalAnswer = a),
    };
  }

  const TWO_WAY = {
    targetCollection: '/w/tasks',
    targetWorkspaceId: 't-id',
    relationDirection: 'two-way',
    relationCounterpartPropertyId: 'back',
  };

  it('shows the target folder and the paired property, and opens the paired folder when that side is kept', async () => {
    const s = setup(TWO_WAY, { properties: [{ id: 'back', displayName: 'Projects' }] });
    const { container } = render(RelationConfigurationEditor, {
      property: s.relation,
      manager: s.manager,
      modals: s.modals,
      openPairedProperty: s.openPairedProperty,
    });
    expect(container.querySelector('[data-relation-footer]')?.textContent).toBe(
      'Links to Task list. The target Workspace Folder cannot be changed after creation.',
    );
    await vi.waitFor(() => expect(container.querySelector('[data-relation-paired]')?.textContent).toBe('Projects'));
    s.answer('counterpart');
    await pick(container, 'data-relation-config-direction', 'one-way');
    await vi.waitFor(() => expect(s.openPairedProperty).toHaveBeenCalledWith('/w/tasks', 'back'));
    expect(s.opened[0]).toEqual({ name: 'Tasks', pairedName: 'Projects' });
    expect(s.changeTwoWayRelation).toHaveBeenCalledWith('rel', 'counterpart');
  });

  it('names an unreadable paired property as unavailable and changes nothing when a modal is dismissed', async () => {
    const s = setup(TWO_WAY, new Error('gone'));
    const { container } = render(RelationConfigurationEditor, {
      property: s.relation,
      manager: s.manager,
      modals: s.modals,
      openPairedProperty: s.openPairedProperty,
    });
    await vi.waitFor(() => expect(container.querySelector('[data-relation-paired]')?.textContent).toBe('Unavailable paired Property'));
    s.answer(undefined);
    await pick(container, 'data-relation-config-direction', 'one-way');
    await vi.waitFor(() => expect(s.opened.length).toBe(1));
    expect(s.changeTwoWayRelation).not.toHaveBeenCalled();
  });

  it('asks the paired name with the current folder name prefilled when made two-way', async () => {
    const s = setup({ targetCollection: '/w/tasks', relationDirection: 'one-way' }, { properties: [] });
    const { container } = render(RelationConfigurationEditor, {
      property: s.relation,
      manager: s.manager,
      modals: s.modals,
      openPairedProperty: s.openPairedProperty,
    });
    s.answer('  Projects  ');
    await pick(container, 'data-relation-config-direction', 'two-way');
    await vi.waitFor(() => expect(s.convertRelationToTwoWay).toHaveBeenCalledWith('rel', 'Projects'));
    expect(s.opened[0]).toEqual({ targetFolderName: 'Task list', defaultName: 'Projects' });
  });
});
