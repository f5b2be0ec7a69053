// The dock arrangement document (version 9): three docks of module groups, stored as one JSON text for
// all Layouts. Version 8 documents are migrated on load.

/** One module shown in a dock or a centre tab: its type, its own id and the state it keeps. */
export type ModuleInstance = {
  id: string;
  type: string;
  title?: string;
  state?: unknown;
};

export type DockPosition = 'left' | 'right' | 'bottom';
export type ModulePosition = DockPosition | 'center';
export type PanelArrangement = 'tabs' | 'split-v' | 'split-h';

export const DOCK_POSITIONS: readonly DockPosition[] = ['left', 'right', 'bottom'];
export const DOCK_ARRANGEMENT_VERSION = 9;
export const MODULE_TYPE_PREFIX = 'korvel.module.';

export interface ModuleGroup {
  id: string;
  modules: ModuleInstance[];
  activeModuleId?: string;
  size?: number;
  collapsed?: boolean;
}

export interface PanelConfig {
  position: DockPosition;
  arrangement: PanelArrangement;
  groups: ModuleGroup[];
  size: number;
  collapsed: boolean;
  maximized?: boolean;
}

export interface DockPanels {
  left: PanelConfig;
  right: PanelConfig;
  bottom: PanelConfig;
}

export interface DockArrangementDocument {
  config: { panels: DockPanels };
  moduleStates: Record<string, unknown>;
  version: number;
}

export interface DockLayout {
  panels: DockPanels;
  moduleStates: Record<string, unknown>;
}

/** "korvel.module.navigator" and "navigator" name the same provider. */
export function shortModuleType(type: string): string {
  return type.startsWith(MODULE_TYPE_PREFIX) ? type.slice(MODULE_TYPE_PREFIX.length) : type;
}

export function sameModuleType(a: string, b: string): boolean {
  return shortModuleType(a) === shortModuleType(b);
}

export function createDefaultDockLayout(): DockLayout {
  return {
    panels: {
      left: {
        position: 'left',
        arrangement: 'tabs',
        groups: [
          {
            id: 'default-left',
            modules: [
              { id: 'nav-default', type: 'navigator' },
              { id: 'workspace-list-default', type: 'workspace-list' },
              { id: 'property-browser-default', type: 'property-browser' },
            ],
            activeModuleId: 'nav-default',
          },
        ],
        size: 256,
        collapsed: false,
      },
      right: {
        position: 'right',
        arrangement: 'tabs',
        groups: [
          {
            id: 'inspector-default',
            modules: [
              { id: 'preview-default', type: 'preview' },
              { id: 'page-default', type: 'page' },
            ],
            activeModuleId: 'preview-default',
          },
        ],
        size: 360,
        collapsed: false,
      },
      bottom: { position: 'bottom', arrangement: 'tabs', groups: [{ id: 'default-bottom', modules: [] }], size: 200, collapsed: true },
    },
    moduleStates: {},
  };
}

export function cloneDockLayout(layout: DockLayout): DockLayout {
  return structuredClone(layout);
}

export function toDockArrangementDocument(layout: DockLayout): DockArrangementDocument {
  const panel = (p: PanelConfig): PanelConfig => {
    const out: PanelConfig = { position: p.position, arrangement: p.arrangement, groups: p.groups, size: p.size, collapsed: p.collapsed };
    if (p.maximized !== undefined) out.maximized = p.maximized;
    return out;
  };
  return structuredClone({
    config: { panels: { left: panel(layout.panels.left), right: panel(layout.panels.right), bottom: panel(layout.panels.bottom) } },
    moduleStates: layout.moduleStates,
    version: DOCK_ARRANGEMENT_VERSION,
  });
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function migrateFromVersion8(document: Record<string, unknown>): Record<string, unknown> {
  const copy = structuredClone(document);
  const panels = (isRecord(copy.config) && isRecord(copy.config.panels) ? copy.config.panels : {}) as Record<string, unknown>;
  const removed: string[] = [];
  let hasPropertyBrowser = false;
  for (const position of DOCK_POSITIONS) {
    const panel = panels[position];
    if (!isRecord(panel) || !Array.isArray(panel.groups)) continue;
    for (const group of panel.groups as unknown[]) {
      if (!isRecord(group) || !Array.isArray(group.modules)) continue;
      const kept = (group.modules as unknown[]).filter((m) => {
        const isTags = isRecord(m) && typeof m.type === 'string' && shortModuleType(m.type) === 'tags';
        if (isTags) removed.push(String((m as Record<string, unknown>).id));
        return !isTags;
      });
      group.modules = kept;
      if (kept.some((m) => isRecord(m) && typeof m.type === 'string' && shortModuleType(m.type) === 'property-browser')) {
        hasPropertyBrowser = true;
      }
      const active = group.activeModuleId;
      if (active !== undefined && !kept.some((m) => isRecord(m) && m.id === active)) {
        const first = kept.find(isRecord);
        if (first) group.activeModuleId = first.id;
        else delete group.activeModuleId;
      }
    }
  }
  if (!hasPropertyBrowser && isRecord(panels.left)) {
    const left = panels.left;
    if (!Array.isArray(left.groups)) left.groups = [];
    const groups = left.groups as Record<string, unknown>[];
    if (groups.length === 0) groups.push({ id: 'default-left', modules: [] });
    const first = groups[0];
    if (!Array.isArray(first.modules)) first.modules = [];
    const modules = first.modules as Record<string, unknown>[];
    const at = modules.findIndex((m) => isRecord(m) && typeof m.type === 'string' && shortModuleType(m.type) === 'workspace-list');
    modules.splice(at < 0 ? 0 : at + 1, 0, { id: 'property-browser-default', type: 'property-browser' });
  }
  if (isRecord(copy.moduleStates)) for (const id of removed) delete copy.moduleStates[id];
  copy.version = DOCK_ARRANGEMENT_VERSION;
  return copy;
}

function isInstance(value: unknown): value is ModuleInstance {
  return isRecord(value) && typeof value.id === 'string' && typeof value.type === 'string';
}

function isGroup(value: unknown): value is ModuleGroup {
  return isRecord(value) && typeof value.id === 'string' && Array.isArray(value.modules) && value.modules.every(isInstance);
}

function isPanel(value: unknown, position: DockPosition): value is PanelConfig {
  return (
    isRecord(value) &&
    Array.isArray(value.groups) &&
    value.groups.every(isGroup) &&
    (value.position === undefined || value.position === position)
  );
}

/**
 * Migrates, checks and adopts a stored document. Throws "Unsupported panel layout version {v};
 * expected 8 or 9" or "Invalid current panel layout snapshot".
 */
export function dockLayoutFromDocument(document: unknown): { layout: DockLayout; migrated: boolean } {
  const version = isRecord(document) ? document.version : undefined;
  if (version !== 8 && version !== 9) {
    throw new Error(`Unsupported panel layout version ${String(version)}; expected 8 or 9`);
  }
  const current = version === 8 ? migrateFromVersion8(document as Record<string, unknown>) : (document as Record<string, unknown>);
  const panels = isRecord(current.config) ? current.config.panels : undefined;
  if (!isRecord(panels) || !DOCK_POSITIONS.every((p) => isPanel(panels[p], p))) {
    throw new Error('Invalid current panel layout snapshot');
  }
  const fixPanel = (p: PanelConfig, position: DockPosition): PanelConfig => ({
    ...p,
    position,
    arrangement: p.arrangement === 'split-v' || p.arrangement === 'split-h' ? p.arrangement : 'tabs',
    size: typeof p.size === 'number' && Number.isFinite(p.size) ? p.size : position === 'bottom' ? 200 : position === 'left' ? 256 : 360,
    collapsed: p.collapsed === true,
  });
  const typed = panels as unknown as DockPanels;
  const layout: DockLayout = structuredClone({
    panels: { left: fixPanel(typed.left, 'left'), right: fixPanel(typed.right, 'right'), bottom: fixPanel(typed.bottom, 'bottom') },
    moduleStates: isRecord(current.moduleStates) ? current.moduleStates : {},
  });
  return { layout, migrated: version !== DOCK_ARRANGEMENT_VERSION };
}

export interface FoundModule {
  instance: ModuleInstance;
  position: DockPosition;
  group: ModuleGroup;
  groupId: string;
  index: number;
}

export function findModuleIn(layout: DockLayout, instanceId: string): FoundModule | undefined {
  for (const position of DOCK_POSITIONS) {
    for (const group of layout.panels[position].groups) {
      const index = group.modules.findIndex((m) => m.id === instanceId);
      if (index >= 0) return { instance: group.modules[index], position, group, groupId: group.id, index };
    }
  }
  return undefined;
}

export function findModulesByTypeIn(layout: DockLayout, type: string): FoundModule[] {
  const out: FoundModule[] = [];
  for (const position of DOCK_POSITIONS) {
    for (const group of layout.panels[position].groups) {
      group.modules.forEach((instance, index) => {
        if (sameModuleType(instance.type, type)) out.push({ instance, position, group, groupId: group.id, index });
      });
    }
  }
  return out;
}

/** Flex weights of the expanded groups, normalised so that they add up to 1. */
export function expandedGroupShares(groups: readonly ModuleGroup[]): Map<string, number> {
  const expanded = groups.filter((g) => !g.collapsed);
  const total = expanded.reduce((sum, g) => sum + (g.size ?? 1), 0);
  return new Map(expanded.map((g) => [g.id, total > 0 ? (g.size ?? 1) / total : 1 / expanded.length]));
}

/** Moves weight between two neighbours; neither goes below 0.2. */
export function resizeGroupPair(firstSize: number, secondSize: number, delta: number, minimum = 0.2): [number, number] {
  const total = firstSize + secondSize;
  let first = firstSize + delta;
  if (first < minimum) first = minimum;
  if (total - first < minimum) first = total - minimum;
  if (first < minimum) first = total / 2;
  return [first, total - first];
}

export function clampDockSize(position: DockPosition, size: number): number {
  if (position === 'bottom') return Math.min(600, Math.max(100, size));
  return Math.max(200, size);
}
