import { describe, expect, it, vi } from 'vitest';
import {
  ADD_PROPERTY_MENU_TYPE_ORDER,
  addPropertyCommand,
  addPropertyDisabledReason,
  addPropertyMenuSections,
  addPropertyTooltipText,
  arrowTargetIndex,
  buildAddPropertyMenuItemsForPane,
  buildAddPropertyMenuOptions,
  createPropertyForPaneFromType,
  createPropertyFromType,
  relationTargetOptions,
  type AddPropertyManager,
  type CreationDialogs,
  type PropertyLike,
} from './add-property';

function fakeManager(init: Partial<AddPropertyManager> = {}) {
  const created: [string, string, unknown][] = [];
  const ensured: unknown[] = [];
  const manager = {
    isInWorkspace: false,
    propertyDefsKnown: false,
    workspacePath: null as string | null,
    workspaceId: null as string | null,
    properties: [] as PropertyLike[],
    ...init,
    async createProperty(name: string, type: string, config?: unknown) {
      created.push([name, type, config ?? null]);
      const p = { id: `id-${type}`, type, displayName: name };
      manager.properties = [...manager.properties, p];
      return p;
    },
    createRelationProperty: vi.fn(async (creation: { displayName: string }) => ({
      id: 'id-rel',
      type: 'relation',
      displayName: creation.displayName,
    })),
    copyDatePropertyValuesToCalendar: vi.fn(async () => 2),
    async ensureWorkspaceForAction<T>(
      _pane: unknown,
      target: { type: string; path: string },
      label: string,
      continuation: () => Promise<T> | T,
    ) {
      ensured.push([target, label]);
      if (target.path === '/readonly') throw new Error(`Could not create a Workspace Folder for ${label}`);
      manager.isInWorkspace = true;
      manager.propertyDefsKnown = true;
      manager.workspacePath = target.path;
      return continuation();
    },
  };
  return { manager, created, ensured };
}

const inWorkspace = (properties: PropertyLike[] = []) =>
  fakeManager({ isInWorkspace: true, propertyDefsKnown: true, workspacePath: '/w', workspaceId: 'ws-1', properties });

const RelationModal = (() => null) as never;
const RollupModal = (() => null) as never;
const CalendarModal = (() => null) as never;

function dialogs(formula: CreationDialogs['formula'] = null): CreationDialogs {
  return { relation: RelationModal, rollup: RollupModal, calendar: CalendarModal, formula };
}

function modalsAnswering(answer: unknown) {
  return { open: vi.fn(async () => answer) } as unknown as { open: ReturnType<typeof vi.fn> } & Parameters<
    typeof createPropertyFromType
  >[2];
}

describe('add property: from a pane', () => {
  it('makes a plain folder a Workspace Folder first, then creates the property with its default name', async () => {
    const { manager, created, ensured } = fakeManager();
    const pane = { workspace: manager, navigation: { currentPath: ' /home/u/docs ' } };
    expect(await createPropertyForPaneFromType(pane, 'number')).toMatchObject({ type: 'number', displayName: 'Number' });
    expect(ensured).toEqual([[{ type: 'directory', path: '/home/u/docs' }, 'Add Property']]);
    expect(created).toEqual([['Number', 'number', null]]);
    // Inside the Workspace Folder now (a sub-folder too): no second preparation.
    pane.navigation.currentPath = '/home/u/docs/sub';
    await createPropertyForPaneFromType(pane, 'boolean');
    expect(ensured).toHaveLength(1);
    expect(created.at(-1)).toEqual(['Checkbox', 'boolean', null]);
  });

  it('reports a folder that cannot be made a Workspace Folder and creates nothing', async () => {
    const { manager, created } = fakeManager();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await createPropertyForPaneFromType({ workspace: manager, navigation: { currentPath: '/readonly' } }, 'text')).toBeNull();
    expect(created).toEqual([]);
    expect(spy).toHaveBeenCalledWith('Could not create a Workspace Folder for Add Property');
    expect(await createPropertyForPaneFromType({ workspace: manager, navigation: { currentPath: '  ' } }, 'text')).toBeNull();
    spy.mockRestore();
  });

  it('offers one New-menu command per type, disabled without a pane that can add or while the type has a reason', async () => {
    const command = addPropertyCommand();
    expect(command.id).toBe('core.workspace.addProperty');
    const rating = command.children!.find((c) => c.id === 'core.workspace.addProperty.rating')!;
    const { manager, created } = inWorkspace([{ id: 'rating', type: 'rating' }]);
    const ctx = { pane: { workspace: manager, navigation: { currentPath: '/w' } } };
    expect(rating.disabled!({})).toBe(true);
    expect(rating.disabled!(ctx)).toBe(true);
    expect(rating.presentation!(ctx).description).toBe('1-5 star rating - This workspace folder already has a rating property.');
    const url = command.children!.find((c) => c.id === 'core.workspace.addProperty.url')!;
    expect(url.disabled!(ctx)).toBe(false);
    await url.action(ctx);
    expect(created).toEqual([['URL', 'url', null]]);
  });
});

describe('add property: the menu', () => {
  it('disables singletons and loading global types with their reasons', () => {
    const { manager } = fakeManager({ isInWorkspace: true, propertyDefsKnown: false, workspacePath: '/w' });
    expect(addPropertyDisabledReason(manager, 'tags')).toBe('Workspace Folder properties are still loading.');
    expect(addPropertyDisabledReason(manager, 'text')).toBeNull();
    manager.propertyDefsKnown = true;
    manager.properties = [
      { id: 'rating', type: 'rating' },
      { id: 'c', type: 'calendar' },
      { id: 'tags', type: 'tags' },
    ];
    expect(addPropertyDisabledReason(manager, 'rating')).toBe('This workspace folder already has a rating property.');
    expect(addPropertyDisabledReason(manager, 'calendar')).toBe('This workspace folder already has a calendar property.');
    expect(addPropertyDisabledReason(manager, 'tags')).toBe('This workspace folder already has a tags property.');
    expect(addPropertyDisabledReason(manager, 'rollup')).toBe('Add a Relation first.');
    manager.properties = [{ id: 'r', type: 'relation' }];
    expect(addPropertyDisabledReason(manager, 'rollup')).toBeNull();
  });

  it('lays the options out in three sections in menu order, URL last among the basic ones', () => {
    const { manager } = inWorkspace([{ id: 'rating', type: 'rating' }]);
    const options = buildAddPropertyMenuOptions(
      manager,
      () => {},
      dialogs(async () => undefined),
    );
    expect(options.map((o) => o.type)).toEqual([...ADD_PROPERTY_MENU_TYPE_ORDER]);
    const sections = addPropertyMenuSections(options);
    expect(sections.map((s) => [s.heading, s.options.map((o) => o.label)])).toEqual([
      ['Global Properties', ['Tags', 'Rating', 'Calendar']],
      ['Basic Properties', ['Text', 'Select', 'Multi-select', 'Status', 'Date', 'Time', 'Number', 'Checkbox', 'URL']],
      ['Advanced Properties', ['Relation', 'Formula', 'Rollup']],
    ]);
    expect(sections[0].line).toBe('Global properties are shared across all Workspaces.');
    const rating = options.find((o) => o.type === 'rating')!;
    expect(rating).toMatchObject({ disabled: true, description: '1-5 star rating - This workspace folder already has a rating property.' });
    expect(addPropertyTooltipText(rating.description)).toBe('1-5 star rating\nThis workspace folder already has a rating property.');
    expect(options.find((o) => o.type === 'rollup')).toMatchObject({
      disabled: true,
      description: 'Summarize values through a Relation - Add a Relation first.',
    });
  });

  it('leaves out the types whose dialog the window lacks', () => {
    const { manager } = inWorkspace();
    const types = buildAddPropertyMenuOptions(manager, () => {}, { relation: null, rollup: null, calendar: null, formula: null }).map(
      (o) => o.type,
    );
    expect(types).not.toContain('relation');
    expect(types).not.toContain('rollup');
    expect(types).not.toContain('formula');
    expect(types).toContain('calendar');
  });

  it('is one custom item labelled "Property types"', () => {
    const { manager } = inWorkspace();
    expect(buildAddPropertyMenuItemsForPane({ workspace: manager, navigation: { currentPath: '/w' } })).toEqual([
      expect.objectContaining({ type: 'custom', id: 'add-property-options', ariaLabel: 'Property types' }),
    ]);
  });

  it('moves by arrow to the nearest option in that direction, weighting the cross distance twice', () => {
    // Two columns: a b / c d, plus a wide e below; null = disabled.
    const r = (left: number, top: number, width = 100) => ({ left, top, width, height: 20 });
    const rects = [r(0, 0), r(100, 0), r(0, 20), null, r(0, 40, 200)];
    expect(arrowTargetIndex(rects, 0, 'ArrowRight')).toBe(1);
    expect(arrowTargetIndex(rects, 0, 'ArrowDown')).toBe(2);
    expect(arrowTargetIndex(rects, 1, 'ArrowDown')).toBe(4); // d is disabled: e (its centre at x=100) beats c
    expect(arrowTargetIndex(rects, 2, 'ArrowUp')).toBe(0);
    expect(arrowTargetIndex(rects, 0, 'ArrowLeft')).toBe(-1);
    expect(arrowTargetIndex(rects, 0, 'ArrowUp')).toBe(-1);
  });
});

describe('add property: creation per type', () => {
  it.each(['text', 'select', 'multi-select', 'status', 'url', 'date', 'time', 'number', 'boolean', 'rating'])(
    '%s is created at once with its default name',
    async (type) => {
      const { manager, created } = inWorkspace();
      const modals = modalsAnswering(undefined);
      const p = await createPropertyFromType(manager, type, modals, dialogs());
      expect(p?.type).toBe(type);
      expect(created).toHaveLength(1);
      expect(modals.open).not.toHaveBeenCalled();
    },
  );

  it('creates nothing while the type has a disabled reason', async () => {
    const { manager, created } = inWorkspace([{ id: 'rating', type: 'rating' }]);
    expect(await createPropertyFromType(manager, 'rating', modalsAnswering(undefined), dialogs())).toBeNull();
    expect(created).toEqual([]);
  });

  it('a Relation is made from the Create Relation Property modal, offered this folder and the known ones', async () => {
    const { manager } = inWorkspace();
    const creation = { displayName: 'Projects', targetWorkspacePath: '/p', direction: 'two-way', counterpartDisplayName: 'Tasks' };
    const modals = modalsAnswering(creation);
    expect(await createPropertyFromType(manager, 'relation', modals, dialogs())).toMatchObject({
      type: 'relation',
      displayName: 'Projects',
    });
    expect(modals.open).toHaveBeenCalledWith(RelationModal, expect.objectContaining({ manager }));
    expect(manager.createRelationProperty).toHaveBeenCalledWith(creation);
  });

  it("a Rollup is made from the Configure Rollup modal's name and configuration", async () => {
    const { manager, created } = inWorkspace([{ id: 'r', type: 'relation' }]);
    const config = {
      rollupRelationPropertyId: 'r',
      rollupSourcePropertyId: 'name',
      rollupCalculation: 'count-related',
      rollupOutputType: 'number',
    };
    expect(
      await createPropertyFromType(manager, 'rollup', modalsAnswering({ displayName: 'Projects count', config }), dialogs()),
    ).toMatchObject({ type: 'rollup' });
    expect(created).toEqual([['Projects count', 'rollup', config]]);
  });

  it.each(['relation', 'rollup', 'calendar'])('a dismissed %s modal creates nothing', async (type) => {
    const { manager, created } = inWorkspace([
      { id: 'r', type: 'relation' },
      { id: 'd', type: 'date' },
    ]);
    expect(await createPropertyFromType(manager, type, modalsAnswering(undefined), dialogs())).toBeNull();
    expect(created).toEqual([]);
    expect(manager.createRelationProperty).not.toHaveBeenCalled();
  });

  it('a Formula is the property its editor saved; a cancelled editor creates nothing', async () => {
    const { manager } = inWorkspace();
    const saving = vi.fn(async (m: AddPropertyManager) => {
      await m.createProperty('Total', 'formula', { formula: { source: '1' } });
      return { config: { formula: { source: '1' } } };
    });
    expect(await createPropertyFromType(manager, 'formula', undefined, dialogs(saving))).toMatchObject({
      type: 'formula',
      displayName: 'Total',
    });
    expect(
      await createPropertyFromType(
        manager,
        'formula',
        undefined,
        dialogs(async () => undefined),
      ),
    ).toBeNull();
  });

  it('Calendar without Date properties is created at once', async () => {
    const { manager, created } = inWorkspace();
    const modals = modalsAnswering(undefined);
    expect(await createPropertyFromType(manager, 'calendar', modals, dialogs())).toMatchObject({
      type: 'calendar',
      displayName: 'Calendar',
    });
    expect(modals.open).not.toHaveBeenCalled();
    expect(created).toEqual([['Calendar', 'calendar', null]]);
  });

  it.each([
    [{ sourcePropertyId: 'd' }, [['d', 'id-calendar']]],
    [{}, []],
  ])('Calendar with Date properties asks for a source (%o) and copies only from a chosen one', async (answer, copies) => {
    const { manager } = inWorkspace([{ id: 'd', type: 'date', displayName: 'Due' }]);
    const modals = modalsAnswering(answer);
    expect(await createPropertyFromType(manager, 'calendar', modals, dialogs())).toMatchObject({ type: 'calendar' });
    expect(modals.open).toHaveBeenCalledWith(CalendarModal, { dateProperties: [expect.objectContaining({ id: 'd' })] });
    expect(manager.copyDatePropertyValuesToCalendar.mock.calls).toEqual(copies);
  });

  it("Tags reuses the folder's Tags property when the global creation answers nothing", async () => {
    const { manager } = inWorkspace();
    const existing = { id: 'tags', type: 'tags', displayName: 'Tags' };
    const withTags = { ...manager, createTagsPropertyFromGlobalTags: async () => null, properties: [] as PropertyLike[] };
    expect(await createPropertyFromType(withTags, 'tags', undefined, dialogs())).toBeNull();
    const created = await createPropertyFromType(
      { ...withTags, createTagsPropertyFromGlobalTags: async () => existing },
      'tags',
      undefined,
      dialogs(),
    );
    expect(created).toBe(existing);
  });
});

describe('relation target options', () => {
  it('puts this folder first, then the known folders by path, a later entry replacing an earlier one in place', () => {
    const known = [
      { path: '/a', name: 'A' },
      { path: '/w', name: 'Self', workspaceId: 'ws-x' },
      { path: '/b', name: '' },
      { path: '/a', name: 'A renamed', workspaceId: 'ws-a' },
    ];
    expect(relationTargetOptions({ workspacePath: '/w', workspaceId: 'ws-1' }, known)).toEqual([
      { path: '/w', name: 'Self', workspaceId: 'ws-x' },
      { path: '/a', name: 'A renamed', workspaceId: 'ws-a' },
      { path: '/b', name: 'b' },
    ]);
    expect(relationTargetOptions({ workspacePath: '/w', workspaceId: 'ws-1' }, [])).toEqual([
      { path: '/w', name: 'Current Workspace Folder', workspaceId: 'ws-1' },
    ]);
  });
});
