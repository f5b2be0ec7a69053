// Names the web-browser module shares with the native browser views and the rest of the interface.
export const WEB_BROWSER_MODULE_ID = 'korvel.module.browser';
export const WEB_BROWSER_SHORT_TYPE = 'browser';
export const WEB_BROWSER_COMMAND_ID = 'core.webBrowser.open';
export const WEB_BROWSER_ICON = 'ostrelan-mono:sphere';
export const WEB_BROWSER_LABEL_PREFIX = 'wb-';

export const WEB_BROWSER_EVENTS = {
  navigated: 'web-browser-navigated',
  newWindow: 'web-browser-new-window',
  osUrl: 'web-browser-os-url',
  download: 'web-browser-download',
} as const;

export interface WebBrowserState {
  url: string;
  title: string;
}

export interface WebBrowserBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}
