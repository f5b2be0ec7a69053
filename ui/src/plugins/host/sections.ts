// The file, pane, repository and Workspace Folder sections of the plugin interface: typed access to
// the user's files (permission-checked, paths normalized, native failures turned into
// `PluginFileError`s, watches released when the plugin goes), to the explorer panes and to
// repository information. The Workspace Folder section is in workspace-folders.ts.
import { errorText } from '$framework/errors';
import { invoke, listen, localFileUrl, opener } from '$framework';
import { normalizeForCompare, normalizePath, parentDir } from '$shared/utils/path';
import { hostFeatures } from './host-features';
import { paneWorkspaceFolder } from './pane-workspace';

export type PluginFileErrorCode =
  | 'aborted'
  | 'already-exists'
  | 'conflict'
  | 'invalid-path'
  | 'is-directory'
  | 'not-directory'
  | 'not-found'
  | 'permission-denied'
  | 'unsupported'
  | 'io-error';

export class PluginFileError extends Error {
  override name = 'PluginFileError';
  constructor(
    readonly code: PluginFileErrorCode,
    message: string,
    readonly path?: string,
  ) {
    super(message);
  }
}
export interface PluginFileFailure {
  code: PluginFileErrorCode;
  message: string;
  path?: string;
}

export function toPluginFileError(err: unknown, path?: string): PluginFileError {
  if (err instanceof PluginFileError) return err;
  const message = errorText(err);
  const m = message.toLowerCase();
  const code: PluginFileErrorCode =
    m.includes('not found') || m.includes('no such file')
      ? 'not-found'
      : m.includes('permission') || m.includes('denied')
        ? 'permission-denied'
        : m.includes('already exists')
          ? 'already-exists'
          : m.includes('not a directory')
            ? 'not-directory'
            : m.includes('is a directory')
              ? 'is-directory'
              : m.includes('unsupported')
                ? 'unsupported'
                : 'io-error';
  return new PluginFileError(code, message, path);
}

const leafOf = (path: string) => {
  const n = normalizePath(path);
  const i = Math.max(n.lastIndexOf('/'), n.lastIndexOf('\\'));
  return i < 0 ? n : n.slice(i + 1);
};

export function getExtension(filename: string): string {
  const leaf = leafOf(filename);
  const dot = leaf.lastIndexOf('.');
  return dot <= 0 ? '' : leaf.slice(dot + 1).toLowerCase();
}
export function joinPath(...parts: string[]): string {
  if (!parts.length) return '';
  const sep = parts[0].includes('\\') ? '\\' : '/';
  return normalizePath(parts.join(sep));
}
const isAbsolute = (p: string) => p.startsWith('/') || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\');

/** The normalized absolute form of a path argument, else "invalid-path". */
export function checkedPath(path: unknown): string {
  if (typeof path !== 'string' || !isAbsolute(path))
    throw new PluginFileError('invalid-path', 'Expected a normalized absolute path', typeof path === 'string' ? path : undefined);
  return normalizePath(path);
}

/** A remote address without credentials: a URL loses its user and password, a "user@host:" prefix its user. */
export function safeRemoteUrl(remote: string | null | undefined): string | null {
  if (remote === null || remote === undefined) return null;
  try {
    const u = new URL(remote);
    if (u.username || u.password) {
      u.username = '';
      u.password = '';
    }
    return u.toString();
  } catch {
    return remote.replace(/^([^@/\s]+)@([^:/\s]+):/, '$2:');
  }
}

// Watches each plugin opened and has not released.
const watches = new Map<string, Set<() => void>>();
export function releaseDirectoryWatches(pluginId: string): void {
  const set = watches.get(pluginId);
  watches.delete(pluginId);
  for (const release of set ?? []) release();
}

interface Rights {
  read: boolean;
  write: boolean;
}

export function filesSection(pluginId: string, rights: Rights) {
  const needRead = () => {
    if (!rights.read) throw new PluginFileError('permission-denied', 'filesystem.read is required');
  };
  const needWrite = () => {
    if (!rights.write) throw new PluginFileError('permission-denied', 'filesystem.write is required');
  };
  const run = async <T>(path: string, fn: () => Promise<T>): Promise<T> => {
    try {
      return await fn();
    } catch (err) {
      throw toPluginFileError(err, path);
    }
  };
  return Object.freeze({
    getExtension,
    getBasename: (path: string) => leafOf(path),
    getDirname: (path: string) => parentDir(normalizePath(path)),
    joinPath,
    async pickDirectory(options: { title?: string; initialPath?: string } = {}) {
      return (await hostFeatures().pickFolder({ title: options.title ?? 'Select Folder', initialPath: options.initialPath })) ?? null;
    },
    async revealPath(path: string) {
      const p = checkedPath(path);
      await opener.revealItemInDir(p).catch((err) => {
        throw toPluginFileError(err, p);
      });
    },
    async readDirectory(path: string) {
      needRead();
      const p = checkedPath(path);
      return run(p, async () => {
        const r = await invoke<
          { entries?: Array<Record<string, unknown>>; failures?: PluginFileFailure[] } | Array<Record<string, unknown>>
        >('read_plugin_directory_cmd', { path: p });
        const entries = Array.isArray(r) ? r : (r.entries ?? []);
        const failures = [...(Array.isArray(r) ? [] : (r.failures ?? []))];
        const out: Array<Record<string, unknown>> = [];
        for (const e of entries) {
          if (typeof e?.path !== 'string') {
            failures.push({ code: 'io-error', message: 'Entry could not be prepared', path: String(e?.path ?? p) });
            continue;
          }
          out.push({ ...e, path: normalizePath(e.path as string) });
        }
        return { entries: out, failures };
      });
    },
    async readText(path: string) {
      needRead();
      const p = checkedPath(path);
      return run(p, () => invoke<{ content: string; revision: string }>('read_plugin_text_file_cmd', { path: p }));
    },
    async readBinary(path: string) {
      needRead();
      const p = checkedPath(path);
      const { readPluginBinaryFile } = await import('$shared/utils/binary-ipc');
      return run(p, () => readPluginBinaryFile(p));
    },
    async toAssetUrl(path: string) {
      needRead();
      const p = checkedPath(path);
      const entry = await run(p, () => invoke<{ is_dir?: boolean; isDir?: boolean }>('get_path_entry_cmd', { path: p }));
      if (entry?.is_dir || entry?.isDir) throw new PluginFileError('is-directory', 'Asset URLs require a file', p);
      return localFileUrl(p);
    },
    async getFolderSummary(path: string, options: { signal?: AbortSignal } = {}) {
      needRead();
      const root = checkedPath(path);
      const aborted = () => {
        if (options.signal?.aborted) throw new PluginFileError('aborted', 'Operation aborted', root);
      };
      let files = 0;
      let folders = 0;
      let totalBytes = 0;
      const stack = [root];
      while (stack.length) {
        aborted();
        const dir = stack.pop()!;
        const list = await run(dir, () =>
          invoke<Array<{ path: string; is_dir?: boolean; size?: number }>>('read_directory', { path: dir }),
        );
        for (const e of list) {
          aborted();
          if (e.is_dir) {
            folders++;
            stack.push(e.path);
          } else {
            files++;
            totalBytes += typeof e.size === 'number' ? e.size : 0;
          }
        }
      }
      return { path: root, files, folders, totalBytes };
    },
    async watchDirectory(path: string, handler: () => void) {
      needRead();
      const p = checkedPath(path);
      let active = true;
      const un = await listen<{ path?: string }>('fs-change', (e) => {
        if (active && typeof e.payload?.path === 'string' && normalizePath(e.payload.path) === p) handler();
      });
      try {
        await invoke('watch_directory_cmd', { path: p });
      } catch (err) {
        un();
        throw toPluginFileError(err, p);
      }
      const set = watches.get(pluginId) ?? new Set<() => void>();
      watches.set(pluginId, set);
      const release = () => {
        if (!active) return;
        active = false;
        un();
        set.delete(release);
        void invoke('unwatch_directory_cmd', { path: p }).catch(() => {});
      };
      set.add(release);
      return Object.freeze({ unsubscribe: release });
    },
    async writeText(path: string, content: string, options: { expectedRevision?: string; overwrite?: boolean } = {}) {
      needWrite();
      const p = checkedPath(path);
      return run(p, () =>
        invoke('write_plugin_text_file_cmd', {
          path: p,
          content,
          expectedRevision: options.expectedRevision,
          overwrite: options.overwrite,
        }),
      );
    },
    async writeBinary(path: string, bytes: Uint8Array, options: { expectedRevision?: string; overwrite?: boolean } = {}) {
      needWrite();
      const p = checkedPath(path);
      const { writePluginBinaryFile } = await import('$shared/utils/binary-ipc');
      return run(p, () =>
        writePluginBinaryFile(p, bytes, { expectedRevision: options.expectedRevision ?? null, overwrite: options.overwrite }),
      );
    },
    async createDirectory(path: string) {
      needWrite();
      const p = checkedPath(path);
      await run(p, () => invoke('create_directory_cmd', { path: p }));
    },
    async renamePath(source: string, destination: string) {
      needWrite();
      const from = checkedPath(source);
      const to = checkedPath(destination);
      if (normalizeForCompare(parentDir(from)) !== normalizeForCompare(parentDir(to)))
        throw new PluginFileError('unsupported', 'renamePath only supports one directory', from);
      await run(from, () => invoke('rename_path_cmd', { path: from, newName: leafOf(to) }));
    },
    async trash(paths: readonly string[]) {
      needWrite();
      const out: Array<{ path: string; status: 'succeeded' } | { path: string; status: 'failed'; failure: PluginFileFailure }> = [];
      for (const raw of paths) {
        const p = checkedPath(raw);
        try {
          await invoke('delete_file_cmd', { path: p });
          out.push({ path: p, status: 'succeeded' });
        } catch (err) {
          const e = toPluginFileError(err, p);
          out.push({ path: p, status: 'failed', failure: { code: e.code, message: e.message, path: p } });
        }
      }
      return out;
    },
  });
}

export function gitSection(rights: Rights) {
  const need = () => {
    if (!rights.read) throw new PluginFileError('permission-denied', 'filesystem.read is required');
  };
  return Object.freeze({
    async getInfo(path: string) {
      need();
      const p = checkedPath(path);
      let info: {
        is_git_repo: boolean;
        branch: string | null;
        remote_url: string | null;
        status: { modified: number; untracked: number; staged: number } | null;
      };
      try {
        info = await invoke('get_git_info_cmd', { path: p });
      } catch (err) {
        throw toPluginFileError(err, p);
      }
      if (!info?.is_git_repo) return null;
      const detached = typeof info.branch === 'string' && info.branch.startsWith('detached@');
      const s = info.status;
      return Object.freeze({
        rootPath: p,
        branch: detached ? null : (info.branch ?? null),
        detached,
        dirty: !!s && (s.modified > 0 || s.untracked > 0 || s.staged > 0),
        ahead: 0,
        behind: 0,
        remoteUrl: safeRemoteUrl(info.remote_url),
      });
    },
    async getLanguages(path: string) {
      need();
      const p = checkedPath(path);
      try {
        const r = await invoke<{ languages: Array<{ name: string; bytes: number; percentage: number }> }>('get_repo_languages_cmd', {
          path: p,
        });
        return (r.languages ?? []).map((l) => Object.freeze({ language: l.name, bytes: l.bytes, share: l.percentage / 100 }));
      } catch (err) {
        throw toPluginFileError(err, p);
      }
    },
  });
}

type PaneLike = {
  id: string;
  navigation: {
    currentPath: string;
    canBack: boolean;
    canForward: boolean;
    canUp?: boolean;
    navigateTo(p: string): Promise<unknown>;
    back?(): Promise<unknown>;
    forward?(): Promise<unknown>;
    up?(): Promise<unknown>;
    refresh?(): Promise<unknown>;
  };
  sortedFiles?: readonly { path: string }[];
  selectedPaths?: ReadonlySet<string>;
  select?(paths: Iterable<string>): void;
  clearSelection?(): void;
  fileSystem?: { loading?: boolean; isLoading?: boolean; loadError?: string | null };
  view?: {
    viewMode?: string;
    itemSize?: number | null;
    sort?: { criteria?: readonly { property: string; order: string }[] };
    openFullscreen?(file: never): Promise<boolean>;
  };
  columns?: { config?: readonly { id: string; visible: boolean; width: number; order: number }[] };
};

const facades = new WeakMap<object, object>();

/** The pane facade handed to plugins; its values are read live from the pane. */
export function paneFacade(pane: PaneLike | null | undefined): object | null {
  if (!pane) return null;
  const known = facades.get(pane);
  if (known) return known;
  const cmp = (p: string) => normalizeForCompare(p);
  const entries = () => [...(pane.sortedFiles ?? [])];
  const facade = Object.freeze({
    id: pane.id,
    listing: Object.freeze({
      get loading() {
        return !!(pane.fileSystem?.loading ?? pane.fileSystem?.isLoading);
      },
      get entries() {
        return entries();
      },
      get failures() {
        const err = pane.fileSystem?.loadError;
        return err ? [{ code: 'io-error', message: err, path: normalizePath(pane.navigation.currentPath) }] : [];
      },
      refresh: () => pane.navigation.refresh?.(),
    }),
    selection: Object.freeze({
      get entries() {
        const sel = new Set([...(pane.selectedPaths ?? [])].map(cmp));
        return entries().filter((e) => sel.has(cmp(e.path)));
      },
      get paths() {
        return [...(pane.selectedPaths ?? [])].map(normalizePath);
      },
      set(paths: readonly string[]) {
        pane.clearSelection?.();
        const wanted = new Set(paths.map((p) => cmp(normalizePath(p))));
        const present = entries()
          .filter((e) => wanted.has(cmp(e.path)))
          .map((e) => e.path);
        if (present.length) pane.select?.(present);
      },
      selectAll: () => pane.select?.(entries().map((e) => e.path)),
      clear: () => pane.clearSelection?.(),
    }),
    navigation: Object.freeze({
      get currentPath() {
        return pane.navigation.currentPath ? normalizePath(pane.navigation.currentPath) : null;
      },
      get canGoBack() {
        return pane.navigation.canBack;
      },
      get canGoForward() {
        return pane.navigation.canForward;
      },
      get canGoUp() {
        return !!pane.navigation.canUp;
      },
      navigateTo: (path: string) => pane.navigation.navigateTo(normalizePath(path)),
      async openPath(path: string) {
        const p = checkedPath(path);
        try {
          const entry = entries().find((e) => cmp(e.path) === cmp(p)) as { path: string; is_dir?: boolean } | undefined;
          const e = entry ?? (await invoke<{ path: string; is_dir?: boolean }>('get_path_entry_cmd', { path: p }));
          if (e.is_dir) await pane.navigation.navigateTo(p);
          else {
            // The pane's primary open action: its full preview, the chosen application or the system's.
            const full = pane.view?.openFullscreen?.bind(pane.view);
            await hostFeatures().openFileByPreference(e, full ? (f) => full(f as never) : undefined);
          }
        } catch (err) {
          throw toPluginFileError(err, p);
        }
      },
      back: () => pane.navigation.back?.(),
      forward: () => pane.navigation.forward?.(),
      up: () => pane.navigation.up?.(),
    }),
    view: Object.freeze({
      get mode() {
        return pane.view?.viewMode ?? null;
      },
      get itemSize() {
        return pane.view?.itemSize ?? null;
      },
      get columns() {
        return Object.freeze(
          (pane.columns?.config ?? []).map((c) => Object.freeze({ id: c.id, visible: c.visible, width: c.width, order: c.order })),
        );
      },
      get sorting() {
        return Object.freeze((pane.view?.sort?.criteria ?? []).map((c) => Object.freeze({ property: c.property, order: c.order })));
      },
      options: Object.freeze({}),
    }),
    get workspaceFolder() {
      return paneWorkspaceFolder(pane);
    },
  });
  facades.set(pane, facade);
  return facade;
}

export function explorerSection(host: { activePane(): unknown; pane(id: string): unknown }) {
  return Object.freeze({
    getActivePane: () => paneFacade(host.activePane() as PaneLike | null),
    getPane: (id: string) => paneFacade(host.pane(id) as PaneLike | null),
  });
}
