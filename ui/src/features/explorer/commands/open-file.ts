// Activating a file in the explorer's views by the Open Behavior preference.
import { invoke } from '$framework';
import { core } from '$app_core/core/core.svelte';
import { openWithSystem } from '$app_core/platform/open-with-system';
import { getPreviewRegistry } from '$plugins/host/preview-registry.svelte';
import type { PluginFileEntry } from '$plugins/host/types';
import { isPlayableAudioFile } from '$features/audio/audio-playback.logic';
import { fileExtension, parseOpenWithOverrides, resolvePrimaryOpenAction, type OpenFile } from './primary-open';

/**
 * Opens `file` as its preference says: with the chosen application, in a page tab (`openFullscreen`,
 * where the view has one), or with the system default application.
 */
export async function openFileByPreference(file: OpenFile, openFullscreen?: (file: OpenFile) => Promise<boolean> | boolean): Promise<void> {
  const registry = getPreviewRegistry();
  const overrides = parseOpenWithOverrides(core.config.openWithOverrides, registry);
  const action = resolvePrimaryOpenAction(file, overrides, registry as never);
  // Playable audio goes to the window's audio player, unless the user chose an opener for the type.
  if (action.type === 'system' && !overrides[fileExtension(file.name)] && isPlayableAudioFile(file as PluginFileEntry)) {
    core.audio.playNow(file as PluginFileEntry);
    return;
  }
  if (action.type === 'app') {
    await invoke('open_path_with_handler_cmd', { filePath: file.path, appBundlePath: action.appBundlePath });
    core.events.emit('core.file.opened' as never, { path: file.path } as never);
    return;
  }
  if (action.type === 'preview' && openFullscreen && (await openFullscreen(file))) return;
  await openWithSystem(file.path);
}
