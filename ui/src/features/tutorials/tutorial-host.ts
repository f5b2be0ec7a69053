// The facade tutorial steps run against, and the window the demo handlers reach, both over the Core.
import type { TabContextLike } from '$app_core/core/managers';
import type { DemoWindowHost } from './demo-workspace';
import type { DockSide, TutorialHostFacade } from './tutorial-types';

interface CoreLike {
  modules: {
    revealModule(type: string, options?: { position?: DockSide }): unknown;
    findModulesByType(type: string): { instance: { id: string }; position: string; groupId: string }[];
    getPanel(position: DockSide): { collapsed: boolean; groups: { id: string; collapsed?: boolean; activeModuleId?: string | null }[] };
  };
  openExternalLocation(path: string): unknown;
}

export function createTutorialHost(core: CoreLike): TutorialHostFacade {
  return {
    revealModule: (type, options) => core.modules.revealModule(type, { position: options?.position }),
    navigateTo: (path) => void Promise.resolve(core.openExternalLocation(path)).catch(() => {}),
    isModuleVisible: (type) =>
      core.modules.findModulesByType(type).some((hit) => {
        if (hit.position === 'center') return false;
        const panel = core.modules.getPanel(hit.position as DockSide);
        const group = panel.groups.find((g) => g.id === hit.groupId);
        return !panel.collapsed && !!group && !group.collapsed && group.activeModuleId === hit.instance.id;
      }),
  };
}

interface WindowCoreLike {
  systemPaths: { home?: string };
  openExternalLocation(path: string): unknown;
  activeTab: TabContextLike | null;
  activePane: unknown;
  tabsArray: TabContextLike[];
  switchToTab(id: string): void;
  closeTab(id: string): void;
  createTab(path?: string): unknown;
  openFileTab(path: string): Promise<{ id: string }>;
  state: { refreshWorkspaceFolderSummaries(): Promise<unknown> };
}

export function windowDemoHost(core: WindowCoreLike, invoke: DemoWindowHost['invoke']): DemoWindowHost {
  return {
    home: () => core.systemPaths.home ?? null,
    invoke,
    openExternalLocation: (path) => core.openExternalLocation(path),
    activeTab: () => core.activeTab as never,
    activePane: () => core.activePane as never,
    tabs: () => core.tabsArray as never,
    switchToTab: (id) => core.switchToTab(id),
    closeTab: (id) => core.closeTab(id),
    createTab: (path) => core.createTab(path),
    openFileTab: (path) => core.openFileTab(path),
    refreshWorkspaceSummaries: () => core.state.refreshWorkspaceFolderSummaries(),
  };
}
