// The page action of an explorer pane, for a plugin's page request about an entry that is not in a
// Workspace Folder yet: the pane's workspace manager makes the entry's folder one (asking the user when
// it asks), indexes the entry, then `open` opens its page. Answers whether a page was opened.
import { PluginFileError } from './sections';

/** What is called of a pane's workspace manager. */
interface PageActionManager {
  ensureWorkspaceForAction?(
    pane: unknown,
    target: { type: 'file'; path: string },
    actionLabel: string,
    open: () => Promise<void>,
  ): Promise<unknown>;
}

export const PAGE_ACTION_LABEL = 'Open Page';

export async function runPanePageAction(
  pane: unknown,
  entry: { path: string; isDir: boolean },
  open: () => Promise<void>,
): Promise<boolean> {
  const manager = (pane as { workspace?: PageActionManager | null } | null | undefined)?.workspace;
  if (typeof manager?.ensureWorkspaceForAction !== 'function')
    throw new PluginFileError('unsupported', 'This pane cannot make Workspace Folders', entry.path);
  try {
    // A folder entry is a member of the folder around it, as a file is: that folder is the one to prepare.
    await manager.ensureWorkspaceForAction(pane, { type: 'file', path: entry.path }, PAGE_ACTION_LABEL, open);
    return true;
  } catch (err) {
    // The folder was not made a Workspace Folder (the user declined, or it cannot be one): no page.
    if (err instanceof Error && err.message.startsWith('Could not create a Workspace Folder for')) return false;
    throw err;
  }
}
