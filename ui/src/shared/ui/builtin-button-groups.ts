// Built-in button groups that toolbars can place; the one preset is the pane's view-mode group.
import type { ButtonGroupItem } from 'ostrelan-ui';
import { SystemIcons } from 'ostrelan-ui/icons';

export type BuiltinButtonGroupPreset = 'view-mode';

export interface BuiltinButtonGroupAction {
  id: string;
  label: string;
  icon?: string;
  active: boolean;
  disabled: boolean;
  title: string;
  execute: () => void;
}

/** A registered file view, in the view registry's order (ascending priority, then id). */
export interface ButtonGroupView {
  id: string;
  name: string;
  icon?: string;
}

/** The command manager's toolbar item of a command for a pane, or nothing when it is not available. */
export interface ButtonGroupToolbarItem {
  disabled?: boolean;
  tooltip?: string;
  label?: string;
  run: () => void;
}

/**
 * Where the view-mode group reads from: the view registry, the pane's current view, and the command
 * manager. The explorer's toolbar passes them; without them there are no actions.
 */
export interface ViewModeSources<P> {
  views(): ButtonGroupView[];
  viewMode(pane: P): string | undefined;
  toolbarItem(commandId: string, pane: P): ButtonGroupToolbarItem | undefined;
}

export function getBuiltinButtonGroupLabel(_preset: BuiltinButtonGroupPreset): string {
  return 'View mode';
}

export function getBuiltinButtonGroupIcon(_preset: BuiltinButtonGroupPreset): string {
  return SystemIcons.viewMode;
}

export function getViewModeButtonGroupActions<P>(pane: P | null | undefined, sources?: ViewModeSources<P>): BuiltinButtonGroupAction[] {
  if (!pane || !sources) return [];
  const current = sources.viewMode(pane);
  const out: BuiltinButtonGroupAction[] = [];
  for (const view of sources.views()) {
    const item = sources.toolbarItem(`core.view.${view.id}`, pane);
    if (!item) continue;
    out.push({
      id: view.id,
      label: view.name,
      icon: view.icon,
      active: current === view.id,
      disabled: !!item.disabled,
      title: item.tooltip || item.label || view.name,
      execute: () => item.run(),
    });
  }
  return out;
}

export function getBuiltinButtonGroupActions<P>(
  _preset: BuiltinButtonGroupPreset,
  pane: P | null | undefined,
  sources?: ViewModeSources<P>,
): BuiltinButtonGroupAction[] {
  return getViewModeButtonGroupActions(pane, sources);
}

export function toIconOnlyButtonGroupItems(
  actions: BuiltinButtonGroupAction[],
): (ButtonGroupItem & { 'aria-label': string; 'aria-pressed': boolean })[] {
  return actions.map((a) => ({
    id: a.id,
    icon: a.icon,
    iconOnly: true,
    label: a.label,
    active: a.active,
    disabled: a.disabled,
    title: a.title,
    'aria-label': a.label,
    'aria-pressed': a.active,
    onclick: () => a.execute(),
  }));
}
