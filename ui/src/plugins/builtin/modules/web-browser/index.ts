// The web-browser module: pages in native browser views, as centre tabs or in the docks, and the
// command that opens an empty one.
import type { KorvelPlugin } from '$plugins/host/types';
import { WEB_BROWSER_COMMAND_ID, WEB_BROWSER_ICON, WEB_BROWSER_MODULE_ID } from './web-browser.constants';
import { webBrowserCenterTabIdentity, webBrowserTabTitle } from './web-browser.logic';
import { bindWebBrowserToCore, openEmptyWebBrowser } from './web-browser-open';
import { lazyComponent } from '$shared/ui/lazy-component';

export const webBrowserPlugin: KorvelPlugin = {
  id: WEB_BROWSER_MODULE_ID,
  name: 'Web Browser',
  version: '1.0.0',
  providers: [
    {
      type: 'module',
      id: WEB_BROWSER_MODULE_ID,
      name: 'Web Browser',
      icon: WEB_BROWSER_ICON,
      defaultPosition: 'center',
      allowedPositions: ['left', 'right', 'bottom', 'center'],
      allowMultiple: true,
      component: lazyComponent(() => import('./WebBrowserModule.svelte')),
      getDefaultState: () => ({ url: '', title: '' }),
      getTabTitle: webBrowserTabTitle,
      getTabIcon: () => WEB_BROWSER_ICON,
      getCenterTabIdentity: webBrowserCenterTabIdentity,
    },
    {
      type: 'command',
      id: 'korvel.commands.web-browser',
      name: 'Web Browser Commands',
      commands: [
        {
          id: WEB_BROWSER_COMMAND_ID,
          label: 'Web Browser',
          description: 'Open a Web Browser tab',
          category: 'View',
          contextKeys: ['always'],
          icon: WEB_BROWSER_ICON,
          action: () => void openEmptyWebBrowser(),
        },
      ],
    },
  ],
  onActivate: () => bindWebBrowserToCore(),
};
