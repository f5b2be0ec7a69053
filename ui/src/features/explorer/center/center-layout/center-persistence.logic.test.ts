import { describe, expect, it } from 'vitest';
import {
  createCenterLayoutSnapshot,
  isCenterLayoutSnapshot,
  normalizeCenterLayoutSnapshot,
  patchCenterLayoutActiveIdentity,
  validateCenterLayoutSnapshot,
  type CenterLayoutSnapshotV1,
  type CenterTabSnapshot,
} from './center-persistence.logic';
import type { CenterSplitTreeNode } from './center-layout.logic';

const explorer = (id: string, path = '/tmp'): CenterTabSnapshot => ({ kind: 'explorer', id, pinned: false, pane: { id: `p-${id}`, path } });
const module = (id: string, type = 'korvel.module.terminal'): CenterTabSnapshot => ({
  kind: 'module',
  id,
  pinned: false,
  module: { id: `m-${id}`, type },
});

function snapshot(root: unknown, tabs: CenterTabSnapshot[], activeGroupId = 'a', version: unknown = 1): CenterLayoutSnapshotV1 {
  return { version, root, activeGroupId, tabs } as CenterLayoutSnapshotV1;
}

const split = (ratio: unknown, activeA?: string) => ({
  kind: 'branch',
  direction: 'horizontal',
  ratio,
  first: { kind: 'group', id: 'a', tabIds: ['1', '2'], ...(activeA ? { activeTabId: activeA } : {}) },
  second: { kind: 'group', id: 'b', tabIds: ['3'], activeTabId: '3' },
});

describe('validateCenterLayoutSnapshot', () => {
  const good = snapshot(split(0.5, '1'), [explorer('1'), explorer('2'), module('3')]);

  it.each<[string, CenterLayoutSnapshotV1, string[]]>([
    ['a sound snapshot', good, []],
    ['a newer version', { ...good, version: 2 as 1 }, ['Unsupported center layout version: 2']],
    ['an unknown active group', { ...good, activeGroupId: 'zz' }, ['Unknown active center tab group: zz']],
    ['a duplicate record', { ...good, tabs: [...good.tabs, explorer('1')] }, ['Duplicate center tab snapshot id: 1']],
    ['a record not placed', { ...good, tabs: [...good.tabs, explorer('9')] }, ['Center tab snapshot 9 is not placed in the tree']],
    ['a placed tab without record', { ...good, tabs: good.tabs.slice(1) }, ['Center tree tab 1 has no snapshot']],
    [
      'a tab listed in two groups',
      snapshot({ ...split(0.5, '1'), second: { kind: 'group', id: 'b', tabIds: ['1'], activeTabId: '1' } }, [explorer('1'), explorer('2')]),
      ['Duplicate center tab id: 1'],
    ],
    [
      'tree and record errors together',
      { ...good, root: split(7, '1') as unknown as CenterSplitTreeNode, tabs: [explorer('1'), explorer('2')] },
      ['root has an out-of-range branch ratio', 'Center tree tab 3 has no snapshot'],
    ],
  ])('%s', (_name, input, errors) => {
    expect(validateCenterLayoutSnapshot(input).errors).toEqual(errors);
  });
});

describe('normalizeCenterLayoutSnapshot', () => {
  it.each([
    ['a ratio of 0.05 reads as 0.1', 0.05, 0.1],
    ['a non-numeric ratio reads as 0.5', 'wide', 0.5],
  ])('%s', (_name, stored, expected) => {
    const result = normalizeCenterLayoutSnapshot(snapshot(split(stored, '1'), [explorer('1'), explorer('2'), module('3')]));
    expect(result.root.kind === 'branch' && result.root.ratio).toBe(expected);
  });

  it('repairs a stray active tab and an unknown active group, without touching its input', () => {
    const input = snapshot(split(0.5, 'ghost'), [explorer('1'), explorer('2'), module('3')], 'zz');
    const result = normalizeCenterLayoutSnapshot(input);
    expect(result.activeGroupId).toBe('a');
    expect(result.root.kind === 'branch' && result.root.first.kind === 'group' && result.root.first.activeTabId).toBe('1');
    expect(input.activeGroupId).toBe('zz');
  });

  it.each([
    [
      'a tab in two groups',
      snapshot({ ...split(0.5, '1'), second: { kind: 'group', id: 'b', tabIds: ['1'] } }, [explorer('1'), explorer('2')]),
    ],
    ['a placed tab without record', snapshot(split(0.5, '1'), [explorer('1'), explorer('2')])],
    ['an unknown node kind', snapshot({ ...split(0.5), second: { kind: 'panel' } }, [explorer('1'), explorer('2')])],
  ])('rejects %s as a whole', (_name, input) => {
    expect(() => normalizeCenterLayoutSnapshot(input)).toThrow();
  });
});

describe('createCenterLayoutSnapshot', () => {
  it('round-trips through JSON so that absent optional keys vanish', () => {
    const root = { kind: 'group', id: 'a', tabIds: ['1'], activeTabId: '1' } as CenterSplitTreeNode;
    const tab = { kind: 'explorer', id: '1', pinned: false, pinnedLocation: undefined, pane: { id: 'p', path: '/x', extra: undefined } };
    const result = createCenterLayoutSnapshot(root, 'a', [tab as CenterTabSnapshot]);
    expect(JSON.stringify(result)).toBe(
      '{"version":1,"root":{"kind":"group","id":"a","tabIds":["1"],"activeTabId":"1"},"activeGroupId":"a","tabs":[{"kind":"explorer","id":"1","pinned":false,"pane":{"id":"p","path":"/x"}}]}',
    );
  });

  it('rejects an unknown active group with every error', () => {
    const root = { kind: 'group', id: 'a', tabIds: [] } as unknown as CenterSplitTreeNode;
    expect(() => createCenterLayoutSnapshot(root, 'b', [explorer('1')])).toThrow(
      'Unknown active center tab group: b; Center tab snapshot 1 is not placed in the tree',
    );
  });
});

describe('isCenterLayoutSnapshot', () => {
  it.each([
    [{ version: 1, root: null, tabs: [], activeGroupId: 'a' }, true],
    [{ version: 2, root: {}, tabs: [], activeGroupId: 'a' }, false],
    [{ version: 1, tabs: [], activeGroupId: 'a' }, false],
    [{ version: 1, root: {}, tabs: {}, activeGroupId: 'a' }, false],
    [{ version: 1, root: {}, tabs: [], activeGroupId: 3 }, false],
    [[1], false],
    ['text', false],
  ])('%j → %s', (value, expected) => {
    expect(isCenterLayoutSnapshot(value)).toBe(expected);
  });
});

describe('patchCenterLayoutActiveIdentity', () => {
  const base = () => normalizeCenterLayoutSnapshot(snapshot(split(0.5, '1'), [explorer('1'), explorer('2'), module('3')]));

  it('moves focus to a group and a tab without touching the records', () => {
    const input = base();
    const result = patchCenterLayoutActiveIdentity(input, 'a', '2');
    expect(result.activeGroupId).toBe('a');
    expect(result.root.kind === 'branch' && result.root.first.kind === 'group' && result.root.first.activeTabId).toBe('2');
    expect(result.tabs).toEqual(input.tabs);
    expect(patchCenterLayoutActiveIdentity(input, 'b').activeGroupId).toBe('b');
  });

  it('refuses an unknown group or a tab of another group', () => {
    expect(() => patchCenterLayoutActiveIdentity(base(), 'zz')).toThrow('Unknown active center tab group: zz');
    expect(() => patchCenterLayoutActiveIdentity(base(), 'a', '3')).toThrow('Tab 3 is not in active center tab group a');
  });
});
