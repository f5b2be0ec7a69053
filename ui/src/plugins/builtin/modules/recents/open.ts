// Opening a Recents entry: a folder as an explorer location; a file by opening its folder and then,
// 100 ms later, selecting it there.
import { getCore } from '$app_core/core/core.svelte';
import { splitRecentPath, type RecentEntry } from './recents';

export const SELECT_AFTER_OPEN_MS = 100;

export async function openRecent(entry: RecentEntry): Promise<void> {
  const core = getCore();
  if (entry.type === 'directory') {
    await core.openExternalLocation(entry.path);
    return;
  }
  const tab = await core.openExternalLocation(splitRecentPath(entry.path).parent);
  setTimeout(() => {
    const pane = tab.pane as { selectPaths?(paths: string[]): void } | undefined;
    pane?.selectPaths?.([entry.path]);
  }, SELECT_AFTER_OPEN_MS);
}
