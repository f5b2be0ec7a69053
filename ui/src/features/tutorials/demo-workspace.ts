// The "workspaces" tutorial's demo Workspace Folder: choosing its place in the home folder, creating
// and seeding it, the selections and the file tab the steps point at, and the teardown choices.
// Handlers never fail on a slow window: they wait a while for what they need and go on either way.
import { invoke } from '$framework';
import { uuidv4 } from '$shared/utils/uuid';
import type { TutorialHostFacade } from './tutorial-types';
import { resolveTourTarget } from './tutorial-catalog';
import { workspaceClient } from '$features/workspace/model/workspace-client';
import type { WorkspaceValueWriter } from '$features/workspace/model/workspace-repository';

export const DEMO_FOLDER_NAME = 'Korvel Demo';
export const DEMO_MARKER_FILE = '.korvel-demo';
export const DEMO_MARKER_TEXT = 'This folder is a Korvel demo Workspace Folder created by the tutorial. Safe to delete.\n';
export const DEMO_MARKDOWN_FILE = 'Getting Started.md';
export const DEMO_CSV_FILE = 'Reading List.csv';
export const DEMO_MARKDOWN_TEXT = `# Getting Started

This folder is a Workspace Folder. Its files stay ordinary files on disk, and Korvel keeps extra
information beside them: properties such as tags, saved views of the folder, and a note for every file.

This file carries the tag **Favorite**. Double-click a file in the folder to open it; Markdown files open
in Korvel's own editor and are saved as you type.
`;
export const DEMO_CSV_TEXT = `Title,Author,Year
The Pragmatic Programmer,David Thomas and Andrew Hunt,1999
Designing Data-Intensive Applications,Martin Kleppmann,2017
A Philosophy of Software Design,John Ousterhout,2018
The Design of Everyday Things,Don Norman,1988
`;
export const DEMO_CSV_NOTE = `Even a spreadsheet can carry a note.
This note lives in the Workspace Folder's data, not in the CSV file.
Open the note panel to read or change it.
`;
export const DEMO_TAGS = Object.freeze([
  { value: 'Favorite', color: { kind: 'rgb', r: 245, g: 197, b: 66 } },
  { value: 'To Review', color: { kind: 'rgb', r: 79, g: 140, b: 255 } },
]);

const POLL_MS = 60;
const WAIT_MS = 2500;
const TARGET_WAIT_MS = 4000;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Polls `condition` every 60 ms for at most `limit` ms; true when it held. */
export async function waitFor(condition: () => boolean, limit = WAIT_MS): Promise<boolean> {
  const end = Date.now() + limit;
  for (;;) {
    try {
      if (condition()) return true;
    } catch {
      // a condition that throws counts as not yet
    }
    if (Date.now() >= end) return false;
    await sleep(POLL_MS);
  }
}

export function waitForTourTarget(id: string, limit = TARGET_WAIT_MS): Promise<boolean> {
  return waitFor(() => resolveTourTarget(id) !== null, limit);
}

/** Joins a folder and a name with the folder's own separator. */
export function joinDemoPath(folder: string, name: string): string {
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  let base = folder;
  while (base.length > 1 && (base.endsWith('/') || base.endsWith('\\'))) base = base.slice(0, -1);
  return base.endsWith(sep) ? `${base}${name}` : `${base}${sep}${name}`;
}

// --- what the handlers need of the window ---------------------------------------------------------

interface DemoFile {
  name: string;
  path: string;
  is_dir?: boolean;
}

interface DemoPane {
  readonly id: string;
  readonly navigation: { readonly currentPath: string; navigateTo(path: string): Promise<unknown> };
  readonly fileSystem: { readonly files: readonly DemoFile[] };
  readonly view: { viewMode: string; selectSingle(file: DemoFile | null): void; readonly selectedPaths: readonly string[] };
  readonly workspace: DemoWorkspaceManager;
  createSavedView?(name: string, viewMode?: string): Promise<unknown>;
}

interface DemoWorkspaceManager extends WorkspaceValueWriter {
  ensureWorkspaceForAction<T>(
    pane: unknown,
    target: { type: 'file' | 'folder'; path: string },
    actionLabel: string,
    continuation: () => T | Promise<T>,
  ): Promise<T>;
  readonly properties: readonly { id: string; type: string; config?: unknown }[];
  getTagsProperty(): { id: string; config?: unknown } | undefined;
  createProperty(
    displayName: string,
    propertyType: string,
    config?: Record<string, unknown> | null,
  ): Promise<{ id: string; config?: unknown } | null>;
  addPropertyOption(
    propertyId: string,
    value: string,
    color?: unknown,
    optionId?: string,
    icon?: string | null,
  ): Promise<{ id: string } | null>;
  addMemberToWorkspace(filePath: string, filename: string): Promise<string | null>;
  setFileNote(filePath: string, content: string): Promise<boolean>;
}

interface DemoTab {
  readonly id: string;
  readonly isFileExplorer: boolean;
  readonly pane: unknown;
}

/** The window as the handlers use it; `windowDemoHost()` builds it over the Core. */
export interface DemoWindowHost {
  home(): string | null | undefined;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  openExternalLocation(path: string): Promise<unknown> | unknown;
  activeTab(): DemoTab | null;
  activePane(): DemoPane | null;
  tabs(): DemoTab[];
  switchToTab(id: string): void;
  closeTab(id: string): void;
  createTab(path: string): Promise<unknown> | unknown;
  openFileTab(path: string): Promise<{ id: string } | null | undefined>;
  refreshWorkspaceSummaries(): Promise<unknown>;
}

// --- module state (this process only) --------------------------------------------------------------

let liveFolder: string | null = null;
let fileTabId: string | null = null;
let explorerTabId: string | null = null;
let hostFactory: (() => DemoWindowHost) | null = null;

/** Sets how the handlers reach the window (the tutorials plugin sets the Core's; tests their own). */
export function setDemoWindowHost(factory: (() => DemoWindowHost) | null): void {
  hostFactory = factory;
}

function win(): DemoWindowHost {
  if (!hostFactory) throw new Error('The tutorial host is not ready');
  return hostFactory();
}

/** The live demo folder, or null (the tour host asks before offering the teardown prompt). */
export function getDemoWorkspacePath(): string | null {
  return liveFolder;
}

/** Forgets everything (tests). */
export function resetDemoWorkspaceForTests(): void {
  liveFolder = fileTabId = explorerTabId = null;
}

const samePath = (a: string | null | undefined, b: string | null | undefined) =>
  !!a && !!b && a.replace(/\/+$/, '') === b.replace(/\/+$/, '');

// The stat command answers files only: a folder is refused as "not a file", which still means that
// something is there. Only "does not exist" counts as a free place.
async function exists(w: DemoWindowHost, path: string): Promise<boolean> {
  try {
    await w.invoke('stat_file_cmd', { path });
    return true;
  } catch (err) {
    return !/does not exist/i.test(String((err as Error)?.message ?? err));
  }
}

async function removeWorkspaceData(w: DemoWindowHost, folder: string): Promise<void> {
  try {
    const client = workspaceClient(w);
    const id = await client.workspaceId<string | null>(folder);
    if (id) await client.removeWorkspace(id);
  } catch {
    // the folder may never have become a Workspace Folder
  }
  try {
    await w.refreshWorkspaceSummaries();
  } catch {
    // the list refreshes on its own later
  }
}

async function trash(w: DemoWindowHost, path: string): Promise<void> {
  try {
    await w.invoke('delete_file_cmd', { path });
  } catch {
    // a leftover is harmless
  }
}

/** Where the demo goes: a free name, or a leftover demo (by its marker) replaced. */
export async function chooseDemoFolderPath(home: string, w: DemoWindowHost = win()): Promise<string> {
  const base = joinDemoPath(home, DEMO_FOLDER_NAME);
  const candidates = [base];
  for (let n = 2; n <= 99; n++) candidates.push(`${base} ${n}`);
  for (const path of candidates) {
    if (!(await exists(w, path))) return path;
    if (await exists(w, joinDemoPath(path, DEMO_MARKER_FILE))) {
      await removeWorkspaceData(w, path);
      await trash(w, path);
      return path;
    }
  }
  return base;
}

function closeFileTab(w: DemoWindowHost): void {
  if (fileTabId && w.tabs().some((t) => t.id === fileTabId)) w.closeTab(fileTabId);
  fileTabId = null;
}

function paneOf(tab: DemoTab | null | undefined): DemoPane | null {
  return tab?.isFileExplorer ? ((tab.pane as DemoPane | undefined) ?? null) : null;
}

async function seedWorkspace(pane: DemoPane, folder: string): Promise<void> {
  const manager = pane.workspace;
  const markdown = joinDemoPath(folder, DEMO_MARKDOWN_FILE);
  const csv = joinDemoPath(folder, DEMO_CSV_FILE);
  await manager.ensureWorkspaceForAction(pane, { type: 'folder', path: folder }, 'Add Property', async () => {
    const tags = manager.getTagsProperty() ?? (await manager.createProperty('Tags', 'tags'));
    if (!tags) return;
    const existing =
      ((manager.getTagsProperty() ?? tags).config as { options?: { id: string; value: string }[] } | undefined)?.options ?? [];
    const ids: string[] = [];
    for (const tag of DEMO_TAGS) {
      const found = existing.find((o) => o.value.trim().toLowerCase() === tag.value.toLowerCase());
      const option = found ?? (await manager.addPropertyOption(tags.id, tag.value, tag.color, uuidv4(), null));
      ids.push(option?.id ?? '');
    }
    await manager.addMemberToWorkspace(markdown, DEMO_MARKDOWN_FILE);
    await manager.addMemberToWorkspace(csv, DEMO_CSV_FILE);
    if (ids[0]) await manager.setPropertyValue(markdown, DEMO_MARKDOWN_FILE, tags.id, { selectedOptions: [ids[0]] });
    if (ids[1]) await manager.setPropertyValue(csv, DEMO_CSV_FILE, tags.id, { selectedOptions: [ids[1]] });
    await manager.setFileNote(csv, DEMO_CSV_NOTE);
    pane.view.viewMode = 'details';
    await pane.createSavedView?.('Details', 'details');
  });
}

export async function createAndSeedDemoWorkspace(): Promise<void> {
  const w = win();
  const home = w.home();
  if (!home) return;
  await w.openExternalLocation(home);
  const pane = w.activePane();
  if (!pane) return;
  closeFileTab(w);
  const folder = await chooseDemoFolderPath(home, w);
  await w.invoke('create_directory_cmd', { path: folder });
  await w.invoke('write_text_file_cmd', { path: joinDemoPath(folder, DEMO_MARKER_FILE), content: DEMO_MARKER_TEXT });
  await w.invoke('write_text_file_cmd', { path: joinDemoPath(folder, DEMO_MARKDOWN_FILE), content: DEMO_MARKDOWN_TEXT });
  await w.invoke('write_text_file_cmd', { path: joinDemoPath(folder, DEMO_CSV_FILE), content: DEMO_CSV_TEXT });
  await pane.navigation.navigateTo(folder);
  liveFolder = folder;
  const tab = w.activeTab();
  if (tab?.isFileExplorer) explorerTabId = tab.id;
  await seedWorkspace(pane, folder);
  await waitForTourTarget('saved-view-strip');
}

/** Brings an Explorer tab showing the demo folder forward and returns its pane. */
async function demoExplorerPane(w: DemoWindowHost): Promise<DemoPane | null> {
  const tabs = w.tabs();
  let tab = tabs.find((t) => t.id === explorerTabId && samePath(paneOf(t)?.navigation.currentPath, liveFolder)) ?? null;
  if (!tab && liveFolder) tab = tabs.find((t) => samePath(paneOf(t)?.navigation.currentPath, liveFolder)) ?? null;
  if (!tab) {
    if (liveFolder) await w.openExternalLocation(liveFolder);
    else await w.createTab(w.home() ?? '/');
    tab = w.activeTab();
  }
  if (!tab) return null;
  w.switchToTab(tab.id);
  if (tab.isFileExplorer) explorerTabId = tab.id;
  const pane = paneOf(tab);
  if (pane && liveFolder && !samePath(pane.navigation.currentPath, liveFolder)) await pane.navigation.navigateTo(liveFolder);
  return pane;
}

async function selectDemoFile(name: string): Promise<void> {
  const w = win();
  const pane = await demoExplorerPane(w);
  if (!pane) return;
  const find = () => pane.fileSystem.files.find((f) => f.name === name) ?? null;
  if (!(await waitFor(() => find() !== null))) return;
  const file = find()!;
  pane.view.selectSingle(file);
  await waitFor(() => pane.view.selectedPaths.length === 1 && pane.view.selectedPaths[0] === file.path);
  await waitForTourTarget('file-browser');
}

export const selectDemoMarkdown = (): Promise<void> => selectDemoFile(DEMO_MARKDOWN_FILE);
export const selectDemoCsv = (): Promise<void> => selectDemoFile(DEMO_CSV_FILE);

export async function openDemoMarkdownTab(): Promise<void> {
  if (!liveFolder) return;
  const w = win();
  const active = w.activeTab();
  if (active?.isFileExplorer) explorerTabId = active.id;
  else {
    const showing = w.tabs().find((t) => samePath(paneOf(t)?.navigation.currentPath, liveFolder));
    if (showing) explorerTabId = showing.id;
  }
  const tab = await w.openFileTab(joinDemoPath(liveFolder, DEMO_MARKDOWN_FILE));
  fileTabId = tab?.id ?? null;
  await waitForTourTarget('markdown-editor');
}

export async function closeDemoMarkdownTab(): Promise<void> {
  closeFileTab(win());
}

export async function closeNoteAndSelectCsv(): Promise<void> {
  closeFileTab(win());
  await selectDemoCsv();
}

export async function deleteDemoWorkspace(): Promise<void> {
  const w = win();
  const folder = liveFolder;
  liveFolder = null;
  explorerTabId = null;
  closeFileTab(w);
  const home = w.home();
  if (home) await w.openExternalLocation(home);
  if (!folder) return;
  await removeWorkspaceData(w, folder);
  await trash(w, folder);
}

export async function keepDemoWorkspace(): Promise<void> {
  const w = win();
  const folder = liveFolder;
  liveFolder = null;
  explorerTabId = null;
  if (folder) await trash(w, joinDemoPath(folder, DEMO_MARKER_FILE));
}

type Handler = (host: TutorialHostFacade) => Promise<void>;

/** The named handlers steps may call. */
export const WORKSPACES_DEMO_HANDLERS: Readonly<Record<string, Handler>> = Object.freeze({
  createAndSeedDemoWorkspace: () => createAndSeedDemoWorkspace(),
  selectDemoMarkdown: () => selectDemoMarkdown(),
  selectDemoCsv: () => selectDemoCsv(),
  openDemoMarkdownTab: () => openDemoMarkdownTab(),
  closeDemoMarkdownTab: () => closeDemoMarkdownTab(),
  closeNoteAndSelectCsv: () => closeNoteAndSelectCsv(),
});
