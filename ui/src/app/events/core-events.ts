// The shell's own events: registered by the bus itself, in this order, before anything subscribes.

export interface CoreEventMap {
  'core.navigation.changed': { path: string; paneId: string };
  'core.selection.changed': { paths: string[]; paneId: string };
  'core.tab.created': { tabId: string };
  'core.tab.closed': { tabId: string };
  'core.tab.switched': { tabId: string; previousTabId?: string | null };
  'core.file.renamed': { oldPath: string; newPath: string };
  'core.file.deleted': { paths: string[] };
  'core.file.saved': { path: string };
  'core.file-note.saved': { path: string; workspacePath: string; hasNote: boolean };
  'core.workspace-page-config.changed': { workspacePath: string; page: unknown };
  'core.workspace-values.changed':
    | { kind: 'delta'; sourcePaneId: string; cell: unknown; dependentDeltas: unknown }
    | {
        kind: 'refetch';
        sourcePaneId: string;
        workspaceId: string;
        workspacePath: string;
        fileIds?: string[];
        filePaths?: string[];
        propertyIds?: string[];
        reason?: string;
      };
  'core.workspace-properties.changed': { workspaceIds: string[]; sourcePaneId: string };
  'core.workspace-formula-output-types.changed': {
    workspaceId?: string;
    workspacePath: string;
    propertyIds: string[];
    savedViews: unknown;
    sourcePaneId: string;
  };
  'core.file.opened': { path: string };
  'core.file.created': { path: string };
  'core.directory.changed': { path: string; paneId: string };
  'core.directory.renamed': { oldPath: string; newPath: string };
  'core.directory.deleted': { path: string };
  'core.directory.created': { path: string };
  'core.settings.changed': { key: string; value: unknown };
  'core.known-workspaces.changed': { paths: string[] };
  'core.config.hidden-globs.changed': { globs: string[] };
  'core.audio.track.changed': { trackId: string | null; path: string | null; index: number };
  'core.audio.queue.changed': { trackIds: string[]; length: number };
  'core.audio.playback.error': { trackId: string | null; message: string };
  'core.drives.changed': { reason: 'mounted' | 'unmounted' | 'changed' | 'poll'; platform: string };
  'core.columns.layout.changed': {
    browsedPath: string;
    savedViewsCount: number;
    activeSavedViewId: string | null;
    columnConfig: unknown[];
    calculationRowVisible: boolean;
    sourcePaneId: string;
  };
  'core.layout.settled': { reasons: LayoutSettledReason[]; affectedIds: string[]; timestamp: number };
}

export type LayoutSettledReason =
  'center-divider' | 'center-structure' | 'panel-resize' | 'panel-structure' | 'panel-transition' | 'window-resize' | 'window-restore';

export const CORE_EVENTS: ReadonlyArray<readonly [keyof CoreEventMap, string]> = [
  ['core.navigation.changed', 'Pane navigation path changed'],
  ['core.selection.changed', 'File selection changed in a pane'],
  ['core.tab.created', 'New tab created'],
  ['core.tab.closed', 'Tab closed'],
  ['core.tab.switched', 'Active tab changed'],
  ['core.file.renamed', 'File or directory renamed'],
  ['core.file.deleted', 'Files deleted'],
  ['core.file.saved', 'File saved'],
  ['core.file-note.saved', 'Persisted File Note content changed'],
  ['core.workspace-page-config.changed', 'Portable Workspace Folder Page configuration changed'],
  ['core.workspace-values.changed', 'Canonical Workspace Folder property cell deltas changed'],
  ['core.workspace-properties.changed', 'Workspace Folder Property schemas changed'],
  ['core.workspace-formula-output-types.changed', 'Formula output types changed and view consumers must normalize'],
  ['core.file.opened', 'File opened'],
  ['core.file.created', 'File created'],
  ['core.directory.changed', 'Directory contents changed'],
  ['core.directory.renamed', 'Directory renamed'],
  ['core.directory.deleted', 'Directory deleted'],
  ['core.directory.created', 'Directory created'],
  ['core.settings.changed', 'App setting value changed'],
  ['core.known-workspaces.changed', 'Known Workspaces list changed'],
  ['core.config.hidden-globs.changed', 'Explorer always-hide globs changed'],
  ['core.audio.track.changed', 'Global audio current track changed'],
  ['core.audio.queue.changed', 'Global audio queue changed'],
  ['core.audio.playback.error', 'Global audio playback error'],
  ['core.drives.changed', 'Drive list invalidated and pane caches refreshed'],
  ['core.columns.layout.changed', 'Details column layout changed for live-sync'],
  ['core.layout.settled', 'Shell-owned geometry settled; consumers measure locally'],
];
