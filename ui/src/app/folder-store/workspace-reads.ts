// What the window's own services read of the Workspace Folders: the registry's summaries (the session's
// known list), the property browser's snapshot (the workspace tag index), a folder's saved views and id
// (the folder presentation index). Every workspace command is asked through the workspace feature's
// client; the pages register it here before the shell is mounted.
import { registrationSlot } from '$shared/utils/registration-slot';

/** The calls of the workspace client these services make; each answer is handed back untouched. */
export interface WorkspaceReads {
  folderSummaries<T>(): Promise<T>;
  propertyBrowserProjection<T>(): Promise<T>;
  savedViews<T>(path: string): Promise<T>;
  workspaceId<T = string>(path: string): Promise<T>;
}

const slot = registrationSlot<WorkspaceReads>('The workspace reads are not registered');

export const registerWorkspaceReads = slot.set;

/** The registered client (read at each call, never when a service is made). */
export const workspaceReads = slot.get;
