// The source list of a rollup editor: "Name" and the properties of the chosen Relation's target folder,
// read with `get_properties_cmd`. A newer load wins; a failed one keeps the list and ends the loading.
import { workspaceClient, type WorkspaceClient } from '../model/workspace-client';
import { rollupSources, NAME_SOURCE, type PropertyLike, type RollupSource } from '../ui/config-editors/rollup-config.logic';

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export class RollupSourceList {
  sources: RollupSource[] = $state.raw([NAME_SOURCE]);
  loading = $state(false);
  #generation = 0;
  readonly #client: WorkspaceClient;

  constructor(invoke: Invoke) {
    this.#client = workspaceClient({ invoke });
  }

  async load(targetCollection: string | null | undefined): Promise<void> {
    const generation = ++this.#generation;
    if (!targetCollection) {
      this.sources = [NAME_SOURCE];
      this.loading = false;
      return;
    }
    this.loading = true;
    try {
      const properties = await this.#client.properties<PropertyLike[]>(targetCollection);
      if (generation === this.#generation) this.sources = rollupSources(Array.isArray(properties) ? properties : []);
    } catch {
      // The list stays as it was.
    } finally {
      if (generation === this.#generation) this.loading = false;
    }
  }

  find(id: string | null | undefined): RollupSource | undefined {
    return this.sources.find((s) => s.id === id);
  }
}
