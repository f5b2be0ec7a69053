// The selection a view manager holds until the shared selection service takes its place: the selected
// paths in selection order (with a set for lookups), the focused entry and the anchor of ranges.
import type { FileEntry } from '$app_core/directory-runtime/types';

export class PaneSelection {
  #file: FileEntry | null = $state.raw(null);
  #paths: readonly string[] = $state.raw([]);
  #set: ReadonlySet<string> = $state.raw(new Set());
  #anchor: string | null = $state(null);

  get selectedFile(): FileEntry | null {
    return this.#file;
  }

  set selectedFile(file: FileEntry | null) {
    if (file !== this.#file) this.#file = file;
  }

  get selectedPaths(): readonly string[] {
    return this.#paths;
  }

  /** Trimmed, without blanks and repeats, in first-seen order; an empty list drops the anchor. */
  set selectedPaths(paths: Iterable<string>) {
    const seen = new Set<string>();
    const list: string[] = [];
    for (const raw of paths) {
      const p = typeof raw === 'string' ? raw.trim() : '';
      if (!p || seen.has(p)) continue;
      seen.add(p);
      list.push(p);
    }
    this.#paths = list;
    this.#set = seen;
    if (list.length === 0) this.#anchor = null;
  }

  /** The selected paths as a set (replaced together with the list). */
  get selectedSet(): ReadonlySet<string> {
    return this.#set;
  }

  get selectedCount(): number {
    return this.#paths.length;
  }

  get anchorPath(): string | null {
    return this.#anchor;
  }

  set anchorPath(path: string | null) {
    this.#anchor = path || null;
  }

  isPathSelected(path: string): boolean {
    return !!path && this.#set.has(path);
  }

  clear(): void {
    this.#file = null;
    this.selectedPaths = [];
    this.#anchor = null;
  }

  selectSingle(file: FileEntry | null): void {
    this.#file = file;
    if (!file || !file.path) {
      this.selectedPaths = [];
      return;
    }
    this.selectedPaths = [file.path];
    this.#anchor = file.path;
  }

  selectAll(files: readonly FileEntry[]): void {
    const chosen = files.filter((f) => f.path && f.name !== '..');
    if (chosen.length === 0) return;
    this.selectedPaths = chosen.map((f) => f.path);
    this.#anchor = chosen[0].path;
    this.#file = chosen[0];
  }

  removeSelectedPath(path: string): void {
    if (!this.#set.has(path)) return;
    this.selectedPaths = this.#paths.filter((p) => p !== path);
    if (this.#file?.path === path) this.#file = null;
    if (this.#anchor === path) this.#anchor = this.#paths[0] ?? null;
  }

  replaceSelectedPath(oldPath: string, newPath: string): void {
    if (!oldPath || !newPath || oldPath === newPath) return;
    const anchor = this.#anchor;
    this.selectedPaths = this.#paths.map((p) => (p === oldPath ? newPath : p));
    if (anchor === oldPath) this.#anchor = newPath;
  }

  /** A click: Shift ranges from the anchor, Ctrl/Cmd toggles, a plain click selects (or deselects the only one). */
  applyFileSelectionClick(files: readonly FileEntry[], file: FileEntry, toggle: boolean, range: boolean): void {
    if (!file.path) return;
    if (range) {
      const anchor = this.#anchor ?? file.path;
      let a = files.findIndex((f) => f.path === anchor);
      let b = files.findIndex((f) => f.path === file.path);
      if (a < 0 && b < 0) {
        this.selectSingle(file);
        return;
      }
      if (a < 0) a = b;
      if (b < 0) b = a;
      const span = files.slice(Math.min(a, b), Math.max(a, b) + 1).map((f) => f.path).filter(Boolean);
      this.selectedPaths = toggle ? [...this.#paths, ...span] : span;
      this.#file = file;
      this.#anchor = this.#anchor ?? anchor;
      return;
    }
    if (toggle) {
      if (this.#set.has(file.path)) {
        this.selectedPaths = this.#paths.filter((p) => p !== file.path);
        if (this.#file?.path === file.path) this.#file = null;
      } else {
        this.selectedPaths = [...this.#paths, file.path];
        this.#file = file;
      }
      this.#anchor = this.#paths.length === 0 ? null : file.path;
      return;
    }
    if (this.#paths.length === 1 && this.#paths[0] === file.path) this.clear();
    else this.selectSingle(file);
  }
}
