import { ComboboxManager, provideCombobox } from '../menu/combobox.svelte';
import { ContextMenuManager, provideContextMenu } from '../menu/context-menu.svelte';
import { getCommandBarState, type CommandBarState } from './command-bar-state.svelte';
import { provideModalManager, type ModalManager } from './modal/manager.svelte';
import { providePopoverManager, type PopoverManager } from './popover.svelte';
import { getToastManager, type ToastManager } from './toast.svelte';
import { getTooltipManager, type TooltipManager } from './tooltip.svelte';

export interface OverlaySetupOptions {
  maxToasts?: number;
}

export interface Overlays {
  contextMenu: ContextMenuManager;
  combobox: ComboboxManager;
  popover: PopoverManager;
  modal: ModalManager;
  toast: ToastManager;
  tooltip: TooltipManager;
  commandBar: CommandBarState;
}

/**
 * Creates every overlay manager of a window. Call once while the window's root component
 * initialises; the root then mounts one host per overlay kind.
 */
export function setupOverlays(options: OverlaySetupOptions = {}): Overlays {
  const contextMenu = provideContextMenu(new ContextMenuManager());
  const combobox = provideCombobox(new ComboboxManager());
  const popover = providePopoverManager();
  const modal = provideModalManager();
  const toast = getToastManager(options.maxToasts ?? 5);
  if (options.maxToasts !== undefined) toast.maxToasts = options.maxToasts;
  const tooltip = getTooltipManager();
  const commandBar = getCommandBarState();
  return { contextMenu, combobox, popover, modal, toast, tooltip, commandBar };
}
