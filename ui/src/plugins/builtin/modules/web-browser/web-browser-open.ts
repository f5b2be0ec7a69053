// Opening pages in the web browser: links of the interface go through `openUserAuthoredUrl`, which
// reveals a browser instance that already shows the address or opens a centre tab for it.
import { opener } from '$framework';
import { getCore } from '$app_core/core/core.svelte';
import { WEB_BROWSER_SHORT_TYPE } from './web-browser.constants';
import {
  classifyUrl,
  isWebBrowserModuleType,
  normalizeWebBrowserState,
  parseSubmittedHttpUrl,
  urlsMatch,
  visitDisposition,
} from './web-browser.logic';
import { bindWebBrowserNewWindow, bindWebBrowserPersistence, startWebBrowserNativeListeners } from './web-browser-host';

let bound = false;

export function persistWebBrowserState(instanceId: string, url: string, title: string): void {
  const core = getCore();
  const docked = core.modules.findModule(instanceId);
  if (docked) {
    const stored = normalizeWebBrowserState(docked.instance.state);
    core.modules.updateModuleState(instanceId, { url, title: title || stored.title });
    return;
  }
  const tab = core.center.tabsArray.find((t) => t.moduleInstance?.id === instanceId);
  if (!tab) return;
  const stored = normalizeWebBrowserState(tab.moduleInstance?.state);
  core.center.controller.updateTabModuleState(tab.id, { url, title: title || stored.title });
}

export function bindWebBrowserToCore(): void {
  if (bound) return;
  bound = true;
  bindWebBrowserPersistence(persistWebBrowserState);
  bindWebBrowserNewWindow((url) => void openUserAuthoredUrl(url));
  void startWebBrowserNativeListeners();
}

export async function openEmptyWebBrowser(): Promise<void> {
  bindWebBrowserToCore();
  await getCore().center.controller.openModule(WEB_BROWSER_SHORT_TYPE, { url: '', title: '' }, {});
}

export async function openUserAuthoredUrl(text: string): Promise<void> {
  bindWebBrowserToCore();
  const t = text.trim();
  if (!t) return;
  const disposition = visitDisposition(t);
  if (disposition === 'os') {
    await opener.openUrl(t).catch(() => {});
    return;
  }
  if (disposition === 'reject') return;
  const url = classifyUrl(t) === 'http' ? t : parseSubmittedHttpUrl(t);
  if (!url) return;
  const core = getCore();
  for (const found of core.modules.findModulesByType(WEB_BROWSER_SHORT_TYPE)) {
    if (urlsMatch(normalizeWebBrowserState(found.instance.state).url, url)) {
      core.modules.setPanelCollapsed(found.position, false);
      core.modules.setActiveModule(found.position, found.instance.id, found.groupId);
      return;
    }
  }
  for (const tab of core.center.tabsArray) {
    if (
      tab.moduleInstance &&
      isWebBrowserModuleType(tab.moduleInstance.type) &&
      urlsMatch(normalizeWebBrowserState(tab.moduleInstance.state).url, url)
    ) {
      core.switchToTab(tab.id);
      return;
    }
  }
  await core.center.controller.openModule(WEB_BROWSER_SHORT_TYPE, { url, title: '' }, {});
}
