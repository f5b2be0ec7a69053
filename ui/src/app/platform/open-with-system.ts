// A file handed to its default application. The system says nothing when that application cannot
// start (or when none is registered), so the window does: the system's reason shows as an error
// notice, and the promise still rejects for callers that go on only after a successful open.
import { errorText } from '$framework/errors';
import { opener } from '$framework';
import { notifyError } from '../shell/notify';

export async function openWithSystem(path: string): Promise<void> {
  try {
    await opener.openPath(path);
  } catch (error) {
    const name = path.split('/').filter(Boolean).pop() ?? path;
    notifyError(`${name} could not be opened`, errorText(error), 8000);
    throw error;
  }
}
