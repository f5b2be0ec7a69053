// The framework services other than windows, events and stores: OS information, the system opener,
// dialogs, drag-out of files, process control and the updater.
import { invoke } from './core';
import { listen, type UnlistenFn } from './event';

export const os = {
  platform: () => invoke<string>('plugin:os|platform'),
  arch: () => invoke<string>('plugin:os|arch'),
  family: () => invoke<string>('plugin:os|family'),
  version: () => invoke<string>('plugin:os|version'),
  locale: () => invoke<string>('plugin:os|locale'),
  type: () => invoke<string>('plugin:os|os_type'),
};

export const opener = {
  /** http(s), mailto and tel addresses open with the system; others are refused. */
  openUrl: (url: string) => invoke<void>('plugin:opener|open_url', { url }),
  openPath: (path: string) => invoke<void>('plugin:opener|open_path', { path }),
  revealItemInDir: (paths: string | string[]) =>
    invoke<void>('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] }),
};

export interface FileFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  message: (message: string, opts: { title?: string; kind?: 'info' | 'warning' | 'error'; buttons?: 'Ok' | 'OkCancel' | 'YesNo' } = {}) =>
    invoke<'Ok' | 'Cancel' | 'Yes' | 'No'>('plugin:dialog|message', { message, ...opts }),
  open: (opts: { title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean; filters?: FileFilter[] } = {}) =>
    invoke<string | string[] | null>('plugin:dialog|open', opts),
  save: (opts: { title?: string; defaultPath?: string; filters?: FileFilter[] } = {}) => invoke<string | null>('plugin:dialog|save', opts),
};

/** Starts dragging files out of the window; the result arrives as "korvel://drag-result". */
export function startDrag(paths: string[], image?: string): Promise<void> {
  return invoke('plugin:drag|start_drag', { paths, image: image ?? null });
}

export const process = {
  exit: (code = 0) => invoke<void>('plugin:process|exit', { code }),
  relaunch: () => invoke<void>('plugin:process|restart'),
};

export interface Update {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export const updater = {
  /** The available update, or null when the running version is current. */
  check: () => invoke<Update | null>('plugin:updater|check'),
  async downloadAndInstall(update: Update, onEvent?: (e: DownloadEvent) => void): Promise<void> {
    let un: UnlistenFn | undefined;
    if (onEvent)
      un = await listen<{ rid: number } & DownloadEvent>('korvel://updater-download', (e) => {
        if (e.payload.rid === update.rid) onEvent(e.payload);
      });
    try {
      await invoke('plugin:updater|download_and_install', { rid: update.rid });
    } finally {
      un?.();
    }
  },
};
