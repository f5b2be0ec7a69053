// Addresses opened from kit components (a data table's URL cell) go to the system opener, which
// hands them to the desktop's default application; a failure shows as a notice.
import { errorText } from '$framework/errors';
import { setExternalUrlOpener } from 'ostrelan-ui';
import { opener } from '$framework';
import { notifyError } from './notify';

export function installExternalUrlOpener(): void {
  setExternalUrlOpener(async (url) => {
    try {
      await opener.openUrl(url);
    } catch (error) {
      notifyError('Could not open the address', errorText(error));
    }
  });
}
