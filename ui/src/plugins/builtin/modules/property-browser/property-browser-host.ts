// The window's side of opening Property Browser rows: the Core's explorer and centre tabs, the preview
// registry, and the error toast.
import { tick } from 'svelte';
import { getCore } from '$app_core/core/core.svelte';
import { notifyError } from '$app_core/shell/notify';
import { getPreviewRegistry } from '$plugins/host/preview-registry.svelte';
import type { PluginFileEntry } from '$plugins/host/types';
import type { OpenTargetPane, PageTabOpenOptions, PropertyBrowserOpenHost } from './property-browser-open';

const FILE_TAB_MODULE = 'page-tab';

interface CoreTabOperations {
  openPageTab?: (options: PageTabOpenOptions) => Promise<unknown>;
  openFileTab?: (path: string, options?: { previewProviderId?: string }) => Promise<unknown>;
}

const nextFrame = () =>
  new Promise<void>((resolve) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16),
  );

export function windowPropertyBrowserOpenHost(): PropertyBrowserOpenHost {
  const core = getCore();
  const tabs = core as unknown as CoreTabOperations;
  const host: PropertyBrowserOpenHost = {
    openExternalLocation: async (path) => (await core.openExternalLocation(path)) as unknown as { pane?: OpenTargetPane | null },
    pageTabProviderIdFor: (entry) => getPreviewRegistry().getPageTabProviderForFile(entry as unknown as PluginFileEntry)?.id ?? null,
    // A file tab through the Core when it offers one, else as the explorer opens a file in a tab.
    openFileTab: (path, options) =>
      typeof tabs.openFileTab === 'function'
        ? tabs.openFileTab.call(core, path, options)
        : core.center.controller.openModule(
            FILE_TAB_MODULE,
            { subjectPath: path, previewProviderId: options.previewProviderId },
            { skipReplacement: true },
          ),
    afterViewUpdate: async () => {
      await tick();
      await nextFrame();
    },
    showError: (message) => notifyError(message),
  };
  if (typeof tabs.openPageTab === 'function') host.openPageTab = (options) => tabs.openPageTab!.call(core, options);
  return host;
}
