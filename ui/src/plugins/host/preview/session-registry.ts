// One provider session per (provider, file), shared by every place that shows the file.
import type { PluginFileEntry, PreviewProvider } from '../types';

export interface PreviewToolbarEditorState {
  isDirty?: boolean;
  autosave?: boolean;
  saving?: boolean;
  onSave?: () => unknown;
  onFinalize?: () => Promise<boolean> | boolean;
  onRevert?: () => unknown;
  history?: { undo(): void; redo(): void; canUndo: boolean; canRedo: boolean };
  saveLabel?: string;
  saveSavingLabel?: string;
  revertTitle?: string;
  revertIcon?: string | null;
  revertRequiresDirty?: boolean;
  dirtyLabel?: string;
  showDirtyIndicator?: boolean;
}

export interface PreviewSession {
  retainOnRelease?: boolean;
  dispose?: () => unknown;
  relocate?: (oldPath: string, newPath: string) => unknown;
  editor?: PreviewToolbarEditorState;
}

interface Entry {
  providerId: string;
  path: string;
  count: number;
  pending: Promise<PreviewSession | undefined>;
  session?: PreviewSession;
}

export interface PreviewSessionLease {
  key: string;
  session: PreviewSession | undefined;
  release(): Promise<void>;
}

const keyOf = (providerId: string, path: string) => `${providerId}\0${path}`;

export class PreviewSessionRegistry {
  #entries = new Map<string, Entry>();

  async acquire(provider: PreviewProvider, file: PluginFileEntry, api: unknown): Promise<PreviewSessionLease | undefined> {
    if (!provider.createSession) return undefined;
    const key = keyOf(provider.id, file.path);
    let entry = this.#entries.get(key);
    if (!entry) {
      const created: Entry = { providerId: provider.id, path: file.path, count: 0, pending: Promise.resolve(undefined) };
      created.pending = Promise.resolve(provider.createSession({ file, api }) as PreviewSession | undefined).then(
        (s) => (created.session = s ?? undefined),
      );
      this.#entries.set(key, created);
      entry = created;
    }
    entry.count++;
    const held = entry;
    const session = await held.pending;
    let released = false;
    return {
      key,
      session,
      release: async () => {
        if (released) return;
        released = true;
        await this.#release(key, held);
      },
    };
  }

  async #release(key: string, entry: Entry): Promise<void> {
    if (this.#entries.get(key) !== entry) return;
    entry.count = Math.max(0, entry.count - 1);
    if (entry.count > 0) return;
    const session = await entry.pending;
    if (session?.retainOnRelease === true || entry.count > 0 || this.#entries.get(key) !== entry) return;
    this.#entries.delete(key);
    await session?.dispose?.();
  }

  async releaseCleanForPath(path: string): Promise<void> {
    for (const [key, e] of [...this.#entries]) {
      if (e.path !== path || e.count > 0 || e.session?.retainOnRelease === true) continue;
      this.#entries.delete(key);
      await e.session?.dispose?.();
    }
  }

  async relocate(providerId: string, oldPath: string, newPath: string): Promise<void> {
    const from = keyOf(providerId, oldPath);
    const to = keyOf(providerId, newPath);
    const e = this.#entries.get(from);
    if (!e || this.#entries.has(to)) return;
    this.#entries.delete(from);
    e.path = newPath;
    this.#entries.set(to, e);
    await e.session?.relocate?.(oldPath, newPath);
  }

  async relocatePath(oldPath: string, newPath: string): Promise<void> {
    const base = oldPath.replace(/\/+$/, '');
    const prefix = `${base}/`;
    const target = newPath.replace(/\/+$/, '');
    for (const e of [...this.#entries.values()]) {
      if (e.path === oldPath) await this.relocate(e.providerId, oldPath, newPath);
      else if (e.path.startsWith(prefix)) await this.relocate(e.providerId, e.path, `${target}/${e.path.slice(prefix.length)}`);
    }
  }

  has(providerId: string, path: string): boolean {
    return this.#entries.has(keyOf(providerId, path));
  }

  #ofPath(path: string): Entry[] {
    return [...this.#entries.values()].filter((e) => e.path === path);
  }

  isDirtyForPath(path: string): boolean {
    return this.#ofPath(path).some((e) => e.session?.editor?.isDirty === true);
  }

  isReplaceableForPath(path: string): boolean {
    return !this.#ofPath(path).some(
      (e) => e.session && (e.session.editor?.isDirty || e.session.editor?.saving || e.session.retainOnRelease === true),
    );
  }

  async #finalize(e: Entry): Promise<boolean> {
    try {
      const editor = e.session?.editor;
      if (!editor) return true;
      if (editor.onFinalize) return (await editor.onFinalize()) === true;
      return !editor.isDirty && !editor.saving;
    } catch (err) {
      console.error('Preview session finalizer failed', err);
      return false;
    }
  }

  async finalizePath(path: string): Promise<boolean> {
    const answers = await Promise.all(this.#ofPath(path).map((e) => (e.session?.editor?.onFinalize ? this.#finalize(e) : true)));
    return answers.every(Boolean);
  }

  async finalizeProviderPath(providerId: string, path: string): Promise<boolean> {
    const e = this.#entries.get(keyOf(providerId, path));
    return e ? this.#finalize(e) : true;
  }

  async finalizeAll(): Promise<boolean> {
    const answers = await Promise.all([...this.#entries.values()].map((e) => this.#finalize(e)));
    return answers.every(Boolean);
  }
}

/** The window's one session registry. */
export const previewSessionRegistry = new PreviewSessionRegistry();
