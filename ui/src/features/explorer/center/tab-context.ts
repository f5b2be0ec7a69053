// The contract between the centre and what a tab shows: a centre tab (`TabContext`) holds either an
// explorer pane (`PaneContext`) or one module instance. The centre relies on nothing else of them.

import type { ModuleInstance } from '$app_core/modules/dock-arrangement.logic';
import type { CenterTabSnapshot, PaneSnapshot } from './center-layout/center-persistence.logic';

export type { ModuleInstance };

export type PaneNavigation = {
  readonly currentPath: string;
  readonly canBack: boolean;
  readonly canForward: boolean;
  navigateTo(path: string): Promise<void>;
};

export type PaneContext = {
  readonly id: string;
  readonly displayName: string;
  readonly navigation: PaneNavigation;
  toSnapshot(): PaneSnapshot;
};

/** The tab's façade on the directory runtime. */
export type DirectoryHost = {
  onTabActivated(): void;
  onTabDeactivated(): void;
  destroy(): void;
};

export type TabContext = {
  readonly id: string;
  pinned: boolean;
  readonly pinnedLocation: string | undefined;
  readonly pane: PaneContext | undefined;
  readonly moduleInstance: ModuleInstance | undefined;
  readonly isFileExplorer: boolean;
  readonly displayName: string;
  readonly createdAt: number;
  readonly directoryHost: DirectoryHost;
  readonly isAwayFromPinnedLocation: boolean;
  init(): void;
  destroy(): void;
  ensureLoaded(): Promise<void>;
  updateModuleState(state: unknown): void;
  toCenterSnapshot(): CenterTabSnapshot;
};
