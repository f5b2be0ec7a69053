// The drag payload shared by the centre's tab bars, its edge drop zones and the dock's tab bars.

import type { ModulePosition } from './dock-arrangement.logic';

export const MODULE_PLACEMENT_SCOPE = 'module-placement';

export type PlacementSource =
  { host: 'center'; groupId: string; tabId?: string } | { host: 'panel'; position: 'left' | 'right' | 'bottom'; groupId: string };

export type ModulePlacementDragPayload =
  | { kind: 'explorer'; tabId: string; source: { host: 'center'; groupId: string } }
  | { kind: 'module'; instanceId: string; moduleType: string; source: PlacementSource };

export interface PlacementGhost {
  icon?: string;
  label: string;
}

export interface PlacementDragItem {
  [key: string]: unknown;
  id: string;
  scope: typeof MODULE_PLACEMENT_SCOPE;
  ghost: PlacementGhost;
  placement: ModulePlacementDragPayload;
}

export function placementDragData(payload: ModulePlacementDragPayload, ghost: PlacementGhost): PlacementDragItem {
  return {
    id: payload.kind === 'explorer' ? payload.tabId : payload.instanceId,
    scope: MODULE_PLACEMENT_SCOPE,
    ghost,
    placement: payload,
  };
}

export function placementPayload(item: unknown): ModulePlacementDragPayload | undefined {
  if (typeof item !== 'object' || item === null) return undefined;
  const payload = (item as { placement?: unknown }).placement;
  if (typeof payload !== 'object' || payload === null) return undefined;
  const kind = (payload as { kind?: unknown }).kind;
  return kind === 'explorer' || kind === 'module' ? (payload as ModulePlacementDragPayload) : undefined;
}

export function canPlacePayload(
  payload: ModulePlacementDragPayload | undefined,
  position: ModulePosition,
  canPlaceModule: (type: string, position: ModulePosition) => boolean,
): boolean {
  if (!payload) return false;
  if (payload.kind === 'explorer') return position === 'center';
  return canPlaceModule(payload.moduleType, position);
}

/** The tab id a centre payload carries (explorer or centre module), else none. */
export function centerTabIdOf(payload: ModulePlacementDragPayload | undefined): string | undefined {
  if (!payload) return undefined;
  if (payload.kind === 'explorer') return payload.tabId;
  return payload.source.host === 'center' ? payload.source.tabId : undefined;
}
