// The page action of an explorer pane, for a plugin's page request about an entry that is not in a
// Workspace Folder yet: the pane's workspace manager may make the entry's folder one after the user
// confirms, then opens the entry's page. Answers whether a page was opened.
import { PluginFileError } from './sections';

interface PageActionManager {
  openPageForEntry?(entry: { path: string; isDir: boolean; name?: string }): Promise<unknown>;
}

export async function runPanePageAction(pane: unknown, entry: { path: string; isDir: boolean; name?: string }): Promise<boolean> {
  const manager = (pane as { workspace?: PageActionManager | null } | null | undefined)?.workspace;
  if (!manager?.openPageForEntry) throw new PluginFileError('unsupported', 'This pane cannot open Workspace Folder pages', entry.path);
  return !!(await manager.openPageForEntry(entry));
}
