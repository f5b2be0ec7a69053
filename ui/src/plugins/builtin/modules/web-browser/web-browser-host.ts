// The web-browser module's side of the native browser views: create, place, navigate and close the
// "wb-" view of each instance, and follow the views' events for this window.
import { invoke, listen, opener } from '$framework';
import { notify } from '$app_core/shell/notify';
import { WEB_BROWSER_EVENTS, type WebBrowserBounds } from './web-browser.constants';
import { classifyUrl, isWebBrowserModuleType, webBrowserWebviewLabel } from './web-browser.logic';
import { onModuleInstanceEnd } from '$app_core/modules/module-instance-ends';
import { webBrowserSessions } from './web-browser-sessions.svelte';

// Instances whose view this window created or navigated, by label.
const instancesByLabel = new Map<string, string>();
const created = new Set<string>();
let listening = false;

type PersistFn = (instanceId: string, url: string, title: string) => void;
type OpenFn = (url: string) => void;
let persist: PersistFn = () => {};
let openNewWindow: OpenFn = () => {};

export function bindWebBrowserPersistence(fn: PersistFn): void {
  persist = fn;
}
export function bindWebBrowserNewWindow(fn: OpenFn): void {
  openNewWindow = fn;
}

const remember = (instanceId: string) => {
  const label = webBrowserWebviewLabel(instanceId);
  instancesByLabel.set(label, instanceId);
  return label;
};

export function hasWebBrowserWebview(instanceId: string): boolean {
  return created.has(instanceId);
}

export async function startWebBrowserNativeListeners(): Promise<void> {
  if (listening) return;
  listening = true;
  await listen<{ label: string; url: string; title: string }>(WEB_BROWSER_EVENTS.navigated, (e) => {
    const { label, url, title } = e.payload ?? ({} as { label: string; url: string; title: string });
    if (typeof label !== 'string' || !label.startsWith('wb-')) return;
    const instanceId = instancesByLabel.get(label);
    if (!instanceId) return;
    webBrowserSessions.navigated(instanceId, url, title ?? '');
    persist(instanceId, url === 'about:blank' ? '' : url, title ?? '');
  });
  await listen<{ url: string }>(WEB_BROWSER_EVENTS.newWindow, (e) => {
    const url = e.payload?.url;
    if (typeof url === 'string' && classifyUrl(url) === 'http') openNewWindow(url);
  });
  await listen<{ url: string }>(WEB_BROWSER_EVENTS.osUrl, (e) => {
    const url = e.payload?.url;
    const kind = typeof url === 'string' ? classifyUrl(url) : 'other';
    if (kind === 'mailto' || kind === 'tel') void opener.openUrl(url!).catch(() => {});
  });
  await listen<{ name: string }>(WEB_BROWSER_EVENTS.download, (e) => {
    const name = e.payload?.name;
    if (typeof name === 'string') notify({ kind: 'info', title: 'Downloading', description: `${name} to Downloads` });
  });
}

export async function ensureWebBrowserWebview(instanceId: string, url: string, bounds: WebBrowserBounds): Promise<void> {
  const label = remember(instanceId);
  created.add(instanceId);
  try {
    await invoke('create_web_browser_webview_cmd', { label, url: url || null, ...bounds });
  } catch (error) {
    created.delete(instanceId);
    console.warn('The web browser view could not be created', error);
  }
}

export async function syncWebBrowserWebviewBounds(instanceId: string, bounds: WebBrowserBounds, visible: boolean): Promise<void> {
  await invoke('set_web_browser_webview_bounds_cmd', { label: webBrowserWebviewLabel(instanceId), ...bounds, visible }).catch(() => {});
}

export async function navigateWebBrowserWebview(instanceId: string, url: string): Promise<void> {
  const label = remember(instanceId);
  await invoke('navigate_web_browser_webview_cmd', { label, url }).catch(() => {});
}

const byLabel = (cmd: string) => (instanceId: string) =>
  invoke(cmd, { label: webBrowserWebviewLabel(instanceId) }).then(
    () => {},
    () => {},
  );
export const webBrowserGoBack = byLabel('web_browser_go_back_cmd');
export const webBrowserGoForward = byLabel('web_browser_go_forward_cmd');
export const webBrowserReload = byLabel('web_browser_reload_cmd');

export async function destroyWebBrowserModuleInstance(instanceId: string): Promise<void> {
  webBrowserSessions.forget(instanceId);
  if (!created.delete(instanceId)) return;
  const label = webBrowserWebviewLabel(instanceId);
  instancesByLabel.delete(label);
  // The view may already have gone with its window.
  await invoke('destroy_web_browser_webview_cmd', { label }).catch(() => {});
}

// A web-browser instance's native view ends with the instance.
onModuleInstanceEnd((instance) => {
  if (isWebBrowserModuleType(instance.type)) void destroyWebBrowserModuleInstance(instance.id);
});
