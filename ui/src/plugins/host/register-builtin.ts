// Start-up registration of the plugin system, run once per window (the Core's plugins-ready signal).
import { getThemeManager, registerBuiltinThemes } from 'ostrelan-ui';
import { builtinPlugins } from '../builtin';
import { getPluginManager } from './plugin-manager';
import type { KorvelPlugin } from './types';

/**
 * Registers every built-in plugin, activates them all at once (the first failure rejects; the other
 * activations still run to their end), then registers the kit's built-in themes.
 */
export async function registerBuiltinPlugins(plugins: KorvelPlugin[] = builtinPlugins()): Promise<void> {
  const manager = getPluginManager();
  for (const plugin of plugins) if (!manager.hasPlugin(plugin.id)) manager.register(plugin);
  await Promise.all(plugins.map((p) => manager.activate(p.id)));
  registerBuiltinThemes(getThemeManager());
}
