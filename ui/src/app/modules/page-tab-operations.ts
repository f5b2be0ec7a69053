// The core's page tab operations over the window's centre: open (or focus and update) the tab of a
// subject, merge patches into a tab's state, make path tabs stable once their folder is a Workspace
// Folder, and follow renames and moves. The core supplies the host; tests supply their own.
import {
  PAGE_TAB_ID,
  mergeOpenIntoState,
  normalizePageTabState,
  pageTabMatchesOpen,
  promotePageTabState,
  relocatePageTabState,
  stateForOpen,
  type PageTabOpenOptions,
  type PageTabState,
  type PromotionWorkspace,
} from './page-tab-state';

export interface OpenPageTab {
  tabId: string;
  instanceId: string;
  state: unknown;
}

export interface PageTabOperationsHost<Tab> {
  /** Every centre tab that holds a page tab module instance. */
  pageTabs(): OpenPageTab[];
  tab(tabId: string): Tab | undefined;
  /** Replaces a tab's module state and schedules the layout save. */
  setTabState(tabId: string, state: PageTabState): void;
  switchToTab(tabId: string): void;
  /** The tab group that holds an explorer pane. */
  groupOfPane(paneId: string): string | undefined;
  /** Opens a page tab through the centre's router (which may reuse a replaceable page tab). */
  openInCenter(state: PageTabState, options: { sourceGroupId?: string; skipReplacement?: boolean }): Promise<Tab>;
  /** The page tab preview provider for a subject, when one can show it. */
  resolvePreviewProvider(subjectPath: string, isDir: boolean): Promise<string | undefined> | string | undefined;
  /** Lets the previous provider's session of the path finish its work. */
  finalizePreviewProvider(providerId: string, path: string): Promise<boolean>;
  log(message: string, error?: unknown): void;
}

export function isPageTabType(type: unknown): boolean {
  return type === PAGE_TAB_ID || type === 'page-tab';
}

export class PageTabOperations<Tab> {
  readonly #host: PageTabOperationsHost<Tab>;

  constructor(host: PageTabOperationsHost<Tab>) {
    this.#host = host;
  }

  #find(instanceId: string): OpenPageTab | undefined {
    return this.#host.pageTabs().find((t) => t.instanceId === instanceId);
  }

  async openPageTab(options: PageTabOpenOptions): Promise<Tab> {
    if (!options || typeof options.subjectPath !== 'string' || options.subjectPath.trim() === '')
      throw new Error('A page tab needs a file or folder to show');
    const existing = this.#host.pageTabs().find((t) => pageTabMatchesOpen(t.state, options));
    if (existing) {
      const before = normalizePageTabState(existing.state);
      const next = mergeOpenIntoState(existing.state, options);
      if (before.previewProviderId && next.previewProviderId !== before.previewProviderId) {
        try {
          await this.#host.finalizePreviewProvider(before.previewProviderId, before.subjectPath);
        } catch (error) {
          this.#host.log('The previous preview of a page tab could not be finished', error);
        }
      }
      this.#host.setTabState(existing.tabId, next);
      this.#host.switchToTab(existing.tabId);
      const tab = this.#host.tab(existing.tabId);
      if (tab) return tab;
    }
    const state = stateForOpen(options);
    state.previewProviderId ??= await this.#host.resolvePreviewProvider(state.subjectPath, state.subjectIsDir === true);
    if (state.previewProviderId === undefined) delete state.previewProviderId;
    const sourceGroupId = state.originatingPaneId ? this.#host.groupOfPane(state.originatingPaneId) : undefined;
    return this.#host.openInCenter(state, { sourceGroupId, skipReplacement: options.skipReplacement === true });
  }

  /** Merges a patch into one page tab's state; false when no page tab has that instance. */
  updatePageTabState(instanceId: string, patch: Partial<PageTabState>): boolean {
    const found = this.#find(instanceId);
    if (!found) return false;
    const current = normalizePageTabState(found.state);
    const next: Record<string, unknown> = { ...current };
    for (const [key, value] of Object.entries(patch ?? {})) {
      if (value === undefined) delete next[key];
      else next[key] = value;
    }
    const normalized = normalizePageTabState(next);
    if (JSON.stringify(normalized) !== JSON.stringify(current)) this.#host.setTabState(found.tabId, normalized);
    return true;
  }

  clearPageTabFocusEditor(instanceId: string): void {
    const found = this.#find(instanceId);
    if (found && normalizePageTabState(found.state).focusEditor) this.updatePageTabState(instanceId, { focusEditor: undefined });
  }

  /** Gives every page tab whose subject is an indexed member of the workspace that member's identity. */
  promotePageTabsForWorkspace(workspace: PromotionWorkspace): number {
    let count = 0;
    for (const t of this.#host.pageTabs()) {
      const next = promotePageTabState(normalizePageTabState(t.state), workspace);
      if (!next) continue;
      this.#host.setTabState(t.tabId, next);
      count++;
    }
    return count;
  }

  /** Rewrites subject and workspace root paths equal to or under `oldPath`. */
  relocatePageTabPaths(oldPath: string, newPath: string): number {
    let count = 0;
    for (const t of this.#host.pageTabs()) {
      const next = relocatePageTabState(normalizePageTabState(t.state), oldPath, newPath);
      if (!next) continue;
      this.#host.setTabState(t.tabId, next);
      count++;
    }
    return count;
  }
}
