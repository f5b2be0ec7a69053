import { describe, expect, it, vi } from 'vitest';
import { PopoverManager } from 'ostrelan-ui';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import type { PropertyValue } from '$features/workspace/model/workspace-repository';
import { eligibleEditPropertyTargets, propertyValuesEqual, seedPropertyValue } from './edit-property.logic';
import { EditPropertyFlow, type EditPropertyManager } from './edit-property-flow.svelte';
import { buildEditPropertySubmenu } from './edit-property-submenu';

/** A manager over an in-memory cell table; `fail` paths refuse writes, `gate` holds them until released. */
class FakeManager implements EditPropertyManager {
  isInWorkspace = true;
  properties: PropertyDef[];
  ids = new Map<string, string>();
  cells = new Map<string, PropertyValue>();
  writes: Array<{ path: string; value: unknown }> = [];
  fail = new Set<string>();
  gate: Promise<void> | null = null;
  demanded: Array<{ fileIds: readonly string[]; propertyIds: readonly string[] }> = [];
  released = 0;

  constructor(properties: PropertyDef[], paths: string[]) {
    this.properties = properties;
    paths.forEach((p, i) => this.ids.set(p, `m${i}`));
  }
  fileIdForPath(path: string) {
    return this.ids.get(path);
  }
  getPropertyValueByFileId(fileId: string, propertyId: string) {
    return this.cells.get(`${fileId}/${propertyId}`);
  }
  put(path: string, propertyId: string, value: PropertyValue) {
    this.cells.set(`${this.ids.get(path)}/${propertyId}`, value);
  }
  async setPropertyValue(path: string, _name: string, propertyId: string, value: PropertyValue | null) {
    if (this.gate) await this.gate;
    this.writes.push({ path, value });
    if (this.fail.has(path)) return false;
    this.put(path, propertyId, value ?? {});
    return true;
  }
  async setFileRelations(path: string, _name: string, propertyId: string, targets: readonly unknown[]) {
    this.writes.push({ path, value: targets });
    this.put(path, propertyId, { relations: [...targets] });
    return true;
  }
  async requestSemanticCells(fileIds: readonly string[], propertyIds: readonly string[]) {
    this.demanded.push({ fileIds, propertyIds });
  }
  releaseSemanticDemand() {
    this.released++;
  }
}

const prop = (id: string, type: string, extra: Partial<PropertyDef> = {}): PropertyDef =>
  ({ id, type, name: id, displayName: id[0].toUpperCase() + id.slice(1), ...extra }) as PropertyDef;
const file = (path: string, extra: Record<string, unknown> = {}) => ({
  path,
  name: path.split('/').pop()!,
  is_file: true,
  is_dir: false,
  ...extra,
});

function setup(paths = ['/w/a', '/w/b', '/w/c']) {
  const popover = new PopoverManager();
  const toasts: string[] = [];
  const openFormula = vi.fn(async () => undefined);
  const flow = new EditPropertyFlow({ popover: () => popover, toast: (m) => void toasts.push(m), openFormula });
  const manager = new FakeManager(
    [
      prop('rating', 'rating', { sortOrder: 2 }),
      prop('status', 'status', { sortOrder: 1 }),
      prop('tags', 'tags', { sortOrder: 0 }),
      prop('due', 'date', { sortOrder: 3 }),
      prop('sum', 'rollup', { sortOrder: 4 }),
      prop('calc', 'formula', { sortOrder: 5 }),
    ],
    paths,
  );
  const pane = { id: 'p1', workspace: manager };
  return { popover, toasts, openFormula, flow, manager, pane, targets: paths.map((p) => file(p)) };
}

describe('equality of values per type', () => {
  it.each([
    ['text', { valueText: '' }, {}, true],
    ['url', { valueText: 'a' }, { valueText: 'b' }, false],
    ['number', {}, {}, true],
    ['rating', { valueNumber: 3 }, { valueNumber: 4 }, false],
    ['time', { valueNumber: 0 }, {}, false],
    ['boolean', {}, { valueBoolean: false }, true],
    ['date', { valueDate: 5 }, { valueDate: 5, valueDateIncludeTime: true }, false],
    ['calendar', { valueDate: 5, valueDateEnd: 9 }, { valueDate: 5, valueDateEnd: 9 }, true],
    ['tags', { selectedOptions: ['b', 'a'] }, { selectedOptions: ['a', 'b'] }, true],
    ['multi-select', { selectedOptions: ['a'] }, { selectedOptions: ['a', 'b'] }, false],
    [
      'relation',
      {
        relations: [
          { targetWorkspaceId: 'w', fileId: '1' },
          { workspacePath: '/x', fileId: '2' },
        ],
      },
      {
        relations: [
          { workspacePath: '/x', fileId: '2' },
          { targetWorkspaceId: 'w', workspacePath: '/other', fileId: '1' },
        ],
      },
      true,
    ],
    ['relation', { relations: [{ targetWorkspaceId: 'w', fileId: '1' }] }, { relations: [{ targetWorkspaceId: 'v', fileId: '1' }] }, false],
    ['rollup', { valueNumber: 1 }, { valueNumber: 2 }, true],
  ] as const)('%s: %j vs %j → %s', (type, a, b, equal) => {
    expect(propertyValuesEqual(type, a, b)).toBe(equal);
  });
});

describe('targets and seed', () => {
  it('leaves out the parent row, rows not in the catalog and entries without a path', () => {
    const { manager } = setup(['/w/a', '/w/..']);
    const entries = [
      file('/w/a'),
      { path: '/w/..', name: '..', is_dir: true, is_file: false },
      file('/w/new'),
      { path: '', name: 'x', is_file: true },
      { path: '/w/a', name: 'a', is_file: false, is_dir: false },
    ];
    expect(eligibleEditPropertyTargets(entries, manager).map((e) => e.path)).toEqual(['/w/a']);
  });

  it('seeds the common value, nothing when the values differ', () => {
    const { manager, targets } = setup();
    targets.forEach((t) => manager.put(t.path, 'due', { valueDate: 10 }));
    expect(seedPropertyValue(manager, targets, 'due', 'date')).toEqual({ valueDate: 10 });
    // Equal dates, one with the include-time flag: the popover opens empty.
    manager.put('/w/b', 'due', { valueDate: 10, valueDateIncludeTime: true });
    expect(seedPropertyValue(manager, targets, 'due', 'date')).toBeUndefined();
  });
});

describe('the Edit Property submenu', () => {
  const at = { x: 10, y: 20 };

  it('lists the properties in schema order and is absent without an eligible item or outside a workspace', () => {
    const { pane, flow, targets } = setup();
    const menu = buildEditPropertySubmenu(pane, targets, at, flow);
    expect(menu).toMatchObject({ type: 'submenu', id: 'core.workspace.editProperty', label: 'Edit Property' });
    const items = (menu as { items: Array<{ id: string; label: string; icon: string }> }).items;
    expect(items.map((i) => i.id)).toEqual(
      ['tags', 'status', 'rating', 'due', 'sum', 'calc'].map((id) => `core.workspace.editProperty.${id}`),
    );
    expect(items[0]).toMatchObject({ label: 'Tags', icon: 'ostrelan-mono:tag' });

    const parentAndNew = [{ path: '/w/..', name: '..', is_dir: true, is_file: false }, file('/w/not-yet')];
    expect(buildEditPropertySubmenu(pane, parentAndNew, at, flow)).toBeNull();
    pane.workspace.isInWorkspace = false;
    expect(buildEditPropertySubmenu(pane, targets, at, flow)).toBeNull();
    pane.workspace.isInWorkspace = true;
    pane.workspace.properties = [];
    expect(buildEditPropertySubmenu(pane, targets, at, flow)).toBeNull();
  });

  it('opens the value popover at the anchor, the rollup popover, or the formula editor', () => {
    const { pane, flow, targets, popover, openFormula } = setup();
    const items = (buildEditPropertySubmenu(pane, [...targets, file('/w/unknown')], at, flow) as { items: Array<{ action: () => void }> })
      .items;
    items[2].action();
    expect(flow.session).toMatchObject({ kind: 'value', property: { id: 'rating' } });
    expect(flow.session?.kind === 'value' && flow.session.targets.map((t) => t.path)).toEqual(['/w/a', '/w/b', '/w/c']);
    expect(popover.state).toMatchObject({
      placement: 'bottom-start',
      offset: 4,
      ariaLabel: 'Rating',
      anchor: { left: 10, top: 20, width: 0, height: 0 },
    });
    items[4].action();
    expect(flow.session).toMatchObject({ kind: 'rollup', property: { id: 'sum' } });
    items[5].action();
    expect(openFormula).toHaveBeenCalledWith(pane.workspace, expect.objectContaining({ id: 'calc' }));
    // Closing the popover clears the edit state.
    popover.close();
    expect(flow.session).toBeNull();
  });
});

describe('bulk replace', () => {
  const at = { x: 0, y: 0 };

  it('writes the chosen rating to every item when the ratings differed', async () => {
    const { flow, manager, pane, targets } = setup();
    [1, 2, 3].forEach((n, i) => manager.put(targets[i].path, 'rating', { valueNumber: n }));
    flow.openValueEditor(pane, manager.properties[0], targets, at);
    expect(flow.session?.kind === 'value' && flow.session.seed).toBeUndefined();
    expect(manager.demanded).toEqual([{ fileIds: ['m0', 'm1', 'm2'], propertyIds: ['rating'] }]);
    await flow.applyValueReplace({ valueNumber: 4 });
    expect(manager.writes).toEqual(targets.map((t) => ({ path: t.path, value: { valueNumber: 4 } })));
    expect(flow.session).toMatchObject({ seed: { valueNumber: 4 }, busy: false });
    flow.close();
    expect(manager.released).toBe(1);
  });

  it('marks the state busy while writing, one write at a time in selection order', async () => {
    const { flow, manager, pane, targets } = setup();
    let release!: () => void;
    manager.gate = new Promise<void>((r) => (release = r));
    flow.openValueEditor(pane, manager.properties[1], targets, at);
    const done = flow.applyValueReplace({ valueText: 'opt-1' });
    expect(flow.session).toMatchObject({ busy: true, seed: { valueText: 'opt-1' } });
    // A second replace while busy is ignored.
    await flow.applyValueReplace({ valueText: 'opt-2' });
    release();
    await done;
    expect(manager.writes.map((w) => w.path)).toEqual(['/w/a', '/w/b', '/w/c']);
    expect(manager.writes.every((w) => (w.value as PropertyValue).valueText === 'opt-1')).toBe(true);
  });

  it('reports failures in one toast and re-seeds from what was committed', async () => {
    const paths = ['/w/1', '/w/2', '/w/3', '/w/4', '/w/5'];
    const { flow, manager, pane, targets, toasts } = setup(paths);
    paths.forEach((p) => manager.put(p, 'status', { valueText: 'old' }));
    manager.fail = new Set(['/w/2', '/w/4']);
    flow.openValueEditor(pane, manager.properties[1], targets, at);
    expect(flow.session?.kind === 'value' && flow.session.seed).toEqual({ valueText: 'old' });
    await flow.applyValueReplace({ valueText: 'done' });
    expect(toasts).toEqual(['Could not update Status on 2 items (e.g. /w/2).']);
    // Mixed values after the partial write: the popover shows none.
    expect(flow.session).toMatchObject({ kind: 'value', busy: false });
    expect(flow.session?.kind === 'value' && flow.session.seed).toBeUndefined();
    expect(flow.session).not.toBeNull();
  });

  it('leaves a newer edit state alone when an older write finishes', async () => {
    const { flow, manager, pane, targets } = setup();
    let release!: () => void;
    manager.gate = new Promise<void>((r) => (release = r));
    flow.openValueEditor(pane, manager.properties[0], targets, at);
    const done = flow.applyValueReplace({ valueNumber: 5 });
    flow.openValueEditor(pane, manager.properties[3], targets.slice(0, 1), at);
    const newer = flow.session!.generation;
    release();
    await done;
    expect(flow.session?.generation).toBe(newer);
    expect(flow.session).toMatchObject({ property: { id: 'due' }, busy: false, seed: undefined });
  });

  it('toggles one tag on items whose tags differ, so all end with exactly that tag', async () => {
    const { flow, manager, pane, targets } = setup();
    manager.put('/w/a', 'tags', { selectedOptions: ['x'] });
    manager.put('/w/b', 'tags', { selectedOptions: ['y'] });
    flow.openValueEditor(pane, manager.properties[2], targets, at);
    const seed = flow.session?.kind === 'value' ? flow.session.seed : undefined;
    const { toggleOption } = await import('./edit-property.logic');
    await flow.applyValueReplace({ selectedOptions: toggleOption(seed?.selectedOptions as string[] | undefined, 'z') });
    for (const t of targets)
      expect(manager.getPropertyValueByFileId(manager.fileIdForPath(t.path)!, 'tags')).toEqual({ selectedOptions: ['z'] });
  });

  it('replaces relations and seeds only the relations first', async () => {
    const { flow, manager, pane, targets } = setup(['/w/a', '/w/b']);
    const rel = prop('links', 'relation');
    manager.properties.push(rel);
    flow.openValueEditor(pane, rel, targets, at);
    const list = [{ workspacePath: '/t', fileId: 'f1', filePath: '/t/x', filename: 'x' }];
    await flow.applyRelationsReplace(list);
    expect(manager.writes).toEqual([
      { path: '/w/a', value: list },
      { path: '/w/b', value: list },
    ]);
    expect(flow.session?.kind === 'value' && flow.session.seed).toEqual({ relations: list });
  });
});
