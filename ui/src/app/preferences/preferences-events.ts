// The announcement that preferences changed, and the settings window's navigation event: what any
// manager that saves a preference needs, without the window's Core.
import { bridge, emit } from '$framework';

export const PREFERENCES_CHANGED_EVENT = 'korvel-preferences-changed';
export const SETTINGS_NAVIGATE_EVENT = 'korvel-settings-navigate';

/** Tells every window that preferences changed; outside the desktop shell it does nothing. */
export async function emitPreferencesChanged(): Promise<void> {
  if (!bridge()) return;
  await emit(PREFERENCES_CHANGED_EVENT);
}
