// Start-up of the community plugins of a window, after the built-in plugins: the loader reads what
// is installed and enabled and, outside safe mode, loads it; from then on the window follows the
// changes other windows announce.
import { getPluginLoader } from './loader.svelte';

let following = false;

function follow(): void {
  if (following) return;
  following = true;
  getPluginLoader().follow();
}

/**
 * Begins what `startCommunityPlugins` reads (it loads nothing): the window's start calls it before the
 * built-in plugins activate, so that the reads are in once they are.
 */
export function prepareCommunityPlugins(): void {
  follow();
  getPluginLoader().prepareInitialize();
}

export async function startCommunityPlugins(): Promise<void> {
  const loader = getPluginLoader();
  follow();
  await loader.initialize();
  if (loader.lastError) console.error('Community plugins could not start', loader.lastError);
}
