// Files of the home tree, located by the native half.
import { invoke } from '$framework';

export const korvelPaths = {
  /** Absolute path of a state file in the home tree's `state` folder (".json" appended as needed). */
  stateFile(name: string): Promise<string> {
    return invoke<string>('get_state_file_path_cmd', { name });
  },
  configPath(): Promise<string> {
    return invoke<string>('get_config_path_cmd');
  },
  pluginsDbPath(): Promise<string> {
    return invoke<string>('get_plugins_db_path_cmd');
  },
};
