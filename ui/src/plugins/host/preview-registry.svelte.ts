// The preview providers of the window: which provider previews a file.
import { fileFacts, fileMatch } from './file-types';
import type { PluginFileEntry, PreviewProvider } from './types';

export const DEFAULT_PREVIEW_ID = 'korvel.default.preview';

const prio = (p: { priority?: number }) => p.priority ?? 0;
const byPriority = <T extends { priority?: number }>(list: T[]) => list.sort((a, b) => prio(b) - prio(a));
const lower = (xs: readonly string[] | undefined) => (xs ?? []).map((x) => x.replace(/^\./, '').toLowerCase());

export class PreviewRegistry {
  #providers: PreviewProvider[] = [];
  #apis = new Map<string, unknown>();
  #order = new Map<string, number>();
  #byExtension = new Map<string, PreviewProvider[]>();
  #byMime = new Map<string, PreviewProvider[]>();
  #byCategory = new Map<string, PreviewProvider[]>();
  #version = $state(0);

  get version(): number {
    return this.#version;
  }

  /**
   * `order` is the owning plugin's place in the plugin manager's registration order: providers are
   * kept in that order (so equal priorities follow the built-in order) however the plugins'
   * activations interleave; without one a provider goes last.
   */
  register(provider: PreviewProvider, previewApi?: unknown, order = Number.MAX_SAFE_INTEGER): void {
    if (this.#providers.some((p) => p.id === provider.id))
      throw new Error(`Preview provider id collision: "${provider.id}" is already registered`);
    const at = this.#providers.findIndex((p) => (this.#order.get(p.id) ?? Number.MAX_SAFE_INTEGER) > order);
    if (at < 0) this.#providers.push(provider);
    else this.#providers.splice(at, 0, provider);
    this.#order.set(provider.id, order);
    this.#apis.set(provider.id, previewApi);
    this.#reindex();
  }

  unregister(id: string): boolean {
    const i = this.#providers.findIndex((p) => p.id === id);
    if (i < 0) return false;
    this.#providers.splice(i, 1);
    this.#apis.delete(id);
    this.#order.delete(id);
    this.#reindex();
    return true;
  }

  #reindex(): void {
    this.#byExtension.clear();
    this.#byMime.clear();
    this.#byCategory.clear();
    const push = (map: Map<string, PreviewProvider[]>, key: string, p: PreviewProvider) => {
      const list = map.get(key) ?? [];
      if (!list.includes(p)) list.push(p);
      map.set(key, list);
    };
    for (const p of this.#providers) {
      for (const e of lower(p.extensions)) push(this.#byExtension, e, p);
      for (const m of (p.mimeTypes ?? []).map((m) => m.toLowerCase())) push(this.#byMime, m, p);
      for (const c of p.categories ?? []) push(this.#byCategory, c, p);
    }
    for (const map of [this.#byExtension, this.#byMime, this.#byCategory]) for (const list of map.values()) byPriority(list);
    this.#version++;
  }

  getProvider(id: string): PreviewProvider | undefined {
    return this.#providers.find((p) => p.id === id);
  }

  getProviderAPI(id: string): unknown {
    return this.#apis.get(id);
  }

  getAllProviders(): PreviewProvider[] {
    return byPriority([...this.#providers]);
  }

  #keeps(p: PreviewProvider, file: PluginFileEntry, facts = fileFacts(file)): boolean {
    if (p.canHandle) {
      try {
        return p.canHandle(file, fileMatch) === true;
      } catch (err) {
        console.error(`Preview provider "${p.id}" canHandle failed`, err);
        return false;
      }
    }
    return (
      (facts.extension !== '' && lower(p.extensions).includes(facts.extension)) ||
      (facts.mime !== '' && (p.mimeTypes ?? []).some((m) => m.toLowerCase() === facts.mime)) ||
      (p.categories ?? []).includes(facts.category)
    );
  }

  #matches(file: PluginFileEntry): PreviewProvider[] {
    const facts = fileFacts(file);
    const candidates: PreviewProvider[] = [];
    const add = (list: PreviewProvider[] | undefined) => {
      for (const p of list ?? []) if (!candidates.includes(p)) candidates.push(p);
    };
    add(this.#byExtension.get(facts.extension));
    add(this.#byMime.get(facts.mime));
    add(this.#byCategory.get(facts.category));
    add(this.#providers.filter((p) => p.canHandle));
    return byPriority(candidates).filter((p) => this.#keeps(p, file, facts));
  }

  getProviderForFile(file: PluginFileEntry): PreviewProvider | undefined {
    return this.#matches(file)[0];
  }

  getPageTabProviderForFile(file: PluginFileEntry): PreviewProvider | undefined {
    const suitable = (p: PreviewProvider | undefined) => !!p?.surface && p.destinations?.pageTab === true;
    const found = this.#matches(file).find(suitable);
    if (found) return found;
    const fallback = this.getProvider(DEFAULT_PREVIEW_ID);
    return suitable(fallback) ? fallback : undefined;
  }

  providerCanHandleFile(provider: PreviewProvider, file: PluginFileEntry): boolean {
    return this.#providers.includes(provider) && this.#keeps(provider, file);
  }

  getProvidersForExtension(extension: string): PreviewProvider[] {
    return [...(this.#byExtension.get(extension.replace(/^\./, '').toLowerCase()) ?? [])];
  }

  getProvidersForCategory(category: string): PreviewProvider[] {
    return [...(this.#byCategory.get(category) ?? [])];
  }
}

let instance: PreviewRegistry | null = null;
export function getPreviewRegistry(): PreviewRegistry {
  if (!instance) instance = new PreviewRegistry();
  return instance;
}
