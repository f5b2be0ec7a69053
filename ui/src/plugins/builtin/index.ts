// The built-in plugins in registration order, grouped as start-up registers them: previews, metadata,
// views, modules, then commands. Each subsystem adds its plugins here as it is built.
import type { KorvelPlugin } from '../host/types';
import { builtinCommandsPlugin } from './commands';
import { navigatorPlugin } from './navigator';

export const builtinPreviewPlugins: KorvelPlugin[] = [];
export const builtinMetadataPlugins: KorvelPlugin[] = [];
export const builtinViewPlugins: KorvelPlugin[] = [];
export const builtinModulePlugins: KorvelPlugin[] = [navigatorPlugin()];
export const builtinCommandPlugins: KorvelPlugin[] = [];

export function builtinPlugins(): KorvelPlugin[] {
  return [
    ...builtinPreviewPlugins,
    ...builtinMetadataPlugins,
    ...builtinViewPlugins,
    ...builtinModulePlugins,
    ...builtinCommandPlugins,
    builtinCommandsPlugin(),
  ];
}
