// Start-up of the community plugins of a window, after the built-in plugins: the loader reads what
// is installed and enabled and, outside safe mode, loads it; from then on the window follows the
// changes other windows announce.
import { getPluginLoader } from './loader.svelte';

let following = false;

export async function startCommunityPlugins(): Promise<void> {
  const loader = getPluginLoader();
  if (!following) {
    following = true;
    loader.follow();
  }
  await loader.initialize();
  if (loader.lastError) console.error('Community plugins could not start', loader.lastError);
}
