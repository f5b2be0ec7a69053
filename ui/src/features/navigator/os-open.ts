// Files handed over by the system (command line, a second Korvel, the desktop): the main window takes
// the native queue and opens each folder in an explorer tab and each file in a file tab.
import { invoke, listen } from '$framework';
import { notifyError } from '$app_core/shell/notify';

export interface OsOpenResolvedPath {
  path: string;
  kind: 'file' | 'folder';
}

export interface OsOpenPlan {
  files: string[];
  folders: string[];
  skipped: number;
}

export function planOsOpen(resolved: readonly (OsOpenResolvedPath | null)[]): OsOpenPlan {
  const plan: OsOpenPlan = { files: [], folders: [], skipped: 0 };
  for (const r of resolved) {
    if (!r) plan.skipped++;
    else if (r.kind === 'folder') plan.folders.push(r.path);
    else plan.files.push(r.path);
  }
  return plan;
}

export function osOpenBatchFailed(plan: OsOpenPlan, received: number): boolean {
  return received > 0 && plan.files.length === 0 && plan.folders.length === 0;
}

interface PathEntry {
  is_dir?: boolean;
  is_file?: boolean;
  is_symlink?: boolean;
  symlink_broken?: boolean;
  [key: string]: unknown;
}

/** What opening needs of the window. */
export interface OsOpenHost {
  canConsume(): boolean;
  take(): Promise<string[]>;
  entry(path: string): Promise<PathEntry>;
  openFolder(path: string): Promise<unknown>;
  openFile(path: string): Promise<unknown>;
  fileOpened(path: string): void;
  toast(title: string): void;
}

async function resolve(host: OsOpenHost, path: string): Promise<OsOpenResolvedPath | null> {
  try {
    const e = await host.entry(path);
    if (e.symlink_broken) return null;
    if (e.is_dir) return { path, kind: 'folder' };
    if (e.is_file) return { path, kind: 'file' };
    return null;
  } catch {
    return null;
  }
}

let running: Promise<void> | null = null;

export async function consumePendingOsOpenWith(host: OsOpenHost): Promise<void> {
  if (!host.canConsume()) return;
  let paths: string[];
  try {
    paths = await host.take();
  } catch {
    return;
  }
  if (!Array.isArray(paths) || paths.length === 0) return;
  const plan = planOsOpen(await Promise.all(paths.map((p) => resolve(host, p))));
  let opened = 0;
  for (const folder of plan.folders) {
    try {
      await host.openFolder(folder);
      opened++;
    } catch {
      // that folder is skipped
    }
  }
  for (const file of plan.files) {
    try {
      await host.openFile(file);
      host.fileOpened(file);
      opened++;
    } catch {
      // that file is skipped
    }
  }
  if (opened === 0) host.toast(paths.length === 1 ? 'Could not open that file' : 'Could not open those files');
}

async function coreHost(): Promise<OsOpenHost> {
  const { getCore } = await import('$app_core/core/core.svelte');
  const core = getCore();
  return {
    canConsume: () => core.isMainShell && !core.startupError && core.isReady,
    take: () => invoke<string[]>('take_pending_os_open_cmd'),
    entry: (path) => invoke<PathEntry>('get_path_entry_cmd', { path }),
    openFolder: (path) => core.openExternalLocation(path),
    // A file opens in its file tab (focused when it has one already), never replacing the active tab.
    openFile: (path) => core.openFileTab(path),
    fileOpened: (path) => core.events.emit('core.file.opened', { path }),
    toast: (title) => notifyError(title, undefined, 6000),
  };
}

export function consumePendingOsOpen(): Promise<void> {
  // One intake at a time; a request during a run runs once it ends.
  const next = (running ?? Promise.resolve()).then(async () => consumePendingOsOpenWith(await coreHost())).catch(() => {});
  running = next.finally(() => {
    if (running === next) running = null;
  });
  return next;
}

/** Listens for "os-open" and for the window gaining the focus, and takes the queue once now. */
export function startOsOpenIntake(): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void listen('os-open', () => void consumePendingOsOpen())
    .then((un) => (stopped ? un() : (unlisten = un)))
    .catch(() => {});
  const onFocus = () => void consumePendingOsOpen();
  window.addEventListener('focus', onFocus);
  void consumePendingOsOpen();
  return () => {
    stopped = true;
    unlisten?.();
    window.removeEventListener('focus', onFocus);
  };
}
