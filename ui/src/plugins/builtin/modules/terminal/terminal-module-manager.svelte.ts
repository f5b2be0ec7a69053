// The tabs of each terminal module instance: one shell session per tab, one tab active. An instance
// always keeps at least one session: closing its last tab starts a replacement first.
import { NEW_SESSION_COLS, NEW_SESSION_ROWS, isTerminalModuleType, terminalTabLabel } from './terminal.constants';
import { onModuleInstanceEnd } from '$app_core/modules/module-instance-ends';
import { terminalService, type TerminalService } from './terminal-service.svelte';

export interface TerminalSessionTab {
  id: string;
  sessionId: string;
  label: string;
  cwd: string;
}

export interface TerminalModuleTabState {
  moduleInstanceId: string;
  tabs: TerminalSessionTab[];
  activeTabId: string | null;
}

export class TerminalModuleManager {
  #states = $state<Record<string, TerminalModuleTabState>>({});
  #initial = new Map<string, Promise<void>>();
  #service: TerminalService;

  constructor(service: TerminalService = terminalService) {
    this.#service = service;
  }

  getState(moduleInstanceId: string): TerminalModuleTabState {
    if (!this.#states[moduleInstanceId]) this.#states[moduleInstanceId] = { moduleInstanceId, tabs: [], activeTabId: null };
    return this.#states[moduleInstanceId];
  }

  /** The tab state without making it (safe to read while rendering). */
  peekState(moduleInstanceId: string): TerminalModuleTabState {
    return this.#states[moduleInstanceId] ?? { moduleInstanceId, tabs: [], activeTabId: null };
  }

  activeTab(moduleInstanceId: string): TerminalSessionTab | undefined {
    const s = this.#states[moduleInstanceId];
    if (!s) return undefined;
    return s.tabs.find((t) => t.id === s.activeTabId) ?? s.tabs[0];
  }

  async ensureInitialTab(moduleInstanceId: string, cwd: string): Promise<void> {
    if (this.getState(moduleInstanceId).tabs.length > 0) return;
    // Two mounts at once (a dock and its remount) make one session, not two.
    let pending = this.#initial.get(moduleInstanceId);
    if (!pending) {
      pending = this.createTab(moduleInstanceId, cwd)
        .then(() => undefined)
        .finally(() => this.#initial.delete(moduleInstanceId));
      this.#initial.set(moduleInstanceId, pending);
    }
    await pending;
  }

  async createTab(moduleInstanceId: string, cwd: string): Promise<string> {
    const tab = await this.#newTab(moduleInstanceId, cwd);
    const s = this.getState(moduleInstanceId);
    s.tabs.push(tab);
    s.activeTabId = tab.id;
    return tab.id;
  }

  setActiveTab(moduleInstanceId: string, tabId: string): void {
    const s = this.getState(moduleInstanceId);
    if (s.tabs.some((t) => t.id === tabId)) s.activeTabId = tabId;
  }

  async closeTab(moduleInstanceId: string, tabId: string, fallbackCwd: string): Promise<void> {
    const s = this.getState(moduleInstanceId);
    const tab = s.tabs.find((t) => t.id === tabId);
    if (!tab) return;
    if (s.tabs.length === 1) {
      const replacement = await this.#newTab(moduleInstanceId, fallbackCwd);
      try {
        await this.#service.kill(tab.sessionId);
      } catch (e) {
        await this.#service.kill(replacement.sessionId).catch(() => {});
        throw e;
      }
      s.tabs = [replacement];
      s.activeTabId = replacement.id;
      return;
    }
    await this.#service.kill(tab.sessionId);
    const wasActive = (s.tabs.find((t) => t.id === s.activeTabId) ?? s.tabs[0]).id === tabId;
    s.tabs = s.tabs.filter((t) => t.id !== tabId);
    if (wasActive) s.activeTabId = s.tabs[0]?.id ?? null;
  }

  async destroyInstance(moduleInstanceId: string): Promise<void> {
    await this.#service.killByModuleInstance(moduleInstanceId);
    delete this.#states[moduleInstanceId];
  }

  async #newTab(moduleInstanceId: string, cwd: string): Promise<TerminalSessionTab> {
    const sessionId = await this.#service.spawn(moduleInstanceId, cwd, NEW_SESSION_COLS, NEW_SESSION_ROWS);
    return { id: crypto.randomUUID(), sessionId, label: terminalTabLabel(cwd), cwd };
  }
}

export const terminalModuleManager = new TerminalModuleManager();

export function destroyTerminalModuleInstance(moduleInstanceId: string): Promise<void> {
  return terminalModuleManager.destroyInstance(moduleInstanceId);
}

// A terminal instance's shells end with the instance.
onModuleInstanceEnd((instance) => {
  if (isTerminalModuleType(instance.type))
    void destroyTerminalModuleInstance(instance.id).catch((e) => console.error('Terminal sessions could not be ended', e));
});
