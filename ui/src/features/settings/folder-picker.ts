// The folder picker of the settings pages: the system's folder dialog, opened at the current folder.
import { dialog } from '$framework';

export async function pickFolder(title: string, current: string): Promise<string | null> {
  try {
    const chosen = await dialog.open({ title, directory: true, multiple: false, ...(current ? { defaultPath: current } : {}) });
    return typeof chosen === 'string' && chosen ? chosen : null;
  } catch {
    return null;
  }
}
