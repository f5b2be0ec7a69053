// Binding a folder's portable bundle before the folder is loaded: the bundle's own identity is
// registered, or, when another folder already holds its id and the user agrees, a new one.
import { errorText } from '$framework/errors';
import { invoke } from '$framework';
import { workspaceClient } from '../model/workspace-client';
import type { ConfirmOptions } from 'ostrelan-ui';

/** What `inspect_portable_workspace_cmd` answers. */
export interface PortableWorkspaceInspection {
  hasPortableBundle: boolean;
  folderId: string | null;
  /** The bundle's id is registered for another path. */
  hasCollision: boolean;
  /** The bundle's id is registered for exactly this path. */
  alreadyRegistered: boolean;
}

export interface TagCapsuleConflict {
  [key: string]: unknown;
}

/** What `open_workspace_as_copy_cmd` answers. */
export interface OpenWorkspaceAsCopyResult {
  workspaceId: string;
  rootPath: string;
  storageRoot: string;
  tagCapsuleConflicts: TagCapsuleConflict[];
}

/** What the binding uses of the window; the default is the window's own. */
export interface PortableBindingHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  confirm(options: ConfirmOptions): Promise<boolean>;
}

export const OPEN_AS_COPY_QUESTION: ConfirmOptions = {
  title: 'Open as copy?',
  message:
    'This portable workspace uses a Folder ID that is already registered in your profile. Open it as a separate copy with a new Folder ID?',
  confirmLabel: 'Open as copy',
  cancelLabel: 'Cancel',
};

async function run<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (err) {
    throw new Error(errorText(err));
  }
}

const windowHost: PortableBindingHost = {
  invoke: (cmd, args) => invoke(cmd, args),
  confirm: async (options) => {
    const { getModalManager } = await import('ostrelan-ui');
    return getModalManager().confirm(options);
  },
};

export function inspectPortableWorkspace(path: string, host: PortableBindingHost = windowHost): Promise<PortableWorkspaceInspection> {
  return run(() => workspaceClient(host).inspectPortable<PortableWorkspaceInspection>(path));
}

export function openWorkspaceAsCopy(path: string, host: PortableBindingHost = windowHost): Promise<OpenWorkspaceAsCopyResult> {
  return run(() => workspaceClient(host).openAsCopy<OpenWorkspaceAsCopyResult>(path));
}

/**
 * Called by the workspace manager before it loads the folder at `path`. True: loading may go on (no
 * bundle, or the bundle is registered now). False: the user declined to open a colliding bundle as a
 * copy, and the folder stays unloaded. A failed command rejects with the command's text.
 */
export async function ensurePortableWorkspaceBound(path: string, host: PortableBindingHost = windowHost): Promise<boolean> {
  const inspection = await inspectPortableWorkspace(path, host);
  if (!inspection?.hasPortableBundle) return true;
  if (inspection.hasCollision && !(await host.confirm({ ...OPEN_AS_COPY_QUESTION }))) return false;
  await openWorkspaceAsCopy(path, host);
  return true;
}
