// The "Debug File" document: everything the interface knows about one listed file or folder.
import { errorText } from '$framework/errors';
import { invoke } from '$framework';
import type { CommandPane, FileEntry } from '$app_core/commands/types';
import type { PluginFileEntry } from '$plugins/host/types';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import { hydrateFileEntryForMetadata } from '$features/metadata/metadata-display.logic';

export const METADATA_SKIPPED = 'Metadata extraction applies to files only';
export const WORKSPACE_SKIPPED = 'Current directory is not a workspace';

export type DebugSection<T> = T | { error: string } | { skipped: string };

/**
 * A pane that has its Workspace Folder loaded answers a file's property values by property id: through
 * `workspacePropertyValues`, or its workspace manager's `getFilePropertyValues(path)`.
 */
export interface DebugFilePane extends CommandPane {
  workspacePropertyValues?: (entry: FileEntry) => Record<string, unknown> | null | undefined;
}

function propertyValuesOf(pane: DebugFilePane, entry: FileEntry): Record<string, unknown> | null | undefined {
  if (typeof pane.workspacePropertyValues === 'function') return pane.workspacePropertyValues(entry);
  const manager = pane.workspace as { getFilePropertyValues?: (path: string) => Record<string, unknown> } | undefined;
  if (manager && typeof manager.getFilePropertyValues === 'function') return manager.getFilePropertyValues(entry.path);
  return undefined;
}

export interface DebugFileDocument {
  listingEntry: FileEntry;
  contextKeys: string[];
  stat: DebugSection<{ size: number; modified: number }>;
  metadata: DebugSection<unknown>;
  workspaceProperties: DebugSection<Record<string, unknown>>;
}

export interface DebugFileDeps {
  stat: (path: string) => Promise<{ size: number; modified: number }>;
  metadata: (entry: FileEntry) => Promise<unknown>;
}

const defaultDeps: DebugFileDeps = {
  stat: (path) => invoke<{ size: number; modified: number }>('stat_file_cmd', { path }),
  metadata: async (entry) => getMetadataRegistry().extractMetadata(await hydrateFileEntryForMetadata(entry as unknown as PluginFileEntry)),
};

const sectionError = (e: unknown): { error: string } => ({ error: errorText(e) });

function isFolder(entry: FileEntry): boolean {
  return !!(entry.is_dir ?? entry.isDir);
}

function workspaceSection(entry: FileEntry, pane: DebugFilePane | undefined): DebugSection<Record<string, unknown>> {
  if (!pane?.isWorkspace) return { skipped: WORKSPACE_SKIPPED };
  try {
    const values = propertyValuesOf(pane, entry);
    if (!values) return { error: 'The Workspace Folder of this pane is not loaded' };
    return { ...values };
  } catch (e) {
    return sectionError(e);
  }
}

/** Builds the document; the stat and metadata probes run at the same time, a failing one becomes its section's error. */
export async function buildDebugFilePayload(
  entry: FileEntry,
  pane: DebugFilePane | undefined,
  contextKeys: Iterable<string>,
  deps: DebugFileDeps = defaultDeps,
): Promise<DebugFileDocument> {
  const folder = isFolder(entry);
  const [stat, metadata] = await Promise.all([
    deps.stat(entry.path).then((s) => ({ size: s.size, modified: s.modified }), sectionError),
    folder ? Promise.resolve({ skipped: METADATA_SKIPPED }) : deps.metadata(entry).then((m) => m, sectionError),
  ]);
  return {
    listingEntry: entry,
    contextKeys: [...contextKeys].sort(),
    stat,
    metadata,
    workspaceProperties: workspaceSection(entry, pane),
  };
}
