// Light tabs for the centre's unit tests: an explorer tab with a path, or a module tab.

import type { ModuleInstance, PaneContext, TabContext } from '../tab-context';
import type { CenterTabSnapshot } from './center-persistence.logic';

export interface FakeTab extends TabContext {
  events: string[];
  pane: (PaneContext & { path: string }) | undefined;
}

export function fakePane(id: string, path: string): PaneContext & { path: string } {
  const pane = {
    id,
    path,
    get displayName() {
      return pane.path.split('/').filter(Boolean).pop() ?? pane.path;
    },
    navigation: {
      get currentPath() {
        return pane.path;
      },
      canBack: false,
      canForward: false,
      async navigateTo(p: string) {
        pane.path = p;
      },
    },
    toSnapshot: () => ({ id, path: pane.path, historyStack: [pane.path], historyIndex: 0, selectedPaths: [] }),
  };
  return pane;
}

function baseTab(id: string, pane: FakeTab['pane'], moduleInstance: ModuleInstance | undefined): FakeTab {
  const events: string[] = [];
  const tab: FakeTab = {
    id,
    pinned: false,
    pinnedLocation: undefined,
    pane,
    moduleInstance,
    events,
    get isFileExplorer() {
      return !moduleInstance;
    },
    get displayName() {
      return moduleInstance ? moduleInstance.type : (pane?.displayName ?? 'New Tab');
    },
    createdAt: 0,
    directoryHost: {
      onTabActivated: () => events.push('activated'),
      onTabDeactivated: () => events.push('deactivated'),
      destroy: () => events.push('host-destroyed'),
    },
    get isAwayFromPinnedLocation() {
      return false;
    },
    init: () => events.push('init'),
    destroy: () => events.push('destroy'),
    ensureLoaded: async () => {
      events.push('loaded');
    },
    updateModuleState(state: unknown) {
      if (moduleInstance) moduleInstance.state = state;
    },
    toCenterSnapshot(): CenterTabSnapshot {
      if (moduleInstance) return { kind: 'module', id, pinned: tab.pinned, module: { ...moduleInstance } };
      return { kind: 'explorer', id, pinned: tab.pinned, pane: pane!.toSnapshot() };
    },
  };
  return tab;
}

export function explorerTab(id: string, path = `/home/${id}`): FakeTab {
  return baseTab(id, fakePane(`pane-${id}`, path), undefined);
}

export function moduleTab(id: string, type: string, state?: unknown, instanceId = `inst-${id}`): FakeTab {
  return baseTab(id, undefined, { id: instanceId, type, state });
}

/** Sequential ids for groups made at run time, so that trees read predictably. */
export function sequentialIds(prefix = 'g'): () => string {
  let n = 0;
  return () => `${prefix}${(n += 1)}`;
}
