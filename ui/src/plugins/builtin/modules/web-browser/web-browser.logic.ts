// The pure rules of the web-browser module: kinds of addresses, what the address field accepts, where
// a link goes, labels, titles and the per-instance history.
import { WEB_BROWSER_LABEL_PREFIX, WEB_BROWSER_MODULE_ID, WEB_BROWSER_SHORT_TYPE, type WebBrowserState } from './web-browser.constants';

export type UrlKind = 'blank' | 'http' | 'mailto' | 'tel' | 'file' | 'other';

export function classifyUrl(text: string): UrlKind {
  const t = text.trim();
  if (t === '' || t === 'about:blank' || /^about:/i.test(t)) return 'blank';
  let scheme: string;
  try {
    scheme = new URL(t).protocol.slice(0, -1).toLowerCase();
  } catch {
    return 'other';
  }
  if (scheme === 'http' || scheme === 'https') return 'http';
  if (scheme === 'mailto' || scheme === 'tel' || scheme === 'file') return scheme;
  if (scheme === 'about') return 'blank';
  return 'other';
}

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

function hostOf(text: string): string {
  const beforeSlash = text.split('/')[0];
  if (beforeSlash.startsWith('[')) {
    const end = beforeSlash.indexOf(']');
    return (end >= 0 ? beforeSlash.slice(0, end + 1) : beforeSlash).toLowerCase();
  }
  return beforeSlash.split(':')[0].toLowerCase();
}

/** The address-field rule: an http(s) URL for the typed text, or null. */
export function parseSubmittedHttpUrl(text: string): string | null {
  const t = text.trim();
  if (!t) return null;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(t)) {
    const kind = classifyUrl(t);
    if (kind === 'http') return t;
    if (kind !== 'other') return null;
  }
  const prefixed = (LOCAL_HOSTS.has(hostOf(t)) ? 'http://' : 'https://') + t;
  return classifyUrl(prefixed) === 'http' ? prefixed : null;
}

export type VisitDisposition = 'web-browser' | 'os' | 'reject';

export function visitDisposition(text: string): VisitDisposition {
  const kind = classifyUrl(text);
  if (kind === 'http') return 'web-browser';
  if (kind === 'mailto' || kind === 'tel') return 'os';
  return parseSubmittedHttpUrl(text) ? 'web-browser' : 'reject';
}

export const isWebBrowserModuleType = (type: string | undefined): boolean =>
  type === WEB_BROWSER_SHORT_TYPE || type === WEB_BROWSER_MODULE_ID;

export const webBrowserWebviewLabel = (instanceId: string): string =>
  WEB_BROWSER_LABEL_PREFIX + instanceId.replace(/[^A-Za-z0-9/:_-]/g, '-');

export function normalizeWebBrowserState(state: unknown): WebBrowserState {
  if (!state || typeof state !== 'object' || typeof (state as { url?: unknown }).url !== 'string') return { url: '', title: '' };
  const s = state as { url: string; title?: unknown };
  return { url: s.url, title: typeof s.title === 'string' ? s.title : '' };
}

export function webBrowserTabTitle(state: unknown): string {
  const s = normalizeWebBrowserState(state);
  if (s.title.trim()) return s.title.trim();
  if (!s.url) return 'Web Browser';
  try {
    return new URL(s.url).hostname || s.url;
  } catch {
    return s.url;
  }
}

export function webBrowserCenterTabIdentity(state: unknown): string | null {
  const url = normalizeWebBrowserState(state).url.trim();
  return url || null;
}

export const urlsMatch = (a: string, b: string): boolean => a.trim() === b.trim();

export interface WebBrowserHistory {
  urls: string[];
  index: number;
  title: string;
}

const blankToEmpty = (url: string) => (url === 'about:blank' ? '' : url);

export function applyHistoryNavigated(history: WebBrowserHistory | undefined, rawUrl: string, title: string): WebBrowserHistory {
  const url = blankToEmpty(rawUrl);
  if (!history) return { urls: url ? [url] : [], index: 0, title };
  const next: WebBrowserHistory = { urls: [...history.urls], index: history.index, title: title || history.title };
  if (!url || url === next.urls[next.index]) return next;
  if (next.index > 0 && url === next.urls[next.index - 1]) {
    next.index -= 1;
    return next;
  }
  if (next.index + 1 < next.urls.length && url === next.urls[next.index + 1]) {
    next.index += 1;
    return next;
  }
  next.urls = next.urls.slice(0, next.index + 1);
  next.urls.push(url);
  next.index = next.urls.length - 1;
  return next;
}

export const canGoBack = (h: WebBrowserHistory | undefined): boolean => !!h && h.index > 0;
export const canGoForward = (h: WebBrowserHistory | undefined): boolean => !!h && h.index < h.urls.length - 1;
