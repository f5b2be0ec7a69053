// What the docks ask of the centre: moving a module between a dock and the centre's tab groups, and the
// pane the inspector modules show. The centre's controller provides it; the page hands it, the centre's
// view and the saving of the active Layout to the docks.
import type { ContextMenuManager } from 'ostrelan-ui';
import type { DockPosition } from './dock-arrangement.logic';
import type { SplitPlacement } from './module-manager.svelte';
import type { ModuleProviderProps, ModuleRegistry } from './module-registry.svelte';

export interface DockCenter {
  readonly center: { readonly activeGroup: { readonly id: string }; readonly inspectorExplorerPane: ModuleProviderProps['pane'] };
  movePanelModuleToCenter(instanceId: string, groupId: string, index?: number): boolean;
  moveCenterModuleToPanel(tabId: string, position: DockPosition, groupId?: string, index?: number): boolean;
  moveCenterModuleToNewPanelGroup(tabId: string, position: DockPosition, targetGroupId: string, placement: SplitPlacement): boolean;
}

/** What the docks hand the centre's view: its controller, the module registry, the layout events and the docks' state. */
export interface DockCenterViewProps<C extends DockCenter> {
  controller: C;
  registry: ModuleRegistry;
  events: {
    requestLayoutSettled(reason: string, affectedIds?: string[]): void;
    onLayoutSettled(handler: () => void): () => void;
  };
  menu?: ContextMenuManager;
  canPlaceInDock: (type: string, position: DockPosition) => boolean;
  leftDockCollapsed?: boolean;
  rightDockCollapsed?: boolean;
  onToggleDock?: (position: 'left' | 'right') => void;
  windowControlsInCenter?: () => boolean;
}
