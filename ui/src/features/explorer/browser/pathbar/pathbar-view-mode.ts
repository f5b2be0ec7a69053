// The view-mode button group of a pane: one icon button per registered view whose command the pane
// offers, the current view active; in the overflow menu the same actions form a submenu.
import { core } from '$app_core/core/core.svelte';
import type { CommandPane } from '$app_core/commands/types';
import { getViewRegistry } from '$plugins/host/view-registry.svelte';
import { getViewModeButtonGroupActions, type BuiltinButtonGroupAction } from '$shared/ui/builtin-button-groups';
import type { ExplorerPane } from '../../panes/explorer-pane.svelte';

export function viewModeActions(pane: ExplorerPane): BuiltinButtonGroupAction[] {
  return getViewModeButtonGroupActions(pane, {
    views: () =>
      getViewRegistry()
        .getAllViews()
        .map((v) => ({ id: v.id, name: v.name, icon: v.icon })),
    viewMode: (p) => p.view.viewMode,
    toolbarItem: (commandId, p) => {
      const item = core.commands.getCommandAsToolbarItem(commandId, p as unknown as CommandPane);
      if (!item || !item.isAvailable) return undefined;
      return { disabled: item.isDisabled, tooltip: item.command.tooltip, label: item.command.label, run: () => void item.execute() };
    },
  });
}
