// The per-window history of each browser instance (in memory only), with a change counter that makes
// the back and forward states reactive.
import { applyHistoryNavigated, type WebBrowserHistory } from './web-browser.logic';

class WebBrowserSessions {
  #histories = new Map<string, WebBrowserHistory>();
  version = $state(0);

  get(instanceId: string): WebBrowserHistory | undefined {
    void this.version;
    return this.#histories.get(instanceId);
  }
  navigated(instanceId: string, url: string, title: string): void {
    this.#histories.set(instanceId, applyHistoryNavigated(this.#histories.get(instanceId), url, title));
    this.version++;
  }
  ensureHistory(instanceId: string, url: string): void {
    if (this.#histories.has(instanceId) || !url) return;
    this.#histories.set(instanceId, { urls: [url], index: 0, title: '' });
    this.version++;
  }
  forget(instanceId: string): void {
    if (this.#histories.delete(instanceId)) this.version++;
  }
}

export const webBrowserSessions = new WebBrowserSessions();
