// The built-in plugins in registration order, grouped as start-up registers them: previews, metadata,
// views, modules, then commands. Each subsystem adds its plugins here, in its place in the order.
import type { KorvelPlugin } from '../host/types';
import { builtinCommandsPlugin } from './commands';
import { defaultPreviewPlugin } from './preview/default';
import { textPreviewPlugin } from './preview/text';
import { svgPreviewPlugin } from './preview/svg';
import { htmlPreviewPlugin } from './preview/html';
import { markdownPreviewPlugin } from './preview/markdown';
import { nfoPreviewPlugin } from './preview/nfo';
import { folderPreviewPlugin } from './preview/folder';
import { gitFolderPlugin } from './preview/git-folder';
import { workspaceFolderPreviewPlugin } from './preview/workspace';
import { steamGamePlugin } from './preview/steam-game';
import { imagePlugin } from './preview/image';
import { pdfPlugin } from './preview/pdf';
import { databasePlugin } from './preview/database';
import { archivePlugin } from './preview/archive';
import { audioPlugin } from './preview/audio';
import { docxPlugin } from './preview/docx';
import { pptxPlugin } from './preview/pptx';
import { spreadsheetPlugin } from './preview/spreadsheet';
import { videoPlugin } from './preview/video';
import { cameraRawPlugin } from './preview/camera-raw';
import { model3dPlugin } from './preview/model3d';
import { fontPlugin } from './preview/font';
import { previewModulePlugin } from './modules/preview';
import { pageModulePlugin } from './modules/page';
import { recentsPlugin } from './modules/recents';
import { pageTabModulePlugin } from './modules/page-tab';
import { propertyBrowserModulePlugin } from './modules/property-browser';
import { propertyBrowserCommandsPlugin } from './modules/property-browser/property-browser-commands';
import { webBrowserPlugin } from './modules/web-browser';
import { helpModulePlugin } from './modules/help';
import { tutorialsPlugin } from './modules/learning';
import { workspaceListPlugin } from './modules/workspace-list';
import { terminalPlugin } from './modules/terminal';
import { searchModulePlugin } from '$features/explorer/search/search-module';
import { navigatorPlugin } from './navigator';
import { builtinViewPlugins as viewPlugins } from './views';
import { metadataPlugins, rawMetadataModulePlugin } from './metadata';
import { networkCommandsPlugin } from '$features/network/core-network';
import { workspaceCommandsPlugin } from '$plugins/builtin/commands/workspace-commands/workspace-commands.plugin';
import { dmgHandlerPlugin, macosAppPlugin } from '$features/apps';

// korvel.steam-game first; … korvel.svg, korvel.html, korvel.markdown, korvel.nfo before korvel.text.
export const builtinPreviewPlugins: KorvelPlugin[] = [
  steamGamePlugin,
  macosAppPlugin,
  dmgHandlerPlugin,
  archivePlugin,
  workspaceFolderPreviewPlugin,
  gitFolderPlugin,
  folderPreviewPlugin,
  databasePlugin,
  cameraRawPlugin,
  imagePlugin,
  videoPlugin,
  audioPlugin,
  model3dPlugin,
  fontPlugin,
  pdfPlugin,
  docxPlugin,
  pptxPlugin,
  spreadsheetPlugin,
  svgPreviewPlugin,
  htmlPreviewPlugin,
  markdownPreviewPlugin,
  nfoPreviewPlugin,
  textPreviewPlugin,
  defaultPreviewPlugin,
];
export const builtinMetadataPlugins: KorvelPlugin[] = metadataPlugins();
export const builtinViewPlugins: KorvelPlugin[] = viewPlugins();
// In this order: navigator, file preview, (page), raw metadata, terminal, recents, (learning, workspace
// list, property browser), file tab, help, web browser; the search panel follows the file preview.
export const builtinModulePlugins: KorvelPlugin[] = [
  navigatorPlugin(),
  previewModulePlugin,
  searchModulePlugin(),
  pageModulePlugin,
  rawMetadataModulePlugin,
  terminalPlugin,
  recentsPlugin,
  tutorialsPlugin,
  workspaceListPlugin,
  propertyBrowserModulePlugin,
  pageTabModulePlugin,
  helpModulePlugin,
  webBrowserPlugin,
];
export const builtinCommandPlugins: KorvelPlugin[] = [networkCommandsPlugin(), workspaceCommandsPlugin(), propertyBrowserCommandsPlugin()];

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
