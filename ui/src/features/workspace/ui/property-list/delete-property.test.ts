import { describe, expect, it, vi } from 'vitest';
import {
  collectPropertyDeletionDependents,
  openDeletePropertyFlow,
  pairedPropertyName,
  type DeletableProperty,
  type DeletePropertyModals,
} from './delete-property';

const formula = (id: string, displayName: string, dependencies: string[]): DeletableProperty => ({
  id,
  type: 'formula',
  displayName,
  config: { formula: { source: '', dependencies, ast: { kind: 'literal' }, outputType: { kind: 'number' } } },
});

const relation: DeletableProperty = { id: 'rel', type: 'relation', displayName: 'Projects', config: { targetCollection: '/w/other' } };
const twoWay: DeletableProperty = {
  id: 'rel2',
  type: 'relation',
  displayName: 'Owners',
  config: { targetCollection: '/w/people', relationDirection: 'two-way', relationCounterpartPropertyId: 'back' },
};

function harness(properties: DeletableProperty[], answers: { confirm?: boolean; choice?: unknown } = {}) {
  const modals = {
    confirm: vi.fn(async () => answers.confirm ?? false),
    alert: vi.fn(async () => {}),
    open: vi.fn(async () => answers.choice),
  };
  const manager = {
    properties,
    deleteProperty: vi.fn(async () => true),
    changeTwoWayRelation: vi.fn(async () => true),
  };
  return { modals, manager, asModals: modals as unknown as DeletePropertyModals };
}

describe('deletion dependents', () => {
  it('finds the Rollups on a Relation and the Formulas over them, transitively, in property order', () => {
    const props = [
      formula('f2', 'Doubled', ['f1']),
      relation,
      {
        id: 'r1',
        type: 'rollup',
        displayName: 'Project count',
        config: { rollupRelationPropertyId: 'rel', rollupSourcePropertyId: 'name' },
      },
      formula('f1', 'Weighted', ['r1']),
      formula('f3', 'Unrelated', ['n']),
      { id: 'n', type: 'number', displayName: 'Score' },
    ];
    expect(collectPropertyDeletionDependents(props, 'rel').map((p) => p.id)).toEqual(['f2', 'r1', 'f1']);
    expect(collectPropertyDeletionDependents(props, 'n').map((p) => p.id)).toEqual(['f3']);
    expect(collectPropertyDeletionDependents(props, 'f3')).toEqual([]);
  });

  it('counts a Rollup that reads the property as its source', () => {
    const props = [
      { id: 's', type: 'number' },
      { id: 'r', type: 'rollup', config: { rollupRelationPropertyId: 'x', rollupSourcePropertyId: 's' } },
    ];
    expect(collectPropertyDeletionDependents(props, 's').map((p) => p.id)).toEqual(['r']);
  });
});

describe('delete-property flow', () => {
  it('refuses a property in use, naming its dependents, and deletes nothing', async () => {
    const props = [
      relation,
      { id: 'r1', type: 'rollup', displayName: 'Project count', config: { rollupRelationPropertyId: 'rel' } },
      formula('f1', 'Weighted', ['r1']),
    ];
    const { modals, manager, asModals } = harness(props, { confirm: true });
    await expect(openDeletePropertyFlow(manager, relation, { modals: asModals })).resolves.toBe(false);
    expect(modals.alert).toHaveBeenCalledWith({
      title: 'Property is in use',
      message: 'Delete or reassign these dependent Properties first: Project count, Weighted.',
      confirmLabel: 'OK',
    });
    expect(modals.confirm).not.toHaveBeenCalled();
    expect(manager.deleteProperty).not.toHaveBeenCalled();
  });

  it.each([
    [true, true, 1],
    [false, false, 0],
  ])('a plain property is deleted only after the danger confirmation (confirmed %s)', async (confirm, result, calls) => {
    const text = { id: 't', type: 'text', displayName: 'Notes' };
    const { modals, manager, asModals } = harness([text], { confirm });
    await expect(openDeletePropertyFlow(manager, text, { modals: asModals })).resolves.toBe(result);
    expect(modals.confirm).toHaveBeenCalledWith({
      title: 'Delete Property',
      message: 'Delete this property? All values will be removed.',
      confirmLabel: 'Delete',
      danger: true,
    });
    expect(manager.deleteProperty).toHaveBeenCalledTimes(calls);
  });

  it('answers false when the manager refuses the delete', async () => {
    const text = { id: 't', type: 'text' };
    const { manager, asModals } = harness([text], { confirm: true });
    manager.deleteProperty.mockResolvedValue(false);
    await expect(openDeletePropertyFlow(manager, text, { modals: asModals })).resolves.toBe(false);
  });

  it.each([
    ['counterpart', true],
    ['none', true],
    [undefined, false],
  ])('a two-way Relation asks which side goes (choice %s)', async (choice, result) => {
    const { modals, manager, asModals } = harness([twoWay], { choice });
    const readSchema = vi.fn(async () => ({ properties: [{ id: 'back', displayName: 'Owned items' }] }));
    await expect(openDeletePropertyFlow(manager, twoWay, { modals: asModals, readSchema })).resolves.toBe(result);
    expect(readSchema).toHaveBeenCalledWith('/w/people');
    expect(modals.open).toHaveBeenCalledWith(expect.anything(), { name: 'Owners', pairedName: 'Owned items' });
    expect(modals.confirm).not.toHaveBeenCalled();
    expect(manager.deleteProperty).not.toHaveBeenCalled();
    if (choice) expect(manager.changeTwoWayRelation).toHaveBeenCalledWith('rel2', choice);
    else expect(manager.changeTwoWayRelation).not.toHaveBeenCalled();
  });

  it("uses the manager's current definition over a stale one", async () => {
    const stale = { ...twoWay, config: { ...twoWay.config, relationDirection: 'one-way' } };
    const { modals, manager, asModals } = harness([twoWay], { choice: 'none' });
    await openDeletePropertyFlow(manager, stale, { modals: asModals, readSchema: async () => null });
    expect(modals.open).toHaveBeenCalled();
    expect(manager.changeTwoWayRelation).toHaveBeenCalledWith('rel2', 'none');
  });

  it.each([
    ['a failed read', async () => Promise.reject(new Error('gone'))],
    ['no such property', async () => ({ properties: [{ id: 'other', displayName: 'X' }] })],
    ['no schema', async () => null],
  ])('names the paired side "paired Property" after %s', async (_label, read) => {
    await expect(pairedPropertyName(twoWay, read)).resolves.toBe('paired Property');
  });
});
