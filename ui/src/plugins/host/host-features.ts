// What the plugin interface hands plugins from the features: the folder picker, an explorer pane's open
// action and the window's workspace client (every workspace command is asked through it). The features
// sit above the plugin host, so the pages register these at start, before any plugin is loaded.
import { registrationSlot } from '$shared/utils/registration-slot';

/** The workspace client's calls the Workspace Folder section makes. */
export interface WorkspaceFolderClient {
  isWorkspace(path: string): Promise<boolean>;
  files<T>(path: string): Promise<T>;
  schema<T>(path: string): Promise<T>;
  propertyValue<T>(args: { workspacePath: string; filePath: string; propertyId: string }): Promise<T>;
  setPropertyValuesAtomic<T>(args: {
    workspacePath: string;
    filePath: string;
    filename: string;
    mutations: readonly unknown[];
  }): Promise<T>;
  setFolderTags<T = unknown>(args: { workspacePath: string; filePath: string; filename: string; tags: string[] }): Promise<T>;
}

export interface HostFeatures {
  /** Asks the user for a folder; undefined when none was chosen. */
  pickFolder(options: { title?: string; initialPath?: string }): Promise<string | undefined>;
  /** An explorer pane's primary open action for a file: its full preview, the chosen application or the system's. */
  openFileByPreference(
    file: { path: string; is_dir?: boolean },
    openFullscreen?: (file: unknown) => Promise<boolean> | boolean,
  ): Promise<void>;
  workspaceClient(): WorkspaceFolderClient;
}

const slot = registrationSlot<HostFeatures>("The plugin host's features are not registered");

export const registerHostFeatures = slot.set;

/** The registered features (read when a plugin first asks for one of them). */
export const hostFeatures = slot.get;
