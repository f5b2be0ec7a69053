// Conversions between the live centre and what a Layout stores.

import { withoutLegacyPageTabHeaderState } from '$app_core/modules/page-tab-state';
import {
  isPageTabModuleType,
  normalizeCenterLayoutSnapshot,
  type CenterLayoutSnapshotV1,
  type CenterTabSnapshot,
} from '../center-layout/center-persistence.logic';
import type { CenterSplitTreeNode } from '../center-layout/center-layout.logic';
import { uuidv4 } from '$shared/utils/uuid';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function canonicalTab(tab: CenterTabSnapshot): CenterTabSnapshot {
  const copy = JSON.parse(JSON.stringify(tab)) as CenterTabSnapshot;
  if (copy.kind === 'explorer' && isRecord(copy.pane)) {
    delete (copy.pane as Record<string, unknown>).columnConfig;
  } else if (copy.kind === 'module' && isRecord(copy.module) && isPageTabModuleType(copy.module.type)) {
    if ('state' in copy.module) copy.module.state = withoutLegacyPageTabHeaderState(copy.module.state);
  }
  return copy;
}

/** The canonical stored form of a live capture: no pane columns, no page-tab fold state. */
export function createLayoutCenterSnapshot(capture: CenterLayoutSnapshotV1): CenterLayoutSnapshotV1 {
  if (!isRecord(capture)) throw new Error('Center layout snapshot is not an object');
  const tabs = Array.isArray(capture.tabs) ? capture.tabs.map((t) => (isRecord(t) ? canonicalTab(t) : t)) : capture.tabs;
  return normalizeCenterLayoutSnapshot({
    version: capture.version,
    root: capture.root,
    activeGroupId: capture.activeGroupId,
    tabs,
  } as CenterLayoutSnapshotV1);
}

/** A canonical copy in which every tab, group, pane and module instance has a fresh id. */
export function duplicateLayoutCenterSnapshot(snapshot: CenterLayoutSnapshotV1, newId: () => string = uuidv4): CenterLayoutSnapshotV1 {
  const canonical = createLayoutCenterSnapshot(snapshot);
  const tabIds = new Map<string, string>();
  const groupIds = new Map<string, string>();
  const tabId = (id: string) => {
    if (!tabIds.has(id)) tabIds.set(id, newId());
    return tabIds.get(id)!;
  };
  const mapNode = (node: CenterSplitTreeNode): CenterSplitTreeNode => {
    if (node.kind === 'group') {
      const id = newId();
      groupIds.set(node.id, id);
      const mapped: { kind: 'group'; id: string; tabIds: string[]; activeTabId?: string } = {
        kind: 'group',
        id,
        tabIds: node.tabIds.map(tabId),
      };
      if (node.activeTabId !== undefined) mapped.activeTabId = tabId(node.activeTabId);
      return mapped;
    }
    return { kind: 'branch', direction: node.direction, ratio: node.ratio, first: mapNode(node.first), second: mapNode(node.second) };
  };
  const root = mapNode(canonical.root);
  const tabs = canonical.tabs.map((tab): CenterTabSnapshot => {
    if (tab.kind === 'explorer') return { ...tab, id: tabId(tab.id), pane: { ...tab.pane, id: newId() } };
    return { ...tab, id: tabId(tab.id), module: { ...tab.module, id: newId() } };
  });
  return normalizeCenterLayoutSnapshot({
    version: 1,
    root,
    activeGroupId: groupIds.get(canonical.activeGroupId) ?? '',
    tabs,
  });
}

export function resolveNewLayoutStartPath(defaultDirectory: string | undefined | null, homePath: string | undefined | null): string {
  const dir = (defaultDirectory ?? '').trim();
  if (dir !== '') return dir;
  const home = (homePath ?? '').trim();
  return home !== '' ? home : '/';
}
