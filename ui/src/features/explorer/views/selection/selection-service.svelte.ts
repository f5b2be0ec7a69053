// The selection of one explorer pane: the selected paths (in the order they were selected), the
// focused entry (what the preview, the context menu and F2 act on) and the anchor of Shift ranges.
// Views follow the state reactively; listeners are for other consumers and hear every change.
import type { FileEntry } from '$app_core/directory-runtime/types';

export type SelectionChange =
  | { kind: 'selectedFileChanged'; file: FileEntry | null }
  | { kind: 'selectedPathsChanged'; paths: readonly string[] }
  | { kind: 'selectionAnchorPathChanged'; anchorPath: string | null };

export type SelectionListener = (change: SelectionChange) => void;

/** The entry's path when it has one ("" and missing count as none). */
function pathOf(file: FileEntry | null | undefined): string | null {
  return file && typeof file.path === 'string' && file.path !== '' ? file.path : null;
}

/**
 * Blank texts and repeats (after the first) are dropped. Paths are kept as given: a file name may
 * end in a blank, and trimming it would name another file.
 */
function normalisePaths(paths: Iterable<string>): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const p of paths) {
    if (typeof p !== 'string' || p.trim() === '' || seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  return out;
}

export class SelectionService {
  #file: FileEntry | null = $state.raw(null);
  #paths: readonly string[] = $state.raw([]);
  #set: ReadonlySet<string> = $state.raw(new Set());
  #anchor: string | null = $state.raw(null);
  #listeners: SelectionListener[] = [];

  // ---- state ----

  get selectedFile(): FileEntry | null {
    return this.#file;
  }

  /** Replaces the focused entry; the selected paths stay as they are. */
  set selectedFile(file: FileEntry | null) {
    const next = file ?? null;
    if (next === this.#file) return;
    this.#file = next;
    this.#notifyFile();
  }

  get selectedPaths(): readonly string[] {
    return this.#paths;
  }

  /** Replaces the selection (blanks and repeats dropped); an empty one also drops the anchor. */
  set selectedPaths(paths: Iterable<string>) {
    this.#setPaths(normalisePaths(paths));
    if (this.#paths.length === 0) {
      this.#anchor = null;
      this.#notifyAnchor();
    }
    this.#notifyPaths();
  }

  get selectedCount(): number {
    return this.#paths.length;
  }

  get anchorPath(): string | null {
    return this.#anchor;
  }

  isPathSelected(path: string): boolean {
    return path !== '' && this.#set.has(path);
  }

  // ---- operations ----

  clear(): void {
    this.#file = null;
    this.#setPaths([]);
    this.#anchor = null;
    this.#notifyAll();
  }

  /** The same as `clear`, under the name the views use. */
  clearSelection(): void {
    this.clear();
  }

  /** The entry alone: focused, selected and the anchor. */
  selectSingle(file: FileEntry | null): void {
    const path = pathOf(file);
    this.#file = file ?? null;
    this.#setPaths(path ? [path] : []);
    this.#anchor = path;
    this.#notifyAll();
  }

  /**
   * A click on an entry of `files` (the view's display order). `range` is Shift, `toggle` Ctrl or
   * Cmd; both together add the range to the selection.
   */
  applyFileSelectionClick(files: readonly FileEntry[], file: FileEntry, toggle: boolean, range: boolean): void {
    const path = pathOf(file);
    if (!path) return;
    if (range) {
      const anchor = this.#anchor ?? path;
      let a = files.findIndex((f) => f.path === anchor);
      let b = files.findIndex((f) => f.path === path);
      if (a < 0 && b < 0) {
        this.selectSingle(file);
        return;
      }
      if (a < 0) a = b;
      if (b < 0) b = a;
      const rangePaths: string[] = [];
      for (let i = Math.min(a, b); i <= Math.max(a, b); i += 1) {
        const p = pathOf(files[i]);
        if (p) rangePaths.push(p);
      }
      this.#setPaths(normalisePaths(toggle ? [...this.#paths, ...rangePaths] : rangePaths));
      this.#file = file;
      if (this.#anchor === null) this.#anchor = anchor;
      this.#notifyAll();
      return;
    }
    if (toggle) {
      const wasSelected = this.#set.has(path);
      this.#setPaths(wasSelected ? this.#paths.filter((p) => p !== path) : [...this.#paths, path]);
      this.#anchor = path;
      if (!wasSelected) this.#file = file;
      else if (pathOf(this.#file) === path) this.#file = null;
      if (this.#paths.length === 0) this.#anchor = null;
      this.#notifyAll();
      return;
    }
    // A second plain click on the only selected entry deselects it.
    if (this.#paths.length === 1 && this.#paths[0] === path) {
      this.clear();
      return;
    }
    this.selectSingle(file);
  }

  /** Every entry with a path other than "..", in list order; the first becomes anchor and focus. */
  selectAll(files: readonly FileEntry[]): void {
    const chosen = files.filter((f) => pathOf(f) && f.name !== '..');
    if (chosen.length === 0) return;
    this.#setPaths(normalisePaths(chosen.map((f) => f.path)));
    this.#anchor = chosen[0].path;
    this.#file = chosen[0];
    this.#notifyAll();
  }

  /** An entry was deleted or moved away. */
  removeSelectedPath(path: string): void {
    if (!path) return;
    const inList = this.#set.has(path);
    const wasFocused = pathOf(this.#file) === path;
    if (!inList && !wasFocused && this.#anchor !== path) return;
    if (inList) this.#setPaths(this.#paths.filter((p) => p !== path));
    if (this.#anchor === path) this.#anchor = this.#paths[0] ?? null;
    const clearFocus = wasFocused || this.#paths.length === 0;
    if (clearFocus) this.#file = null;
    this.#notifyPaths();
    this.#notifyAnchor();
    if (clearFocus) this.#notifyFile();
  }

  /** An entry was renamed: it stays selected (and the anchor) under its new path. */
  replaceSelectedPath(oldPath: string, newPath: string): void {
    if (!oldPath || !newPath || oldPath === newPath) return;
    if (!this.#set.has(oldPath) && this.#anchor !== oldPath) return;
    const paths = normalisePaths(this.#paths.map((p) => (p === oldPath ? newPath : p)));
    this.#setPaths(paths);
    if (this.#anchor === oldPath) this.#anchor = newPath;
    if (paths.length === 0) this.#anchor = null;
    this.#notifyPaths();
    this.#notifyAnchor();
  }

  // ---- listeners ----

  addListener(listener: SelectionListener): void {
    if (!this.#listeners.includes(listener)) this.#listeners = [...this.#listeners, listener];
  }

  removeListener(listener: SelectionListener): void {
    this.#listeners = this.#listeners.filter((l) => l !== listener);
  }

  // ---- internals ----

  /** The list and its set are replaced together, so readers never see them disagree. */
  #setPaths(paths: readonly string[]): void {
    this.#paths = paths;
    this.#set = new Set(paths);
  }

  #emit(change: SelectionChange): void {
    for (const listener of this.#listeners) {
      try {
        listener(change);
      } catch (error) {
        console.error('Selection listener failed:', error);
      }
    }
  }

  #notifyFile(): void {
    this.#emit({ kind: 'selectedFileChanged', file: this.#file });
  }

  #notifyPaths(): void {
    this.#emit({ kind: 'selectedPathsChanged', paths: this.#paths });
  }

  #notifyAnchor(): void {
    this.#emit({ kind: 'selectionAnchorPathChanged', anchorPath: this.#anchor });
  }

  #notifyAll(): void {
    this.#notifyFile();
    this.#notifyPaths();
    this.#notifyAnchor();
  }
}
