// Activating a file in the explorer's views by the Open Behavior preference.
import { invoke } from '$framework';
import { core } from '$app_core/core/core.svelte';
import { openWithSystem } from '$app_core/platform/open-with-system';
import { getPreviewRegistry } from '$plugins/host/preview-registry.svelte';
import { parseOpenWithOverrides, resolvePrimaryOpenAction, type OpenFile } from './primary-open';

/**
 * Opens `file` as its preference says: with the chosen application, in a page tab (`openFullscreen`,
 * where the view has one), or with the system default application.
 */
export async function openFileByPreference(file: OpenFile, openFullscreen?: (file: OpenFile) => Promise<boolean> | boolean): Promise<void> {
  const registry = getPreviewRegistry();
  const action = resolvePrimaryOpenAction(file, parseOpenWithOverrides(core.config.openWithOverrides, registry), registry as never);
  if (action.type === 'app') {
    await invoke('open_path_with_handler_cmd', { filePath: file.path, appBundlePath: action.appBundlePath });
    core.events.emit('core.file.opened' as never, { path: file.path } as never);
    return;
  }
  if (action.type === 'preview' && openFullscreen && (await openFullscreen(file))) return;
  await openWithSystem(file.path);
}
