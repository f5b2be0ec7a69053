// The Workspaces panel's model: the forest of known workspaces with their folders one level at a time,
// the expanded ids (kept in the plugin's storage), and the reloads that file and registry events ask for.
import { compileHiddenGlobMatchers, isWorkspaceListEntryVisible } from '$features/explorer/panes/file-visibility';
import { DEFAULT_WORKSPACE_FOLDER_ICON } from '$features/workspace/identity/workspace-identity';
import { readWorkspaceSchema } from '$features/workspace/model/workspace-repository';
import { workspaceClient } from '$features/workspace/model/workspace-client';
import {
  buildWorkspaceListChildren,
  collectExpandableNodeIds,
  entriesToTreeNodes,
  filterTopLevelKnownWorkspaces,
  findNode,
  hasOnlyPlaceholder,
  knownWorkspacePresentationKey,
  pruneExpandedIds,
  readExpandedIds,
  replaceDirChildren,
  topLevelNodeId,
  topLevelPresentation,
  type KnownWorkspaceLike,
  type ListEntryLike,
  type WorkspaceSchemaLike,
  type WorkspaceTreeNode,
} from './workspace-list.logic';

export const WORKSPACE_LIST_PLUGIN_ID = 'korvel.module.workspace-list';
export const EXPANDED_STORAGE_KEY = 'tree.expanded';

/** The file and settings events after which the panel lists its folders again. */
export const WORKSPACE_LIST_REFRESH_EVENTS = [
  'core.file.created',
  'core.file.deleted',
  'core.file.renamed',
  'core.directory.created',
  'core.directory.deleted',
  'core.directory.renamed',
  'core.config.hidden-globs.changed',
] as const;
export const KNOWN_WORKSPACES_EVENT = 'core.known-workspaces.changed';

export interface WorkspaceListStorage {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

/** What the panel needs of the window. */
export interface WorkspaceListHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  knownWorkspaces(): readonly KnownWorkspaceLike[];
  hiddenFileGlobs(): readonly string[];
  storage: WorkspaceListStorage | null;
  /** Subscribes to a core event; answers the unsubscribe. */
  on(event: string, handler: (payload: unknown) => void): () => void;
}

interface MemberRow {
  id: string;
  path: string;
}

export class WorkspaceListModel {
  forest = $state.raw<WorkspaceTreeNode[]>([]);
  ready = $state(false);
  expanded = $state.raw<string[]>([]);

  #host: WorkspaceListHost;
  #members = new Map<string, Promise<Map<string, string>>>();
  #running: Promise<void> | null = null;
  #builtKey: string | null = null;
  #subscriptions: Array<() => void> = [];
  #destroyed = false;
  #saveChain: Promise<unknown> = Promise.resolve();

  constructor(host: WorkspaceListHost) {
    this.#host = host;
  }

  /** Reads the saved expanded ids, builds the forest and starts listening for changes. */
  async start(): Promise<void> {
    for (const event of WORKSPACE_LIST_REFRESH_EVENTS) this.#subscriptions.push(this.#host.on(event, () => void this.refresh()));
    this.#subscriptions.push(
      this.#host.on(KNOWN_WORKSPACES_EVENT, () => {
        if (knownWorkspacePresentationKey(this.#host.knownWorkspaces()) !== this.#builtKey) void this.refresh();
      }),
    );
    let saved: unknown = null;
    try {
      saved = (await this.#host.storage?.get(EXPANDED_STORAGE_KEY)) ?? null;
    } catch (err) {
      console.error('Could not read the expanded Workspaces rows', err);
    }
    if (this.#destroyed) return;
    this.expanded = readExpandedIds(saved);
    await this.refresh();
  }

  destroy(): void {
    this.#destroyed = true;
    for (const off of this.#subscriptions.splice(0)) off();
  }

  /** Builds the forest again; a request while a build runs is dropped. */
  refresh(): Promise<void> {
    if (this.#running) return this.#running;
    this.#running = this.#build().finally(() => {
      this.#running = null;
      // The registry changed what the rows show while they were built: once more with the new list.
      if (!this.#destroyed && this.#builtKey !== knownWorkspacePresentationKey(this.#host.knownWorkspaces())) void this.refresh();
    });
    return this.#running;
  }

  isExpanded(id: string): boolean {
    return this.expanded.includes(id);
  }

  toggle(id: string): Promise<void> {
    return this.setExpanded(this.isExpanded(id) ? this.expanded.filter((e) => e !== id) : [...this.expanded, id]);
  }

  /** Stores the new expanded list and lists the contents of groups that were never listed. */
  async setExpanded(ids: readonly string[]): Promise<void> {
    const before = new Set(this.expanded);
    this.expanded = [...new Set(ids)];
    this.#save();
    const fresh = this.expanded.filter((id) => !before.has(id));
    await Promise.all(
      fresh.map(async (id) => {
        const node = findNode(this.forest, id);
        if (node && hasOnlyPlaceholder(node)) await this.#loadGroup(node, this.forest);
      }),
    );
  }

  async #build(): Promise<void> {
    const known = [...this.#host.knownWorkspaces()];
    const key = knownWorkspacePresentationKey(known);
    const visible = this.#visibility();
    const top = filterTopLevelKnownWorkspaces(known);
    let forest = await Promise.all(top.map((k) => this.#topLevelRow(k, visible)));
    if (this.#destroyed) return;

    // The expanded groups below the top level, in tree order: a nested group appears once its parent is listed.
    const listed = new Set(forest.map((n) => n.id));
    for (;;) {
      const expanded = new Set(this.expanded);
      const next = collectExpandableNodeIds(forest).filter((id) => expanded.has(id) && !listed.has(id));
      if (next.length === 0) break;
      for (const id of next) {
        listed.add(id);
        const node = findNode(forest, id);
        if (!node) continue;
        const children = await this.#childrenOf(
          node.id,
          node.data.childWorkspaceRootPath ?? node.data.workspaceRootPath,
          node.data.dirPath ?? '',
          visible,
        ).catch(() => []);
        forest = replaceDirChildren(forest, id, children);
      }
      if (this.#destroyed) return;
    }

    this.forest = forest;
    this.#builtKey = key;
    const pruned = pruneExpandedIds(this.expanded, forest);
    if (pruned.length !== this.expanded.length || pruned.some((id, i) => id !== this.expanded[i])) {
      this.expanded = pruned;
      this.#save();
    }
    this.ready = true;
  }

  async #topLevelRow(known: KnownWorkspaceLike, visible: (e: ListEntryLike) => boolean): Promise<WorkspaceTreeNode> {
    const id = topLevelNodeId(known.path);
    const [schema, children] = await Promise.all([
      readWorkspaceSchema<WorkspaceSchemaLike | null>(known.path, this.#host),
      this.#childrenOf(id, known.path, known.path, visible),
    ]).then(
      (r) => r,
      () => [null, undefined] as const,
    );
    const failed = children === undefined;
    const look = topLevelPresentation(known, failed ? null : (schema ?? null));
    const node: WorkspaceTreeNode = {
      id,
      label: look.label,
      icon: look.icon,
      children: failed ? [] : children,
      data: { kind: 'workspaceRoot', workspaceRootPath: known.path, dirPath: known.path, filePath: known.path, iconColor: look.iconColor },
    };
    return node;
  }

  async #loadGroup(node: WorkspaceTreeNode, base: readonly WorkspaceTreeNode[]): Promise<void> {
    const root = node.data.childWorkspaceRootPath ?? node.data.workspaceRootPath;
    const children = await this.#childrenOf(node.id, root, node.data.dirPath ?? root, this.#visibility()).catch(
      () => [] as WorkspaceTreeNode[],
    );
    if (this.#destroyed) return;
    // Applied to the forest as it is now, unless a rebuild replaced the node meanwhile.
    const current = findNode(this.forest, node.id);
    if (!current || (base !== this.forest && !hasOnlyPlaceholder(current))) return;
    this.forest = replaceDirChildren(this.forest, node.id, children);
  }

  async #childrenOf(
    parentId: string,
    workspaceRoot: string,
    dirPath: string,
    visible: (e: ListEntryLike) => boolean,
  ): Promise<WorkspaceTreeNode[]> {
    const [answer, members] = await Promise.all([
      this.#host.invoke<ListEntryLike[] | { entries?: ListEntryLike[] }>('read_directory', {
        path: dirPath,
        activeWorkspaceRoot: workspaceRoot,
      }),
      this.#memberMap(workspaceRoot),
    ]);
    const entries = Array.isArray(answer) ? answer : (answer?.entries ?? []);
    const sorted = buildWorkspaceListChildren(entries, visible);
    const icons = await fetchChildWorkspaceIcons(
      this.#host,
      sorted.filter((e) => e.is_dir && e.is_workspace).map((e) => e.path),
    );
    return entriesToTreeNodes(parentId, workspaceRoot, sorted, members, icons);
  }

  /** Path → member id of a workspace, asked once per root for the life of the panel. */
  #memberMap(root: string): Promise<Map<string, string>> {
    let map = this.#members.get(root);
    if (!map) {
      map = workspaceClient(this.#host)
        .files<MemberRow[]>(root)
        .then(
          (rows) =>
            new Map(
              (Array.isArray(rows) ? rows : [])
                .filter((r) => r && typeof r.path === 'string' && typeof r.id === 'string')
                .map((r) => [r.path, r.id]),
            ),
          () => {
            this.#members.delete(root);
            return new Map<string, string>();
          },
        );
      this.#members.set(root, map);
    }
    return map;
  }

  #visibility(): (e: ListEntryLike) => boolean {
    const globs = this.#host.hiddenFileGlobs();
    const compiled = globs.length ? compileHiddenGlobMatchers(globs) : null;
    return (e) => isWorkspaceListEntryVisible(e.name, e.path, compiled);
  }

  #save(): void {
    const storage = this.#host.storage;
    if (!storage) return;
    const value = [...this.expanded];
    this.#saveChain = this.#saveChain
      .then(() => storage.set(EXPANDED_STORAGE_KEY, value))
      .catch((err) => console.error('Could not save the expanded Workspaces rows', err));
  }

  /** Settles when the queued saves of the expanded ids are written (tests). */
  saved(): Promise<unknown> {
    return this.#saveChain;
  }
}

/** The icons of child Workspace Folders from their schemas, asked in parallel (a failure or a blank icon: the default). */
export async function fetchChildWorkspaceIcons(
  host: Pick<WorkspaceListHost, 'invoke'>,
  paths: readonly string[],
): Promise<Map<string, string>> {
  const pairs = await Promise.all(
    paths.map(async (path) => {
      try {
        const schema = await readWorkspaceSchema<WorkspaceSchemaLike | null>(path, host);
        const icon = typeof schema?.icon === 'string' ? schema.icon.trim() : '';
        return [path, icon || DEFAULT_WORKSPACE_FOLDER_ICON] as const;
      } catch {
        return [path, DEFAULT_WORKSPACE_FOLDER_ICON] as const;
      }
    }),
  );
  return new Map(pairs);
}
