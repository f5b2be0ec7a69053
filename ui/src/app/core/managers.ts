// The managers of subsystems that are not built yet.
//
// Each placeholder here implements CoreModule and loads nothing, so that the Core and its start
// sequence stand complete. The issue that builds a subsystem replaces its placeholder in this file with
// a re-export of the real manager (keeping the exported name), and nothing else in the Core changes:
//
//   centre split layout and tab router      CenterLayoutManager, CenterTabRouter
//   Layouts                                  LayoutManager (host hooks: LayoutHost)
//   dock panels                              ModuleManager
//   directory column layout                  DirectoryColumnLayoutService
//   the other subsystems                     the remaining classes below
import type { CoreModule } from './types';

class Placeholder implements CoreModule {
  init(): void {}
  destroy(): void {}
  ready(): Promise<void> {
    return Promise.resolve();
  }
}

// --- centre, Layouts, docks ------------------------------------------------------------------------

/** The pane of an explorer tab, as far as the Core reads it. */
export interface PaneContextLike {
  id: string;
  navigation?: unknown;
  view?: unknown;
  fileSystem?: unknown;
  workspace?: unknown;
  [key: string]: unknown;
}

export interface TabContextLike {
  id: string;
  pane?: PaneContextLike;
  moduleInstance?: { id: string; type: string; title?: string; state?: unknown };
  readonly isFileExplorer?: boolean;
  [key: string]: unknown;
}

export interface CenterReplaceHooks {
  beforeCommit?(): void | Promise<void>;
  afterCommit?(): void | Promise<void>;
}

export class CenterLayoutManager extends Placeholder {
  readonly tabs = new Map<string, TabContextLike>();
  get tabsArray(): TabContextLike[] {
    return [...this.tabs.values()];
  }
  get fileExplorerTabs(): TabContextLike[] {
    return this.tabsArray.filter((t) => !!t.pane);
  }
  get activeGroupId(): string {
    return 'center-group';
  }
  get activeTab(): TabContextLike | null {
    return null;
  }
  get activeExplorerPane(): PaneContextLike | null {
    return null;
  }
  get inspectorExplorerPane(): PaneContextLike | null {
    return null;
  }
  findExplorerPaneById(_paneId: string): PaneContextLike | null {
    return null;
  }
  /** The live centre as a snapshot. */
  captureSnapshot(): unknown {
    return null;
  }
  /** A fresh one-tab centre whose first tab shows `startPath`. */
  createDefaultSnapshot(_startPath: string): unknown {
    return null;
  }
  async replaceCenterTree(_snapshot: unknown, _hooks?: CenterReplaceHooks): Promise<boolean> {
    return true;
  }
}

export interface CenterTabRouterHooks {
  activateTab(tabId: string): void;
  createModuleTab(moduleType: string, state: unknown, groupId?: string): unknown;
  stateChanged(): void;
}

export class CenterTabRouter extends Placeholder {
  constructor(
    readonly center: CenterLayoutManager,
    readonly hooks: CenterTabRouterHooks,
  ) {
    super();
  }
}

export interface LayoutHost {
  storageReady(): Promise<void>;
  loadCatalog(): Promise<unknown>;
  loadSnapshot(layoutId: string): Promise<string | null>;
  commit(commit: unknown): Promise<void>;
  captureCenter(): unknown;
  createDefaultCenter(): unknown;
  replaceCenter(snapshot: unknown, hooks?: CenterReplaceHooks): Promise<boolean>;
  activeGroupId(): string;
  activeTabId(): string | null;
  backupStore(): Promise<string>;
  reportPersistenceError(error: unknown): void;
  reportRestoreRecovery(failedLayoutName: string, recoveredLayoutName: string, backupPath: string): void;
}

export class LayoutManager extends Placeholder {
  constructor(readonly host: LayoutHost) {
    super();
  }
  async restoreActive(): Promise<boolean> {
    return true;
  }
  scheduleSave(): void {}
  async flush(): Promise<void> {}
}

export class ModuleManager extends Placeholder {
  async flush(): Promise<void> {}
}

export class DirectoryColumnLayoutService extends Placeholder {
  /** Adopts a column layout changed in another pane showing the same folder and scope. */
  applyLiveSync(_change: unknown, _panes: PaneContextLike[]): void {}
}

// --- other subsystems ------------------------------------------------------------------------------

export class FolderPresentationIndex {
  warm(_summaries: unknown[]): void {}
}
export const folderPresentationIndex = new FolderPresentationIndex();

export class WorkspaceTagIndexService extends Placeholder {
  invalidateAll(): void {}
}
export class GlobalTagsService extends Placeholder {}
export class FavoritesManager extends Placeholder {}
export class SavedViewsService extends Placeholder {}
export class DirectoryHeaderPreferences extends Placeholder {
  relocate(_oldPath: string, _newPath: string): void {}
}
export class ShortcutManager extends Placeholder {
  /** Reads the shortcut overrides again (preferences sync). */
  async reload(): Promise<void> {}
}
export class CommandManager extends Placeholder {}
export class TutorialManager extends Placeholder {}
export class HelpManager extends Placeholder {}
export class SavedSearchesManager extends Placeholder {}
export class AudioManager extends Placeholder {}
export class DriveMonitorManager extends Placeholder {}
export class NetworkBookmarksManager extends Placeholder {}
export class UpdateManager extends Placeholder {}

let shortcutManager: ShortcutManager | null = null;
export function getShortcutManager(): ShortcutManager {
  if (!shortcutManager) shortcutManager = new ShortcutManager();
  return shortcutManager;
}
let commandManager: CommandManager | null = null;
export function getCommandManager(): CommandManager {
  if (!commandManager) commandManager = new CommandManager();
  return commandManager;
}
let tutorialManager: TutorialManager | null = null;
export function getTutorialManager(): TutorialManager {
  if (!tutorialManager) tutorialManager = new TutorialManager();
  return tutorialManager;
}
let helpManager: HelpManager | null = null;
export function getHelpManager(): HelpManager {
  if (!helpManager) helpManager = new HelpManager();
  return helpManager;
}

/** Open preview sessions of files (their subsystem keeps them). */
export const previewSessionRegistry = {
  releaseCleanForPath(_path: string): void {},
  relocatePath(_oldPath: string, _newPath: string): void {},
};
