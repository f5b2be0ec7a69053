// What the centre's views share: the tab operations, the module registry, the docks and the bus.

import { getContext, setContext } from 'svelte';
import type { ModuleRegistry } from '$app_core/modules/module-registry.svelte';
import type { ContextMenuManager } from 'ostrelan-ui';
import type { CenterController } from '../center-controller';

export interface CenterViewEvents {
  requestLayoutSettled(reason: string, affectedIds?: string[]): void;
  onLayoutSettled(handler: () => void): () => void;
}

export interface CenterViewContext {
  controller: CenterController;
  registry: ModuleRegistry;
  events: CenterViewEvents;
  menu: ContextMenuManager | undefined;
  /** Dock positions a module type may move to (the dock's own rules). */
  canPlaceInDock(type: string, position: 'left' | 'right' | 'bottom'): boolean;
  /** Whether the group at the window's top-right corner carries the window controls (the right dock is hidden). */
  windowControlsInCenter?(): boolean;
}

/** Which window edges a group touches (the root touches top, left and right). */
export interface CenterEdges {
  top: boolean;
  left: boolean;
  right: boolean;
}

const KEY = Symbol('korvel-center-view');

export function provideCenterView(context: CenterViewContext): void {
  setContext(KEY, context);
}

export function useCenterView(): CenterViewContext {
  const context = getContext<CenterViewContext | undefined>(KEY);
  if (!context) throw new Error('The centre views need a CenterSplitTree above them');
  return context;
}
