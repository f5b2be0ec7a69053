// Writes of the content-author window into the interface's source tree. Every path is relative to the
// project root and resolved by the native half (which refuses anything that leaves the root). A file
// known since editing began is written only while its size and modification time are still those of
// its snapshot, so an edit made meanwhile in another editor is never overwritten.
import { invoke } from '$framework';
import type { AuthorFileSnapshot } from './author-types';

export interface AuthorFileOps {
  resolve(root: string, relative: string): Promise<string>;
  read(path: string): Promise<string>;
  write(path: string, content: string): Promise<void>;
  stat(path: string): Promise<{ size: number; modified: number }>;
  trash(path: string): Promise<void>;
}

export const nativeAuthorFileOps: AuthorFileOps = {
  resolve: (root, relative) => invoke<string>('resolve_author_path_cmd', { root, relative }),
  read: (path) => invoke<string>('read_text_file_cmd', { path }),
  write: async (path, content) => {
    await invoke('write_text_file_cmd', { path, content });
  },
  stat: (path) => invoke<{ size: number; modified: number }>('stat_file_cmd', { path }),
  trash: async (path) => {
    await invoke('delete_file_cmd', { path });
  },
};

export const conflictMessage = (path: string) =>
  `File changed on disk since edit started: ${path}. Reload in the author window and try again.`;

export class AuthorSaveService {
  readonly #snapshots = new Map<string, AuthorFileSnapshot>();

  constructor(
    readonly projectRoot: string,
    private readonly ops: AuthorFileOps = nativeAuthorFileOps,
  ) {}

  resolve(relative: string): Promise<string> {
    return this.ops.resolve(this.projectRoot, relative);
  }

  snapshotOf(relative: string): AuthorFileSnapshot | undefined {
    return this.#snapshots.get(relative);
  }

  /** Records the file's current size and modification time. */
  async snapshot(relative: string): Promise<AuthorFileSnapshot> {
    const st = await this.ops.stat(await this.resolve(relative));
    const snap = { path: relative, modified: st.modified, size: st.size };
    this.#snapshots.set(relative, snap);
    return snap;
  }

  /** A snapshot when the file exists; a missing file is skipped (false). */
  async snapshotIfExists(relative: string): Promise<boolean> {
    try {
      await this.snapshot(relative);
      return true;
    } catch {
      return false;
    }
  }

  async read(relative: string): Promise<string> {
    return this.ops.read(await this.resolve(relative));
  }

  /** Writes `content` after the conflict check, then takes a new snapshot of the written file. */
  async write(relative: string, content: string): Promise<void> {
    const path = await this.resolve(relative);
    const snap = this.#snapshots.get(relative);
    if (snap) {
      let now: { size: number; modified: number } | null = null;
      try {
        now = await this.ops.stat(path);
      } catch {
        now = null;
      }
      if (!now || now.size !== snap.size || now.modified !== snap.modified) throw new Error(conflictMessage(relative));
    }
    await this.ops.write(path, content);
    const st = await this.ops.stat(path);
    this.#snapshots.set(relative, { path: relative, modified: st.modified, size: st.size });
  }

  /** Reads, transforms and writes back (with the conflict check); an unchanged text is not written. */
  async patch(relative: string, transform: (text: string) => string): Promise<void> {
    const text = await this.read(relative);
    const next = transform(text);
    if (next === text) return;
    await this.write(relative, next);
  }

  async trash(relative: string): Promise<void> {
    await this.ops.trash(await this.resolve(relative));
    this.#snapshots.delete(relative);
  }
}
