// Keeping every window's preferences current: a save in any window is announced to all windows, and
// each then reads its configuration, session state and shortcuts again and re-applies what they set.
// The window hands over what is reloaded when it subscribes.
import { listen } from '$framework';
import { emitHiddenGlobs, type ConfigManager } from '../config/config-manager.svelte';
import { applyConfiguredTheme } from '../shell/theme';
import { applyUiZoom } from '../window/zoom';
import { windowPresentation } from '../window/window-presentation.svelte';
import { PREFERENCES_CHANGED_EVENT } from './preferences-events';

export { emitPreferencesChanged, PREFERENCES_CHANGED_EVENT, SETTINGS_NAVIGATE_EVENT } from './preferences-events';

/** What a window reloads and re-applies: its configuration, session state and shortcuts. */
export interface PreferencesTarget {
  readonly config: ConfigManager;
  readonly state: { reload(): Promise<unknown> };
  readonly shortcuts: { reload(): Promise<unknown> };
  readonly isMainShell: boolean;
  readonly isAppBootstrapped: boolean;
}

export async function applyPreferencesFromDisk(core: PreferencesTarget): Promise<void> {
  const results = await Promise.allSettled([core.config.reload(), core.state.reload(), core.shortcuts.reload()]);
  for (const r of results) if (r.status === 'rejected') console.error('Could not reload preferences', r.reason);
  applyConfiguredTheme(core.config);
  await applyUiZoom(core.config.uiZoomLevel);
  await windowPresentation.applyPreference();
  if (core.isMainShell && core.isAppBootstrapped) emitHiddenGlobs(core.config.hiddenFileGlobs);
}

/** Subscribes the window to the announcement; returns the unsubscribe function. */
export function setupPreferencesSync(core: PreferencesTarget): () => void {
  let unlisten: (() => void) | null = null;
  let stopped = false;
  listen(PREFERENCES_CHANGED_EVENT, () => {
    void applyPreferencesFromDisk(core);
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
