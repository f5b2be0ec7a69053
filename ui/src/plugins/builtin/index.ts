// The built-in plugins in registration order, grouped as start-up registers them: previews, metadata,
// views, modules, then commands. Each subsystem adds its plugins here, in its place in the order.
import type { KorvelPlugin } from '../host/types';
import { builtinCommandsPlugin } from './commands';
import { defaultPreviewPlugin } from './preview/default';
import { textPreviewPlugin } from './preview/text';
import { folderPreviewPlugin } from './preview/folder';
import { steamGamePlugin } from './preview/steam-game';
import { databasePlugin } from './preview/database';
import { archivePlugin } from './preview/archive';
import { previewModulePlugin } from './modules/preview';
import { recentsPlugin } from './modules/recents';
import { searchModulePlugin } from '$features/explorer/search/search-module';
import { navigatorPlugin } from './navigator';
import { builtinViewPlugins as viewPlugins } from './views';

// korvel.steam-game first; … korvel.nfo come with their subsystems, before korvel.text.
export const builtinPreviewPlugins: KorvelPlugin[] = [steamGamePlugin, archivePlugin, folderPreviewPlugin, databasePlugin, textPreviewPlugin, defaultPreviewPlugin];
export const builtinMetadataPlugins: KorvelPlugin[] = [];
export const builtinViewPlugins: KorvelPlugin[] = viewPlugins();
// korvel.module.page … between korvel.module.preview and korvel.recents.
export const builtinModulePlugins: KorvelPlugin[] = [navigatorPlugin(), previewModulePlugin, searchModulePlugin(), recentsPlugin];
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
