import { describe, expect, it } from 'vitest';
import {
  clampCenterSplitRatio,
  closeCenterTab,
  closeEmptyCenterGroup,
  createCenterGroup,
  createEmptyCenterGroup,
  findCenterGroup,
  findCenterTab,
  moveCenterTab,
  moveCenterTabToNewGroup,
  neighborActiveTabAfterClose,
  normalizeCenterTree,
  reorderCenterTab,
  replaceCenterGroup,
  setCenterBranchRatio,
  splitCenterGroup,
  traverseCenterGroups,
  validateCenterTree,
  type CenterSplitTreeNode,
} from './center-layout.logic';
import {
  canSplitCenterGroup,
  clampCenterRatioToMinimums,
  diffPresentedExplorerTabs,
  getCenterNodeMinimumSize,
} from './center-layout-view.logic';

// Raw (unfrozen, unchecked) records as stored text would give them.
const g = (id: unknown, tabIds: unknown, activeTabId?: unknown) =>
  activeTabId === undefined ? { kind: 'group', id, tabIds } : { kind: 'group', id, tabIds, activeTabId };
const b = (direction: unknown, ratio: unknown, first: unknown, second: unknown) => ({ kind: 'branch', direction, ratio, first, second });
const tree = (x: unknown) => x as CenterSplitTreeNode;

/** A compact picture of a tree: groups as "id[a,*b]" (star = active), branches as "h.5(x|y)". */
function show(node: CenterSplitTreeNode): string {
  if (node.kind === 'group') return `${node.id}[${node.tabIds.map((t) => (t === node.activeTabId ? `*${t}` : t)).join(',')}]`;
  return `${node.direction[0]}${node.ratio}(${show(node.first)}|${show(node.second)})`;
}

describe('validateCenterTree', () => {
  const cyclic: Record<string, unknown> = { kind: 'branch', direction: 'horizontal', ratio: 0.5, first: g('a', []) };
  cyclic.second = cyclic;
  const shared = g('s', []);

  const cases: Array<[string, unknown, string[]]> = [
    ['one empty group', g('a', []), []],
    ['group with tabs', g('a', ['t1', 't2'], 't2'), []],
    ['nested branches', b('horizontal', 0.3, g('a', ['t1'], 't1'), b('vertical', 0.9, g('b', []), g('c', ['t2'], 't2'))), []],
    ['ratio at both bounds', b('vertical', 0.1, g('a', []), b('horizontal', 0.9, g('b', []), g('c', []))), []],
    ['not an object', 'x', ['root is not a center tree node', 'Center tree must contain at least one group']],
    ['null', null, ['root is not a center tree node', 'Center tree must contain at least one group']],
    ['array child', b('horizontal', 0.5, [], g('a', [])), ['root.first is not a center tree node']],
    ['missing child', { kind: 'branch', direction: 'vertical', ratio: 0.5, first: g('a', []) }, ['root.second is not a center tree node']],
    ['cycle', cyclic, ['Cycle detected at root.second']],
    ['same node twice', b('horizontal', 0.5, shared, shared), ['Cycle detected at root.second']],
    ['empty group id', g('', []), ['root has an empty group id']],
    ['non-text group id', b('horizontal', 0.5, g(7, []), g('a', [])), ['root.first has an empty group id']],
    ['duplicate group id', b('horizontal', 0.5, g('a', []), g('a', [])), ['Duplicate center tab group id: a']],
    ['tabIds not a list', g('a', 'x'), ['Center tab group a has invalid tabIds']],
    ['empty tab id', g('a', ['t1', ''], 't1'), ['Center tab group a has an empty tab id']],
    ['duplicate tab across groups', b('horizontal', 0.5, g('a', ['t'], 't'), g('b', ['t'], 't')), ['Duplicate center tab id: t']],
    ['duplicate tab in one group', g('a', ['t', 't'], 't'), ['Duplicate center tab id: t']],
    ['stray active tab', g('a', ['t1'], 'zz'), ['Center tab group a has invalid active tab zz']],
    ['tabs without active tab', g('a', ['t1']), ['Center tab group a has no active tab']],
    ['empty group with active tab', g('a', [], 't1'), ['Empty center tab group a has an active tab']],
    [
      'unknown kind',
      { kind: 'leaf', id: 'a' },
      ['root has an unknown center tree node kind', 'Center tree must contain at least one group'],
    ],
    ['bad direction', b('diagonal', 0.5, g('a', []), g('b', [])), ['root has an invalid branch direction']],
    ['non-numeric ratio', b('horizontal', 'half', g('a', []), g('b', [])), ['root has a non-finite branch ratio']],
    ['infinite ratio', b('horizontal', Infinity, g('a', []), g('b', [])), ['root has a non-finite branch ratio']],
    ['ratio too low', b('horizontal', 0.05, g('a', []), g('b', [])), ['root has an out-of-range branch ratio']],
    ['ratio too high', b('vertical', 0.95, g('a', []), g('b', [])), ['root has an out-of-range branch ratio']],
    [
      'every problem at once, in walk order',
      b('sideways', NaN, g('a', ['t', 't']), b('vertical', 2, g('a', [], 'x'), { kind: 'nope' })),
      [
        'root has an invalid branch direction',
        'root has a non-finite branch ratio',
        'Duplicate center tab id: t',
        'Center tab group a has no active tab',
        'root.second has an out-of-range branch ratio',
        'Duplicate center tab group id: a',
        'Empty center tab group a has an active tab',
        'root.second.second has an unknown center tree node kind',
      ],
    ],
  ];

  it.each(cases)('%s', (_name, input, errors) => {
    const result = validateCenterTree(input);
    expect(result.errors).toEqual(errors);
    expect(result.valid).toBe(errors.length === 0);
  });
});

describe('normalizeCenterTree', () => {
  it('repairs active tabs and ratios and keeps a known active group', () => {
    const raw = tree(b('horizontal', 0.05, g('a', ['t1', 't2'], 'zz'), b('vertical', 'x', g('b', [], 't9'), g('c', ['t3']))));
    const { root, activeGroupId } = normalizeCenterTree(raw, 'c');
    expect(show(root)).toBe('h0.1(a[*t1,t2]|v0.5(b[]|c[*t3]))');
    expect(activeGroupId).toBe('c');
    expect(Object.isFrozen(root)).toBe(true);
    expect(validateCenterTree(root).valid).toBe(true);
  });

  it('falls back to the first group for an unknown or missing active group', () => {
    const raw = tree(b('horizontal', 0.5, g('a', []), g('b', [])));
    expect(normalizeCenterTree(raw, 'gone').activeGroupId).toBe('a');
    expect(normalizeCenterTree(raw).activeGroupId).toBe('a');
  });

  it('rejects structural faults with every error joined', () => {
    const raw = tree(b('horizontal', 0.02, g('a', ['t']), g('a', ['t'])));
    expect(() => normalizeCenterTree(raw)).toThrow('Duplicate center tab group id: a; Duplicate center tab id: t');
  });

  it('returns a clean tree unchanged and drops unknown keys otherwise', () => {
    const clean = normalizeCenterTree(tree(b('horizontal', 0.5, g('a', ['t'], 't'), g('b', [])))).root;
    expect(normalizeCenterTree(clean).root).toBe(clean);
    const extra = normalizeCenterTree(tree({ ...g('a', []), colour: 'red' })).root;
    expect(Object.keys(extra)).toEqual(['kind', 'id', 'tabIds']);
  });
});

describe('tree queries', () => {
  const root = normalizeCenterTree(
    tree(b('horizontal', 0.5, b('vertical', 0.5, g('a', ['1'], '1'), g('b', ['2', '3'], '3')), g('c', []))),
  ).root;

  it('traverses depth first and finds groups and tabs', () => {
    expect(traverseCenterGroups(root).map((x) => x.id)).toEqual(['a', 'b', 'c']);
    expect(findCenterGroup(root, 'b')?.tabIds).toEqual(['2', '3']);
    expect(findCenterGroup(root, 'zz')).toBeUndefined();
    expect(findCenterTab(root, '3')).toMatchObject({ groupId: 'b', index: 1 });
    expect(findCenterTab(root, '9')).toBeUndefined();
  });

  it('checks structure only: a stray active tab is tolerated, a duplicate id is not', () => {
    expect(traverseCenterGroups(tree(g('a', ['1'], 'x')))).toHaveLength(1);
    expect(() => traverseCenterGroups(tree(b('horizontal', 0.5, g('a', []), g('a', []))))).toThrow('Duplicate center tab group id: a');
  });
});

describe('tree operations', () => {
  const base = () =>
    normalizeCenterTree(
      tree(b('horizontal', 0.4, g('a', ['1', '2', '3'], '2'), b('vertical', 0.5, g('b', ['4'], '4'), g('c', ['5', '6'], '5')))),
    ).root;

  it('checks validity first: an invalid tree throws before anything happens', () => {
    const bad = tree(g('a', ['1']));
    expect(() => reorderCenterTab(bad, 'a', '1', 0)).toThrow('Center tab group a has no active tab');
    expect(() => closeCenterTab(bad, '1')).toThrow('Center tab group a has no active tab');
    expect(() => setCenterBranchRatio(tree(b('horizontal', 3, g('a', []), g('b', []))), [], 0.5)).toThrow(
      'root has an out-of-range branch ratio',
    );
  });

  it('replaceCenterGroup swaps a group for a subtree and checks the result', () => {
    const next = replaceCenterGroup(base(), 'b', tree(b('horizontal', 0.5, g('b', ['4'], '4'), g('d', []))));
    expect(show(next)).toBe('h0.4(a[1,*2,3]|v0.5(h0.5(b[*4]|d[])|c[*5,6]))');
    expect(() => replaceCenterGroup(base(), 'zz', createEmptyCenterGroup('d'))).toThrow('Unknown center tab group: zz');
    expect(() => replaceCenterGroup(base(), 'b', createCenterGroup('d', ['1']))).toThrow('Duplicate center tab id: 1');
  });

  it.each([
    ['left', 'v0.5(h0.3(n[]|b[*4])|c[*5,6])'],
    ['right', 'v0.5(h0.3(b[*4]|n[])|c[*5,6])'],
    ['above', 'v0.5(v0.3(n[]|b[*4])|c[*5,6])'],
    ['below', 'v0.5(v0.3(b[*4]|n[])|c[*5,6])'],
  ] as const)('splitCenterGroup %s', (direction, expected) => {
    const next = splitCenterGroup(base(), 'b', createEmptyCenterGroup('n'), direction, 0.3);
    expect(show(next).replace('h0.4(a[1,*2,3]|', '').slice(0, -1)).toBe(expected);
  });

  it('splitCenterGroup clamps the ratio, shares untouched groups and refuses bad ids', () => {
    const before = base();
    const next = splitCenterGroup(before, 'a', createEmptyCenterGroup('n'), 'right', 0.99);
    expect(show(next)).toMatch(/^h0.4\(h0.9\(a\[1,\*2,3\]\|n\[\]\)/);
    if (next.kind !== 'branch' || before.kind !== 'branch') throw new Error('shape');
    expect(next.second).toBe(before.second);
    expect(() => splitCenterGroup(before, 'a', createEmptyCenterGroup('c'), 'left')).toThrow('Duplicate center tab group id: c');
    expect(() => splitCenterGroup(before, 'zz', createEmptyCenterGroup('n'), 'left')).toThrow('Unknown center tab group: zz');
  });

  it('setCenterBranchRatio follows a path, clamps, and rejects paths through groups', () => {
    expect(show(setCenterBranchRatio(base(), ['second'], 0.01))).toBe('h0.4(a[1,*2,3]|v0.1(b[*4]|c[*5,6]))');
    expect(show(setCenterBranchRatio(base(), [], NaN))).toMatch(/^h0.5\(/);
    const same = base();
    expect(setCenterBranchRatio(same, [], 0.4)).toBe(same);
    expect(() => setCenterBranchRatio(base(), ['first'], 0.5)).toThrow('Center branch path points to a tab group');
    expect(() => setCenterBranchRatio(base(), ['first', 'second'], 0.5)).toThrow('Center branch path traverses through a tab group');
  });

  it('reorderCenterTab moves within the bar, clamps the index and keeps the active tab', () => {
    expect(show(reorderCenterTab(base(), 'a', '1', 2)).slice(0, 16)).toBe('h0.4(a[*2,3,1]|v');
    expect(show(reorderCenterTab(base(), 'a', '3', -5)).slice(0, 16)).toBe('h0.4(a[3,1,*2]|v');
    expect(show(reorderCenterTab(base(), 'a', '1', 99)).slice(0, 16)).toBe('h0.4(a[*2,3,1]|v');
    const same = base();
    expect(reorderCenterTab(same, 'a', '2', 1)).toBe(same);
    expect(() => reorderCenterTab(base(), 'a', '4', 0)).toThrow('Tab 4 is not in center tab group a');
    expect(() => reorderCenterTab(base(), 'x', '4', 0)).toThrow('Unknown center tab group: x');
  });

  it('moveCenterTab into another bar: the moved tab becomes active, the source takes its first tab', () => {
    expect(show(moveCenterTab(base(), '2', 'c', 1))).toBe('h0.4(a[*1,3]|v0.5(b[*4]|c[5,*2,6]))');
    expect(show(moveCenterTab(base(), '1', 'c'))).toBe('h0.4(a[*2,3]|v0.5(b[*4]|c[5,6,*1]))');
    expect(show(moveCenterTab(base(), '1', 'b', -3))).toBe('h0.4(a[*2,3]|v0.5(b[*1,4]|c[*5,6]))');
  });

  it('moveCenterTab within its own group is a reorder that defaults to the end', () => {
    expect(show(moveCenterTab(base(), '1', 'a')).slice(0, 16)).toBe('h0.4(a[*2,3,1]|v');
  });

  it('moveCenterTab prunes an emptied source unless asked to keep it', () => {
    expect(show(moveCenterTab(base(), '4', 'a', 0))).toBe('h0.4(a[*4,1,2,3]|c[*5,6])');
    expect(show(moveCenterTab(base(), '4', 'a', 0, { preserveEmptySource: true }))).toBe('h0.4(a[*4,1,2,3]|v0.5(b[]|c[*5,6]))');
    expect(() => moveCenterTab(base(), '9', 'a')).toThrow('Unknown center tab: 9');
    expect(() => moveCenterTab(base(), '1', 'zz')).toThrow('Unknown center tab group: zz');
  });

  it('moveCenterTabToNewGroup splits the target and keeps an emptied source', () => {
    expect(show(moveCenterTabToNewGroup(base(), '4', 'a', 'n', 'left'))).toBe('h0.4(h0.5(n[*4]|a[1,*2,3])|v0.5(b[]|c[*5,6]))');
    expect(show(moveCenterTabToNewGroup(base(), '2', 'a', 'n', 'below'))).toBe('h0.4(v0.5(a[*1,3]|n[*2])|v0.5(b[*4]|c[*5,6]))');
    expect(() => moveCenterTabToNewGroup(base(), '2', 'a', 'c', 'below')).toThrow('Duplicate center tab group id: c');
    expect(() => moveCenterTabToNewGroup(base(), '2', 'zz', 'n', 'below')).toThrow('Unknown center tab group: zz');
  });

  it.each([
    ['an inactive tab leaves the active tab alone', '1', undefined, 'a[*2,3]'],
    ['the active tab goes to its right-hand neighbour', '2', undefined, 'a[1,*3]'],
    ['the preferred successor wins when it is in the group', '2', '1', 'a[*1,3]'],
    ['a preferred tab of another group is ignored', '2', '5', 'a[1,*3]'],
  ])('closeCenterTab: %s', (_name, tabId, preferred, expected) => {
    expect(show(closeCenterTab(base(), tabId, preferred)).slice(5, 5 + expected.length)).toBe(expected);
  });

  it('closeCenterTab of the last tab activates the new last tab', () => {
    const root = normalizeCenterTree(tree(g('a', ['1', '2', '3'], '3'))).root;
    expect(show(closeCenterTab(root, '3'))).toBe('a[1,*2]');
  });

  it('closeCenterTab removes an emptied group and its branch; the sibling takes the space', () => {
    expect(show(closeCenterTab(base(), '4'))).toBe('h0.4(a[1,*2,3]|c[*5,6])');
    const single = normalizeCenterTree(tree(g('a', ['1'], '1'))).root;
    expect(show(closeCenterTab(single, '1'))).toBe('a[]');
    const same = base();
    expect(closeCenterTab(same, 'nope')).toBe(same);
  });

  it('closeEmptyCenterGroup prunes only an empty group, never the root', () => {
    const withEmpty = splitCenterGroup(base(), 'c', createEmptyCenterGroup('n'), 'right');
    expect(show(closeEmptyCenterGroup(withEmpty, 'n'))).toBe(show(base()));
    expect(() => closeEmptyCenterGroup(base(), 'a')).toThrow('Center tab group a is not empty');
    expect(() => closeEmptyCenterGroup(base(), 'zz')).toThrow('Unknown center tab group: zz');
    const root = createEmptyCenterGroup('r');
    expect(closeEmptyCenterGroup(root, 'r')).toBe(root);
  });

  it('never mutates its input', () => {
    const before = base();
    const picture = show(before);
    moveCenterTab(before, '2', 'c');
    closeCenterTab(before, '4');
    moveCenterTabToNewGroup(before, '1', 'b', 'n', 'left');
    expect(show(before)).toBe(picture);
  });
});

describe('small helpers', () => {
  it.each([
    [[], 0, 'a', undefined],
    [['a'], 0, 'a', undefined],
    [['a', 'b', 'c'], 1, 'b', 'c'],
    [['a', 'b', 'c'], 2, 'c', 'b'],
    [['a', 'b', 'c'], 0, 'a', 'b'],
  ] as const)('neighborActiveTabAfterClose(%j, %i, %s) = %s', (ids, index, closed, expected) => {
    expect(neighborActiveTabAfterClose(ids, index, closed)).toBe(expected);
  });

  it.each([
    [0.05, 0.1],
    [0.95, 0.9],
    [0.42, 0.42],
    [NaN, 0.5],
    [Infinity, 0.5],
  ])('clampCenterSplitRatio(%d) = %d', (input, expected) => {
    expect(clampCenterSplitRatio(input)).toBe(expected);
  });

  it('minimum sizes add dividers along the split and take the larger across it', () => {
    const root = tree(b('horizontal', 0.5, g('a', []), b('vertical', 0.5, g('b', []), g('c', []))));
    expect(getCenterNodeMinimumSize(root)).toEqual({ width: 484, height: 324 });
    expect(getCenterNodeMinimumSize(tree(g('a', [])))).toEqual({ width: 240, height: 160 });
  });

  it.each([
    [{ width: 484, height: 0 }, 'left', true],
    [{ width: 483, height: 999 }, 'right', false],
    [{ width: 0, height: 324 }, 'above', true],
    [{ width: 999, height: 323 }, 'below', false],
  ] as const)('canSplitCenterGroup(%j, %s) = %s', (size, direction, expected) => {
    expect(canSplitCenterGroup(size, direction)).toBe(expected);
  });

  it.each([
    [0.05, 1000, 240, 240, 0.24],
    [0.95, 1000, 240, 240, 0.76],
    [0.3, 1000, 240, 240, 0.3],
    [0.1, 300, 240, 240, 0.5],
    [0.9, 300, 240, 240, 0.5],
    [NaN, 1000, 240, 240, 0.5],
    [0.2, 0, 240, 240, 0.5],
  ])('clampCenterRatioToMinimums(%d, %d, %d, %d) = %d', (ratio, available, a, c, expected) => {
    expect(clampCenterRatioToMinimums(ratio, available, a, c)).toBeCloseTo(expected, 10);
  });

  it('diffPresentedExplorerTabs tells who left and who entered', () => {
    expect(diffPresentedExplorerTabs(['a', 'b'], ['b', 'c'])).toEqual({ hidden: ['a'], presented: ['c'] });
  });
});
