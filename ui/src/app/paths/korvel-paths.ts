// Files of the home tree, located by the native half.
import { invoke, Store } from '$framework';

/** A state file's store, opened by name; `value` is the asked key's value at the opening (null: absent). */
export interface OpenedStateStore {
  store: Store;
  value: unknown;
}

export const korvelPaths = {
  /** Absolute path of a state file in the home tree's `state` folder (".json" appended as needed). */
  stateFile(name: string): Promise<string> {
    return invoke<string>('get_state_file_path_cmd', { name });
  },
  /**
   * Opens the store of a state file (the file `stateFile(name)` names) in one round trip, the same
   * store `Store.load` of its path gives; with `key`, that key's value is read along with it.
   */
  async openStateStore(name: string, key?: string): Promise<OpenedStateStore> {
    const o = await invoke<{ path: string; rid: number; value?: unknown }>('open_state_store_cmd', { name, key });
    return { store: Store.opened(o.path, o.rid), value: o.value ?? null };
  },
  /** Every member of a state file's store, read as the store opens (or from the store already open). */
  async stateStoreEntries(name: string): Promise<Array<[string, unknown]>> {
    const o = await invoke<{ entries: Array<[string, unknown]> }>('open_state_store_cmd', { name, entries: true });
    return o.entries;
  },
  configPath(): Promise<string> {
    return invoke<string>('get_config_path_cmd');
  },
  pluginsDbPath(): Promise<string> {
    return invoke<string>('get_plugins_db_path_cmd');
  },
};
