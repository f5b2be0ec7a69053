// Opening the settings window (one for the whole application: a second request brings it forward and
// moves it to the asked section).
import { errorText } from '$framework/errors';
import { invoke } from '$framework';
import { notifyError } from '../shell/notify';

/**
 * Opens the settings window, at `initialCategory` when given ("toolbar" with a target such as
 * "pathbar" asks for "toolbar:pathbar"); a failure is shown as a toast.
 */
export async function openSettingsWindow(initialCategory?: string, toolbarTarget?: string): Promise<boolean> {
  if (initialCategory === 'toolbar' && toolbarTarget) initialCategory = `toolbar:${toolbarTarget}`;
  try {
    await invoke('open_settings_window_cmd', initialCategory === undefined ? {} : { initialCategory });
    return true;
  } catch (error) {
    notifyError('Could not open the settings window', errorText(error));
    return false;
  }
}

/** The older name of `openSettingsWindow`. */
export const openSettingsModal = openSettingsWindow;
