// Opening a Property Browser row: a folder in an explorer; a file in a file tab when a preview can show
// it there, else selected in an explorer showing its folder; "Open Page" in the workspace page tab.
import { errorText } from '$framework/errors';
import { normalizeForCompare, parentDir } from '$shared/utils/path';
import type { PropertyBrowserFileData } from './property-browser.logic';

/** The entry the menus and previews get for a path that may not be listed in any pane. */
export interface PlainPathEntry {
  name: string;
  path: string;
  is_dir: boolean;
  is_file: boolean;
  is_workspace: boolean;
  size: number;
  modified: null;
  created: null;
  exif_data: null;
  category?: string;
}

export function plainPathEntry(path: string, isDir: boolean, name: string): PlainPathEntry {
  const entry: PlainPathEntry = {
    name,
    path,
    is_dir: isDir,
    is_file: !isDir,
    is_workspace: false,
    size: 0,
    modified: null,
    created: null,
    exif_data: null,
  };
  if (isDir) entry.category = 'folder';
  return entry;
}

export interface OpenTargetPane {
  navigation: { currentPath: string; navigateTo(path: string): Promise<unknown> };
  readonly sortedFiles: readonly { path: string }[];
  view: { selectedPaths: readonly string[]; selectedFile: unknown };
}

export interface PageTabOpenOptions {
  workspaceId: string;
  subjectPath: string;
  workspaceRootPath: string;
  fileId: string;
  subjectIsDir: boolean;
}

export interface PropertyBrowserOpenHost {
  openExternalLocation(path: string): Promise<{ pane?: OpenTargetPane | null } | null | undefined>;
  /** The preview provider that can show the entry in a file tab, if any. */
  pageTabProviderIdFor(entry: PlainPathEntry): string | null;
  openFileTab(path: string, options: { previewProviderId: string }): Promise<unknown>;
  /** The workspace page tab, where the window has one. */
  openPageTab?: (options: PageTabOpenOptions) => Promise<unknown>;
  /** Resolves once the explorer has drawn what it was just told to show. */
  afterViewUpdate(): Promise<void>;
  showError(message: string): void;
}

async function revealInExplorer(host: PropertyBrowserOpenHost, data: PropertyBrowserFileData, entry: PlainPathEntry): Promise<void> {
  const parent = parentDir(data.filePath);
  const folder = parent && normalizeForCompare(parent) !== normalizeForCompare(data.filePath) ? parent : data.workspaceRootPath;
  const tab = await host.openExternalLocation(folder);
  const pane = tab?.pane;
  if (!pane) return;
  if (normalizeForCompare(pane.navigation.currentPath ?? '') !== normalizeForCompare(folder)) await pane.navigation.navigateTo(folder);
  await host.afterViewUpdate();
  const listed = pane.sortedFiles.find((f) => f.path === data.filePath);
  pane.view.selectedPaths = [data.filePath];
  pane.view.selectedFile = listed ?? entry;
}

async function openFile(host: PropertyBrowserOpenHost, data: PropertyBrowserFileData): Promise<void> {
  const entry = plainPathEntry(data.filePath, false, data.basename);
  const providerId = host.pageTabProviderIdFor(entry);
  if (providerId) await host.openFileTab(data.filePath, { previewProviderId: providerId });
  else await revealInExplorer(host, data, entry);
}

/** A click on a file row. Failures are shown, never thrown. */
export async function openPropertyBrowserRow(host: PropertyBrowserOpenHost, data: PropertyBrowserFileData): Promise<void> {
  try {
    if (data.isDir) await host.openExternalLocation(data.filePath);
    else await openFile(host, data);
  } catch (error) {
    host.showError(errorText(error));
  }
}

/**
 * The row's "Open Page" button: the member's page in the workspace page tab. A window without one
 * opens the member as a row click does.
 */
export async function openPropertyBrowserPage(host: PropertyBrowserOpenHost, data: PropertyBrowserFileData): Promise<void> {
  if (!host.openPageTab) return openPropertyBrowserRow(host, data);
  try {
    await host.openPageTab({
      workspaceId: data.workspaceId,
      subjectPath: data.filePath,
      workspaceRootPath: data.workspaceRootPath,
      fileId: data.fileId,
      subjectIsDir: data.isDir,
    });
  } catch (error) {
    host.showError(errorText(error));
  }
}
