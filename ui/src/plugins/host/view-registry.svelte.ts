// The view modes a pane offers.
import type { FileBrowserViewProvider } from './types';

const order = (a: FileBrowserViewProvider, b: FileBrowserViewProvider) => a.priority - b.priority || a.id.localeCompare(b.id);

export class ViewRegistry {
  #views = $state.raw<Array<{ provider: FileBrowserViewProvider; pluginId?: string }>>([]);
  #listeners = new Set<() => void>();

  /** Calls `listener` after every registration and removal; returns the unsubscribe. */
  onChange(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #changed(): void {
    for (const l of [...this.#listeners]) {
      try {
        l();
      } catch (err) {
        console.error('View registry listener failed', err);
      }
    }
  }

  register(provider: FileBrowserViewProvider, pluginId?: string): void {
    if (this.#views.some((v) => v.provider.id === provider.id))
      throw new Error(`File view provider id collision: "${provider.id}" is already registered`);
    this.#views = [...this.#views, { provider, pluginId }];
    this.#changed();
  }

  unregister(id: string): boolean {
    const next = this.#views.filter((v) => v.provider.id !== id);
    const had = next.length !== this.#views.length;
    if (had) {
      this.#views = next;
      this.#changed();
    }
    return had;
  }

  getView(id: string): FileBrowserViewProvider | undefined {
    return this.#views.find((v) => v.provider.id === id)?.provider;
  }
  getViewPluginId(id: string): string | undefined {
    return this.#views.find((v) => v.provider.id === id)?.pluginId;
  }
  hasView(id: string): boolean {
    return !!this.getView(id);
  }
  getAllViews(): FileBrowserViewProvider[] {
    return this.#views.map((v) => v.provider).sort(order);
  }
  getAvailableViews(hasPropertySchema: boolean): FileBrowserViewProvider[] {
    return this.getAllViews().filter((v) => hasPropertySchema || !v.collectionOnly);
  }
  isViewAvailable(id: string, hasPropertySchema: boolean): boolean {
    const v = this.getView(id);
    return !!v && (hasPropertySchema || !v.collectionOnly);
  }
  getFallbackViewId(hasPropertySchema: boolean): string {
    if (this.isViewAvailable('details', hasPropertySchema)) return 'details';
    return this.getAvailableViews(hasPropertySchema)[0]?.id ?? 'details';
  }
  getDefaultViewId(): string | undefined {
    return this.getAllViews()[0]?.id;
  }
}

let instance: ViewRegistry | null = null;
export function getViewRegistry(): ViewRegistry {
  if (!instance) instance = new ViewRegistry();
  return instance;
}
