// The window's file clipboard: cut, copy and copy-as-link of paths, and the paste that carries them out
// through the native file operations. It lives as long as the page and is not the system clipboard.
import { invoke as frameworkInvoke } from '$framework';
import type { FileClipboardState } from '$app_core/commands/command-context';
import type { ToastOptions } from 'ostrelan-ui';

export type ClipboardOperation = 'cut' | 'copy' | 'copySymlink';
export type ConflictResolution = 'replace' | 'skip' | 'rename';

/** One item's outcome of a copy, move or link (snake_case as the native half sends it). */
export interface FileOperation {
  source: string;
  destination: string;
  success: boolean;
  error?: string | null;
  was_renamed?: string | null;
}

export type PasteOutcome = { kind: 'noop' } | { kind: 'error' } | { kind: 'result'; succeeded: number; failed: number };

/** What a paste uses besides the native commands; every step is best effort. */
export interface ClipboardHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** Favourites follow moved items. */
  updateMovedPaths?(moves: Array<{ source: string; destination: string }>): unknown;
  /** Header preferences of a moved folder follow it. */
  relocateHeaderPreferences?(oldPath: string, newPath: string): unknown;
  /** Shows the folders again once the paste has finished. */
  refresh?(paths: string[]): unknown;
  /**
   * Runs before a copy or move: null abandons the paste; the answer runs with the results afterwards
   * (workspace values that travel with the files).
   */
  beforeTransfer?(
    sources: string[],
    destDir: string,
    operation: 'copy' | 'move',
  ): Promise<((results: FileOperation[]) => Promise<void>) | null>;
}

const defaultHost: ClipboardHost = { invoke: (cmd, args) => frameworkInvoke(cmd, args) };

export class ClipboardService {
  paths: string[] = $state([]);
  directoryPaths: string[] = $state([]);
  operation: ClipboardOperation | null = $state(null);
  #outcome: PasteOutcome | null = null;
  host: ClipboardHost;

  constructor(host: ClipboardHost = defaultHost) {
    this.host = host;
  }

  get hasContent(): boolean {
    return this.paths.length > 0;
  }
  get isCut(): boolean {
    return this.hasContent && this.operation === 'cut';
  }
  get isCopy(): boolean {
    return this.hasContent && this.operation === 'copy';
  }
  get isCopySymlink(): boolean {
    return this.hasContent && this.operation === 'copySymlink';
  }

  /** What the command context keys read. */
  state(): FileClipboardState {
    return this.hasContent && this.operation ? { hasContent: true, mode: this.operation } : { hasContent: false };
  }

  cut(paths: readonly string[], directoryPaths: readonly string[] = []): void {
    if (paths.length === 0) return;
    this.paths = [...paths];
    this.directoryPaths = [...directoryPaths];
    this.operation = 'cut';
  }

  copy(paths: readonly string[]): void {
    this.#set(paths, 'copy');
  }

  copySymlink(paths: readonly string[]): void {
    this.#set(paths, 'copySymlink');
  }

  #set(paths: readonly string[], op: ClipboardOperation): void {
    if (paths.length === 0) return;
    this.paths = [...paths];
    this.directoryPaths = [];
    this.operation = op;
  }

  clear(): void {
    this.paths = [];
    this.directoryPaths = [];
    this.operation = null;
  }

  /** Carries out the clipboard's operation into `targetFolder`; nothing on an empty clipboard or a failure. */
  async paste(targetFolder: string | null | undefined, resolution: ConflictResolution = 'rename'): Promise<FileOperation[] | null> {
    this.#outcome = { kind: 'noop' };
    if (!this.hasContent || !this.operation || !targetFolder) return null;
    const sources = [...this.paths];
    const op = this.operation;
    const folders = new Set(this.directoryPaths);
    try {
      const cmd = op === 'copy' ? 'copy_files_cmd' : op === 'copySymlink' ? 'symlink_files_cmd' : 'move_files_cmd';
      const finish =
        op === 'copySymlink' || !this.host.beforeTransfer
          ? undefined
          : await this.host.beforeTransfer(sources, targetFolder, op === 'cut' ? 'move' : 'copy');
      if (finish === null) return null;
      const results = await this.host.invoke<FileOperation[]>(cmd, { sources, destDir: targetFolder, conflictResolution: resolution });
      const list = Array.isArray(results) ? results : [];
      await finish?.(list);
      if (op === 'cut') {
        const moved = list.filter((r) => r.success && !r.error);
        try {
          await this.host.updateMovedPaths?.(moved.map((r) => ({ source: r.source, destination: r.destination })));
        } catch {
          // the favourites catch up on their own
        }
        for (const r of moved) {
          if (!folders.has(r.source)) continue;
          try {
            await this.host.relocateHeaderPreferences?.(r.source, r.destination);
          } catch {
            // a folder header keeps its old preferences
          }
        }
        this.clear();
      }
      const succeeded = list.filter((r) => r.success).length;
      this.#outcome = { kind: 'result', succeeded, failed: list.length - succeeded };
      try {
        await this.host.refresh?.([targetFolder, ...(op === 'cut' ? sources.map(parentOf) : [])]);
      } catch {
        // the watchers refresh the folder as well
      }
      return list;
    } catch {
      this.#outcome = { kind: 'error' };
      return null;
    }
  }

  /** The outcome of the last paste, once. */
  takePasteToastOutcome(): PasteOutcome | null {
    const o = this.#outcome;
    this.#outcome = null;
    return o;
  }
}

function parentOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i > 0 ? path.slice(0, i) : path.slice(0, 1);
}

export const PASTE_TOAST_ID = 'core.clipboard.paste.toast';
export const COPY_TOAST_ID = 'core.clipboard.copy.toast';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many.replace('{}', String(n)));

/** The paste command's toast for an outcome; null shows none. */
export function pasteToast(outcome: PasteOutcome | null): ToastOptions | null {
  if (!outcome || outcome.kind === 'noop') return null;
  const base = { id: PASTE_TOAST_ID, dismissible: true };
  if (outcome.kind === 'error') return { ...base, message: 'Paste failed', variant: 'error', duration: 5000 };
  const { succeeded, failed } = outcome;
  if (succeeded + failed === 0) return null;
  if (failed === 0) return { ...base, message: plural(succeeded, 'Pasted 1 item', 'Pasted {} items'), variant: 'success', duration: 4000 };
  if (succeeded === 0)
    return {
      ...base,
      message: 'Paste failed',
      description: plural(failed, '1 item could not be pasted.', '{} items could not be pasted.'),
      variant: 'error',
      duration: 6000,
    };
  return {
    ...base,
    message: 'Paste completed with errors',
    description: `${succeeded} succeeded, ${failed} failed.`,
    variant: 'warning',
    duration: 6000,
  };
}

/** The copy command's toast for the number of copied entries. */
export function copyToast(count: number): ToastOptions | null {
  if (count <= 0) return null;
  return {
    id: COPY_TOAST_ID,
    dismissible: true,
    variant: 'success',
    duration: 3000,
    message: count === 1 ? 'Copied to clipboard' : `Copied ${count} items to clipboard`,
  };
}

/** The window's one clipboard. */
export const clipboardService = new ClipboardService();
