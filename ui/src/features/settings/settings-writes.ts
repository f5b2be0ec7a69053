// How the controls of the General and Visibility pages turn a choice into preferences: the default
// sort is written as one criterion (the configuration manager copies it into sort_mode/sort_order),
// "None" under grouping writes no grouping, and the glob area is one pattern per line.
import type { ConfigManager } from '$app_core/config/config-manager.svelte';

type SortOrder = 'asc' | 'desc';

export function defaultPrimarySort(config: ConfigManager): string {
  return config.explorerDefaultSortCriteria[0]?.property ?? config.explorerSortMode;
}

export function defaultSortOrder(config: ConfigManager): SortOrder {
  const order = config.explorerDefaultSortCriteria[0]?.order ?? config.explorerSortOrder;
  return order === 'desc' ? 'desc' : 'asc';
}

export function writeDefaultPrimarySort(config: ConfigManager, property: string): Promise<void> {
  return config.setExplorerDefaultSortCriteria([{ property, order: defaultSortOrder(config) }]);
}

export function writeDefaultSortOrder(config: ConfigManager, order: SortOrder): Promise<void> {
  return config.setExplorerDefaultSortCriteria([{ property: defaultPrimarySort(config), order }]);
}

export function writeDefaultGroupBy(config: ConfigManager, choice: string): Promise<void> {
  return config.setExplorerDefaultGroupBy(choice ? choice : null);
}

export const DEFAULT_HIDDEN_GLOBS = ['.DS_Store'];

export function globsText(globs: readonly string[]): string {
  return globs.join('\n');
}

export function writeHiddenGlobsText(config: ConfigManager, text: string): Promise<void> {
  return config.setHiddenFileGlobs(text.split(/\r?\n/));
}
