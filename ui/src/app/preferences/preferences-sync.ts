// Keeping every window's preferences current: a save in any window is announced to all windows, and
// each then reads its configuration, session state and shortcuts again and re-applies what they set.
import { bridge, emit, listen } from '$framework';
import { peekCore } from '../core/core.svelte';
import { emitHiddenGlobs } from '../config/config-manager.svelte';
import { applyConfiguredTheme } from '../shell/theme';
import { applyUiZoom } from '../window/zoom';
import { windowPresentation } from '../window/window-presentation.svelte';

export const PREFERENCES_CHANGED_EVENT = 'korvel-preferences-changed';
export const SETTINGS_NAVIGATE_EVENT = 'korvel-settings-navigate';

/** Tells every window that preferences changed; outside the desktop shell it does nothing. */
export async function emitPreferencesChanged(): Promise<void> {
  if (!bridge()) return;
  await emit(PREFERENCES_CHANGED_EVENT);
}

export async function applyPreferencesFromDisk(): Promise<void> {
  const core = peekCore();
  if (!core) return;
  const results = await Promise.allSettled([core.config.reload(), core.state.reload(), core.shortcuts.reload()]);
  for (const r of results) if (r.status === 'rejected') console.error('Could not reload preferences', r.reason);
  applyConfiguredTheme(core.config);
  await applyUiZoom(core.config.uiZoomLevel);
  await windowPresentation.applyPreference();
  if (core.isMainShell && core.isAppBootstrapped) emitHiddenGlobs(core.config.hiddenFileGlobs);
}

/** Subscribes the window to the announcement; returns the unsubscribe function. */
export function setupPreferencesSync(): () => void {
  let unlisten: (() => void) | null = null;
  let stopped = false;
  listen(PREFERENCES_CHANGED_EVENT, () => {
    void applyPreferencesFromDisk();
  }).then(
    (un) => {
      if (stopped) un();
      else unlisten = un;
    },
    () => {},
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
