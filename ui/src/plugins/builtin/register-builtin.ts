// Start-up registration of the plugin system, run once per window (the Core's plugins-ready signal).
import { errorText } from '$framework/errors';
import { getThemeManager, registerBuiltinThemes } from 'ostrelan-ui';
import { notifyError } from '$app_core/shell/notify';
import { builtinPlugins } from './index';
import { preparePluginDatabases } from '$plugins/host/database/plugin-database';
import { wirePluginHost } from '$plugins/host/host-wiring';
import { getPluginManager } from '$plugins/host/plugin-manager';
import { getPluginSettingsService } from '$plugins/host/settings.svelte';
import { preparePluginStorage } from '$plugins/host/storage';
import type { KorvelPlugin } from '$plugins/host/types';
import { getViewRegistry } from '$plugins/host/view-registry.svelte';
import { getCommandManager } from '$app_core/core/managers';
import { watchViewCommands } from '$features/explorer/views/manager/view-commands';
import { loadMetadataSanitizer } from '$plugins/host/metadata-sanitizer';
import { componentReady, loadLazyComponents as loadComponents } from '$shared/ui/lazy-component';
import { getPreviewRegistry } from '$plugins/host/preview-registry.svelte';

export interface BuiltinActivationFailure {
  plugin: KorvelPlugin;
  error: unknown;
}

/**
 * Registers every built-in plugin and activates them all at once. A plugin that fails to activate is
 * left out (its contributions are removed) and named in a toast; the window goes on with the others.
 * Then the kit's built-in themes are registered.
 */
export async function registerBuiltinPlugins(
  plugins: KorvelPlugin[] = builtinPlugins(),
  options: { wire?: boolean; onFailures?: (failures: BuiltinActivationFailure[]) => void } = {},
): Promise<void> {
  const manager = getPluginManager();
  // The plugins' stored settings are read once for all of them, the database's host tables are made
  // and the plugins' storage is opened while the plugins register: the activations find them in.
  const settings = getPluginSettingsService();
  settings.readAllForLoads();
  if (plugins.some((p) => p.database)) preparePluginDatabases();
  preparePluginStorage();
  let results: PromiseSettledResult<void>[];
  try {
    if (options.wire !== false) wirePluginHost(manager);
    for (const plugin of plugins) if (!manager.hasPlugin(plugin.id)) manager.register(plugin);
    results = await Promise.allSettled(plugins.map((p) => manager.activate(p.id)));
  } finally {
    settings.endReadAll();
  }
  const failures: BuiltinActivationFailure[] = [];
  results.forEach((r, i) => {
    if (r.status === 'fulfilled') return;
    const plugin = plugins[i];
    failures.push({ plugin, error: r.reason });
    console.error(`Plugin "${plugin.id}" failed to activate`, r.reason);
    notifyError(`Plugin "${plugin.name}" failed to activate`, errorText(r.reason), 12000);
  });
  // The view commands follow the view registry from now on.
  watchViewCommands(getViewRegistry(), getCommandManager());
  registerBuiltinThemes(getThemeManager());
  if (failures.length) options.onFailures?.(failures);
}

/**
 * After the first rows: the code of the views and of the tiles' thumbnails, which a switch of view
 * shows at once, one after another, then the metadata sanitiser's. The file previews' surfaces and
 * toolbars and the modules' components (the Markdown editor, help, the page and its tab, …) load when
 * first shown: a window that never shows them does not hold their code.
 */
export async function loadAfterFirstRows(): Promise<void> {
  const components = [
    ...getViewRegistry()
      .getAllViews()
      .map((view) => view.component),
    ...getPreviewRegistry()
      .getAllProviders()
      .map((provider) => provider.thumbnail),
  ];
  for (const component of components) await componentReady(component)?.catch(() => {});
  await loadMetadataSanitizer().catch(() => {});
}

/** Every lazy component's code, then the metadata sanitiser's (the tests' preload of the plugin code). */
export async function loadLazyComponents(): Promise<void> {
  await loadComponents();
  await loadMetadataSanitizer().catch(() => {});
}
