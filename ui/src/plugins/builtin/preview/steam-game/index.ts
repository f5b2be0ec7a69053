// Installed games of a Steam library: the game's art as its thumbnail, and a preview of what the
// client's files on disk say about it.
import { SystemIcons } from 'ostrelan-ui/icons';
import type { KorvelPlugin } from '$plugins/host/types';
import SteamGamePreview from './SteamGamePreview.svelte';
import {
  DEFAULT_PLAYTIME_DISPLAY,
  PLAYTIME_DISPLAY_SELECT_OPTIONS,
  STEAM_GAME_PLUGIN_ID,
  isSteamLibraryCommonGameDir,
} from './steam-format';
import { lazyComponent } from '$shared/ui/lazy-component';

export const steamGamePlugin: KorvelPlugin = {
  id: STEAM_GAME_PLUGIN_ID,
  name: 'Steam Games',
  version: '1.0.0',
  icons: ['mdi:microsoft-windows', 'mdi:apple', 'mdi:linux', 'simple-icons:steam', SystemIcons.help],
  settings: {
    title: 'Steam game preview',
    fields: [
      {
        key: 'playtimeDisplay',
        type: 'select',
        label: 'Playtime format',
        description: 'How locally recorded play time is shown below the game title (from Steam userdata/localconfig).',
        default: DEFAULT_PLAYTIME_DISPLAY,
        options: PLAYTIME_DISPLAY_SELECT_OPTIONS.map((o) => ({ value: o.value, label: o.label })),
      },
    ],
  },
  providers: [
    {
      type: 'preview',
      id: 'korvel.steam-game.preview',
      name: 'Steam Game Preview',
      priority: 125,
      extensions: [],
      categories: ['folder'],
      canHandle: (file) => file.is_dir === true && isSteamLibraryCommonGameDir(file.path),
      thumbnail: lazyComponent(() => import('./SteamGameThumbnail.svelte')),
      surface: SteamGamePreview,
    },
  ],
};
