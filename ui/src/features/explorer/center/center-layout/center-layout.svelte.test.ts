import { describe, expect, it } from 'vitest';
import { CenterLayoutManager } from './center-layout.svelte';
import type { CenterSplitTreeNode } from './center-layout.logic';
import { explorerTab, moduleTab, sequentialIds } from './test-tabs';

function show(node: CenterSplitTreeNode): string {
  if (node.kind === 'group') return `${node.id}[${node.tabIds.map((t) => (t === node.activeTabId ? `*${t}` : t)).join(',')}]`;
  return `${node.direction[0]}${node.ratio}(${show(node.first)}|${show(node.second)})`;
}

// Group ids come from one counter per manager: "g1" at construction, then g2, g3, …
let nextId: () => string = sequentialIds();

function manager() {
  nextId = sequentialIds();
  return new CenterLayoutManager(nextId);
}

/** g1[a,b,c] | g2[d]; tabs a..c explorer, d a module. */
function twoGroups() {
  const m = manager();
  for (const id of ['a', 'b', 'c']) m.addTab(explorerTab(id));
  m.splitGroup('g1', nextId(), 'right');
  m.addTab(moduleTab('d', 'korvel.module.terminal'));
  return m;
}

describe('CenterLayoutManager', () => {
  it('starts and clears to one empty active group', () => {
    const m = manager();
    expect(show(m.root)).toBe('g1[]');
    expect(m.activeGroupId).toBe('g1');
    m.addTab(explorerTab('a'));
    m.clear();
    expect(show(m.root)).toBe('g2[]');
    expect(m.activeGroupId).toBe('g2');
    expect(m.tabsArray).toEqual([]);
    expect(m.inspectorExplorerPane).toBeUndefined();
  });

  it('addTab activates by default, or keeps the group focus and notes explorer recency only', () => {
    const m = twoGroups();
    expect(show(m.root)).toBe('h0.5(g1[a,b,*c]|g2[*d])');
    expect(m.activeGroupId).toBe('g2');
    m.addTab(explorerTab('e'), { groupId: 'g1', index: 0, activate: false });
    expect(show(m.root)).toBe('h0.5(g1[e,a,b,*c]|g2[*d])');
    expect(m.activeGroupId).toBe('g2');
    expect(m.explorerRecencyOldestFirst).toEqual(['a', 'b', 'c', 'e']);
    expect(m.activationRecencyOldestFirst).toEqual(['a', 'b', 'c', 'd']);
    expect(() => m.addTab(explorerTab('a'))).toThrow('Duplicate center tab id: a');
    expect(() => m.addTab(explorerTab('z'), { groupId: 'nope' })).toThrow('Unknown center tab group: nope');
  });

  it('an unactivated tab becomes active in a group that had none', () => {
    const m = manager();
    m.addTab(explorerTab('a'), { activate: false });
    expect(show(m.root)).toBe('g1[*a]');
  });

  it('derives active, presented and inspector values', () => {
    const m = twoGroups();
    expect(m.activeTab?.id).toBe('d');
    expect(m.activeExplorerPane).toBeUndefined();
    expect(m.inspectorExplorerPane?.id).toBe('pane-c');
    expect(m.presentedTabs.map((t) => t.id)).toEqual(['c', 'd']);
    expect(m.presentedExplorerTabs.map((t) => t.id)).toEqual(['c']);
    expect(m.groupForExplorerPane('pane-a')?.id).toBe('g1');
    expect(m.groupForModuleInstance('inst-d')?.id).toBe('g2');
    m.activateTab('a');
    expect(m.activeExplorerPane?.id).toBe('pane-a');
    expect(m.inspectorExplorerPane?.id).toBe('pane-a');
  });

  it('activateTab and activateGroup answer whether anything changed', () => {
    const m = twoGroups();
    expect(m.activateTab('d')).toBe(false);
    expect(m.activateTab('zz')).toBe(false);
    expect(m.activateTab('b')).toBe(true);
    expect(m.activeGroupId).toBe('g1');
    expect(m.activateGroup('g1')).toBe(false);
    expect(m.activateGroup('zz')).toBe(false);
    expect(m.activateGroup('g2')).toBe(true);
    expect(m.activationRecencyOldestFirst.at(-1)).toBe('d');
  });

  it('closing the active tab prefers the most recently used tab of its group', () => {
    const m = manager();
    for (const id of ['a', 'b', 'c', 'd']) m.addTab(explorerTab(id));
    m.activateTab('b');
    m.activateTab('d');
    expect(m.removeTab('d')?.id).toBe('d');
    expect(show(m.root)).toBe('g1[a,*b,c]');
    expect(m.activationRecencyOldestFirst).not.toContain('d');
    expect(m.tabs.has('d')).toBe(false);
  });

  it('closing the active tab without recency goes to the right-hand neighbour, else the new last tab', () => {
    const m = manager();
    for (const id of ['a', 'b', 'c']) m.addTab(explorerTab(id), { activate: false });
    // Only "a" became active (first into an empty group); nothing was ever recorded as used.
    m.activateTab('b');
    const fresh = new CenterLayoutManager(sequentialIds());
    fresh.restore(m.toSnapshot(), m.tabsArray);
    fresh.removeTab('b');
    expect(show(fresh.root)).toBe('g1[a,*c]');
    fresh.removeTab('c');
    expect(show(fresh.root)).toBe('g1[*a]');
  });

  it('closing the last tab of a split group removes the group; of the only group leaves it empty', () => {
    const m = twoGroups();
    m.removeTab('d');
    expect(show(m.root)).toBe('g1[a,b,*c]');
    expect(m.activeGroupId).toBe('g1');
    for (const id of ['a', 'b', 'c']) m.removeTab(id);
    expect(show(m.root)).toBe('g1[]');
    expect(m.removeTab('zz')).toBeUndefined();
  });

  it('moveTab activates the target group; dragging the only tab out removes its group', () => {
    const m = twoGroups();
    m.moveTab('a', 'g2', 0);
    expect(show(m.root)).toBe('h0.5(g1[b,*c]|g2[*a,d])');
    expect(m.activeGroupId).toBe('g2');
    expect(m.tabsArray.map((t) => t.id)).toEqual(['b', 'c', 'a', 'd']);
    m.moveTab('d', 'g1');
    m.moveTab('a', 'g1');
    expect(show(m.root)).toBe('g1[b,c,d,*a]');
  });

  it('moveTabToNewGroup respects measured sizes and the only-tab rule, and keeps an emptied source', () => {
    const m = twoGroups();
    expect(m.moveTabToNewGroup('d', 'g2', 'below')).toBeUndefined();
    m.setGroupMeasuredSize('g1', { width: 400, height: 800 });
    expect(m.canSplitGroup('g1', 'left')).toBe(false);
    expect(m.canSplitGroup('g1', 'above')).toBe(true);
    expect(m.canSplitGroup('g2', 'left')).toBe(true);
    expect(m.canSplitGroup('zz', 'left')).toBe(false);
    expect(m.moveTabToNewGroup('d', 'g1', 'left')).toBeUndefined();
    expect(m.moveTabToNewGroup('d', 'g1', 'above')).toBe('g3');
    expect(show(m.root)).toBe('h0.5(v0.5(g3[*d]|g1[a,b,*c])|g2[])');
    expect(m.activeGroupId).toBe('g3');
  });

  it('closeEmptyGroup closes only an empty non-root group', () => {
    const m = twoGroups();
    m.splitGroup('g2', nextId(), 'below');
    expect(m.activeGroupId).toBe('g3');
    expect(m.closeEmptyGroup('g2')).toBe(false);
    expect(m.closeEmptyGroup('zz')).toBe(false);
    expect(m.closeEmptyGroup('g3')).toBe(true);
    expect(show(m.root)).toBe('h0.5(g1[a,b,*c]|g2[*d])');
    expect(m.activeGroupId).toBe('g1');
    const single = manager();
    expect(single.closeEmptyGroup('g1')).toBe(false);
  });

  it('setBranchRatio and reorderTab rebuild what they change', () => {
    const m = twoGroups();
    m.setBranchRatio([], 0.02);
    expect(show(m.root)).toBe('h0.1(g1[a,b,*c]|g2[*d])');
    m.reorderTab('c', 0);
    expect(show(m.root)).toBe('h0.1(g1[*c,a,b]|g2[*d])');
    expect(m.tabsArray.map((t) => t.id)).toEqual(['c', 'a', 'b', 'd']);
    m.reorderTab('zz', 0);
  });

  describe('drag previews', () => {
    it('cancel puts back the tree, including the group the tab came from', () => {
      const m = twoGroups();
      const before = m.root;
      m.previewMoveTab('d', 'g1', 1);
      expect(show(m.root)).toBe('h0.5(g1[a,*d,b,c]|g2[])');
      m.previewReorderTab('d', 3);
      expect(show(m.root)).toBe('h0.5(g1[a,b,c,*d]|g2[])');
      expect(m.cancelLiveReorder()).toBe(true);
      expect(m.root).toBe(before);
      expect(m.activeGroupId).toBe('g2');
      expect(m.tabsArray.map((t) => t.id)).toEqual(['a', 'b', 'c', 'd']);
      expect(m.cancelLiveReorder()).toBe(false);
    });

    it('commit removes the groups the drag emptied, and only those', () => {
      const m = twoGroups();
      m.splitGroup('g1', nextId(), 'below');
      m.previewMoveTab('d', 'g1', 0);
      expect(show(m.root)).toBe('h0.5(v0.5(g1[*d,a,b,c]|g3[])|g2[])');
      expect(m.commitLiveReorder()).toBe(true);
      expect(show(m.root)).toBe('v0.5(g1[*d,a,b,c]|g3[])');
      expect(m.commitLiveReorder()).toBe(false);
    });
  });

  describe('restore and toSnapshot', () => {
    it('restores a snapshot taken from another manager, in tree order', () => {
      const m = twoGroups();
      m.moveTab('a', 'g2');
      const snap = m.toSnapshot();
      const tabs = [...m.tabsArray].reverse();
      const other = manager();
      other.restore(snap, tabs);
      expect(show(other.root)).toBe(show(m.root));
      expect(other.activeGroupId).toBe(snap.activeGroupId);
      expect(other.tabsArray.map((t) => t.id)).toEqual(['b', 'c', 'd', 'a']);
      expect(other.activationRecencyOldestFirst).toEqual(['a']);
      // The given order (a, c, b), then the active tab's activation moves "a" to the newest end.
      expect(other.explorerRecencyOldestFirst).toEqual(['c', 'b', 'a']);
      expect(other.toSnapshot()).toEqual(snap);
    });

    it('refuses a registry that does not match', () => {
      const m = twoGroups();
      const snap = m.toSnapshot();
      const other = manager();
      expect(() => other.restore(snap, m.tabsArray.slice(1))).toThrow('Center tab registry does not match the snapshot');
      expect(() => other.restore(snap, [...m.tabsArray.slice(1), explorerTab('x')])).toThrow('Missing restored center tab: a');
      expect(() => other.restore({ ...snap, activeGroupId: 'zz' }, m.tabsArray)).toThrow('Unknown active center tab group: zz');
      expect(show(other.root)).toBe('g1[]');
    });
  });
});
