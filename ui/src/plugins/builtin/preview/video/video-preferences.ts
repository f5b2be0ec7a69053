// The player's preferences in the plugin's storage (loop, volume, captions, fit), loaded once per page
// and written through on every change; and the plugin's playback settings.
import { PluginStorage } from '$plugins/host/storage';
import { getPluginSettingsService } from '$plugins/host/settings.svelte';
import type { VideoFitMode, VideoPlayerSurface } from './video-player.logic';

export const VIDEO_PLUGIN_ID = 'korvel.video';
export const VIDEO_SETTINGS_KEYS = ['autoplayPreview', 'autoplayFullscreen', 'startMutedPreview', 'startMutedFullscreen'] as const;
export const VIDEO_STORAGE_KEYS = ['loop', 'volume', 'captionsEnabled', 'fitMode'] as const;

export interface VideoPlayerPreferences {
  loop: boolean;
  volume: number;
  captionsEnabled: boolean;
  fitMode: VideoFitMode;
}
export const DEFAULT_VIDEO_PREFERENCES: VideoPlayerPreferences = { loop: true, volume: 1, captionsEnabled: true, fitMode: 'contain' };

export function clampVolume(v: unknown): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? v : 1;
  return Math.min(1, Math.max(0, n));
}
export function readPreferences(stored: Partial<Record<string, unknown>>): VideoPlayerPreferences {
  return {
    loop: typeof stored.loop === 'boolean' ? stored.loop : DEFAULT_VIDEO_PREFERENCES.loop,
    volume: stored.volume === null || stored.volume === undefined ? 1 : clampVolume(stored.volume),
    captionsEnabled: typeof stored.captionsEnabled === 'boolean' ? stored.captionsEnabled : DEFAULT_VIDEO_PREFERENCES.captionsEnabled,
    fitMode: stored.fitMode === 'cover' ? 'cover' : 'contain',
  };
}

export interface PreferenceStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

let prefs: VideoPlayerPreferences = { ...DEFAULT_VIDEO_PREFERENCES };
let loading: Promise<VideoPlayerPreferences> | null = null;
let loaded = false;
// Preferences the user changed while the stored ones were still being read: the reading must not
// put the old values back (a captions toggle in the first moments flipped back on its own).
let changedWhileLoading: Partial<VideoPlayerPreferences> = {};
let storeOverride: PreferenceStore | null = null;
const store = (): PreferenceStore => storeOverride ?? PluginStorage.forPlugin(VIDEO_PLUGIN_ID);

/** Loads once per page; concurrent callers share the one load. */
export function loadVideoPreferences(): Promise<VideoPlayerPreferences> {
  if (!loading) {
    loading = (async () => {
      const stored: Record<string, unknown> = {};
      for (const key of VIDEO_STORAGE_KEYS) {
        try {
          stored[key] = await store().get(key);
        } catch {
          // an unreadable value takes its default
        }
      }
      prefs = { ...readPreferences(stored), ...changedWhileLoading };
      changedWhileLoading = {};
      loaded = true;
      return prefs;
    })();
  }
  return loading;
}
export function videoPreferencesLoaded(): boolean {
  return loaded;
}
export function currentVideoPreferences(): VideoPlayerPreferences {
  return prefs;
}
export function setVideoPreference<K extends keyof VideoPlayerPreferences>(key: K, value: VideoPlayerPreferences[K]): void {
  const v = (key === 'volume' ? clampVolume(value) : value) as VideoPlayerPreferences[K];
  prefs = { ...prefs, [key]: v };
  if (!loaded) changedWhileLoading = { ...changedWhileLoading, [key]: v };
  void store()
    .set(key, v)
    .catch((err) => console.error(`Video preference "${key}" could not be stored`, err));
}
export function resetVideoPreferencesForTests(s: PreferenceStore | null = null): void {
  prefs = { ...DEFAULT_VIDEO_PREFERENCES };
  loading = null;
  loaded = false;
  changedWhileLoading = {};
  storeOverride = s;
}

const SETTING_DEFAULTS: Record<string, boolean> = {
  autoplayPreview: true,
  startMutedPreview: true,
  autoplayFullscreen: true,
  startMutedFullscreen: false,
};
function setting(key: string): boolean {
  try {
    const v = getPluginSettingsService().get(VIDEO_PLUGIN_ID, key);
    return typeof v === 'boolean' ? v : SETTING_DEFAULTS[key];
  } catch {
    return SETTING_DEFAULTS[key];
  }
}
export function playbackSettings(surface: VideoPlayerSurface): { autoplay: boolean; startMuted: boolean } {
  return surface === 'fullscreen'
    ? { autoplay: setting('autoplayFullscreen'), startMuted: setting('startMutedFullscreen') }
    : { autoplay: setting('autoplayPreview'), startMuted: setting('startMutedPreview') };
}
