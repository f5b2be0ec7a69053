// Application bundles (folders ending in ".app") and disk images (".dmg") met on disks, shares and
// downloads: their previews, icons, the uninstall of a bundle and the (refused) install of an image.
import { SystemIcons } from 'ostrelan-ui/icons';
import type { KorvelPlugin, PreviewProvider } from '$plugins/host/types';
import AppPreview from './AppPreview.svelte';
import AppThumbnail from './AppThumbnail.svelte';
import DmgPreview from './DmgPreview.svelte';
import DmgThumbnail from './DmgThumbnail.svelte';
import { DMG_GENERIC_ICON, isAppBundleName, isDmgName } from './app-format';

export const macosAppPreviewProvider: PreviewProvider = {
  type: 'preview',
  id: 'korvel.macos-app.preview',
  name: 'macOS App Preview',
  priority: 110,
  extensions: ['app'],
  categories: ['folder'],
  thumbnail: AppThumbnail,
  surface: AppPreview,
  canHandle: (file) => isAppBundleName(file.name),
};

export const macosAppPlugin: KorvelPlugin = {
  id: 'korvel.macos-app',
  name: 'macOS App Bundle',
  version: '1.0.0',
  icons: [SystemIcons.folder, SystemIcons.delete, SystemIcons.check, SystemIcons.close, SystemIcons.chevronDown],
  providers: [macosAppPreviewProvider],
};

export const dmgPreviewProvider: PreviewProvider = {
  type: 'preview',
  id: 'korvel.dmg-handler.preview',
  name: 'DMG Preview',
  priority: 105,
  extensions: ['dmg'],
  thumbnail: DmgThumbnail,
  surface: DmgPreview,
  canHandle: (file) => isDmgName(file.name),
};

export const dmgHandlerPlugin: KorvelPlugin = {
  id: 'korvel.dmg-handler',
  name: 'DMG Handler',
  version: '1.0.0',
  icons: [DMG_GENERIC_ICON, SystemIcons.downloads, SystemIcons.check, SystemIcons.close, SystemIcons.chevronDown],
  providers: [dmgPreviewProvider],
};
