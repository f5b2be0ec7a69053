// The view commands: "core.view.mode", the drop-down of the view modes, with one "core.view.{id}" per
// registered file view in the registry's order. The list follows the registry.
import type { Command, CommandContext, CommandProvider } from '$app_core/commands/types';
import type { FileBrowserViewProvider } from '$plugins/host/types';

export const VIEW_COMMANDS_PROVIDER_ID = 'korvel.commands.view';
export const VIEW_MODE_COMMAND_ID = 'core.view.mode';
const FALLBACK_ICON = 'material-symbols:view-list-outline';

/** What the commands use of a pane (an explorer pane's view manager). */
interface ViewModePane {
  view: { viewMode: string };
}

function viewOf(ctx: CommandContext): ViewModePane['view'] | null {
  const view = (ctx.pane as unknown as Partial<ViewModePane> | undefined)?.view;
  return view && typeof view.viewMode === 'string' ? view : null;
}

export interface ViewCommandsRegistry {
  getAllViews(): FileBrowserViewProvider[];
  getView(id: string): FileBrowserViewProvider | undefined;
}

export function viewModeCommandId(viewId: string): string {
  return `core.view.${viewId}`;
}

/** The commands for the views registered now. */
export function buildViewCommands(registry: ViewCommandsRegistry): Command[] {
  const children: Command[] = registry.getAllViews().map((v) => ({
    id: viewModeCommandId(v.id),
    label: `${v.name} View`,
    description: `Switch to ${v.name.toLowerCase()} view`,
    icon: v.icon,
    category: 'View',
    contextKeys: ['always'],
    when: (ctx) => viewOf(ctx) !== null && (!v.collectionOnly || ctx.hasPropertySchema),
    action: (ctx) => {
      const view = viewOf(ctx);
      if (view) view.viewMode = v.id;
    },
  }));
  const currentIcon = (ctx: CommandContext) => {
    const mode = viewOf(ctx)?.viewMode;
    return (mode && registry.getView(mode)?.icon) || registry.getView('details')?.icon || FALLBACK_ICON;
  };
  return [
    {
      id: VIEW_MODE_COMMAND_ID,
      label: 'View Mode',
      description: 'Change the file view mode',
      category: 'View',
      icon: FALLBACK_ICON,
      contextKeys: ['always'],
      when: (ctx) => viewOf(ctx) !== null,
      presentation: (ctx) => ({ icon: currentIcon(ctx) }),
      defaultPlacements: [{ area: 'toolbar', priority: 60, showLabel: false, icon: currentIcon }],
      children,
      action: () => {},
    },
  ];
}

export function viewCommands(registry: ViewCommandsRegistry): CommandProvider {
  return { type: 'command', id: VIEW_COMMANDS_PROVIDER_ID, name: 'View Commands', commands: buildViewCommands(registry) };
}

/** What refreshing needs of the command manager. */
export interface ViewCommandsTarget {
  getProviderName(providerId: string): string | undefined;
  refreshProviderCommands(providerId: string, commands: Command[]): void;
}

/** Hands the current list to the command manager (once the provider is registered there). */
export function refreshViewCommands(registry: ViewCommandsRegistry, commands: ViewCommandsTarget): void {
  if (commands.getProviderName(VIEW_COMMANDS_PROVIDER_ID) === undefined) return;
  commands.refreshProviderCommands(VIEW_COMMANDS_PROVIDER_ID, buildViewCommands(registry));
}

let unwatch: (() => void) | null = null;

/** Refreshes now and after every change of the registry (installed once per window). */
export function watchViewCommands(
  registry: ViewCommandsRegistry & { onChange(listener: () => void): () => void },
  commands: ViewCommandsTarget,
): void {
  refreshViewCommands(registry, commands);
  if (unwatch) return;
  unwatch = registry.onChange(() => refreshViewCommands(registry, commands));
}
