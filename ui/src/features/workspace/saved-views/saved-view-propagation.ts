// Copying a saved view into the sub-folders of its folder: the immediate or all nested visible
// sub-folders, each given a copy (new id) unless it has a view of the same trimmed name. Targets are
// always ordinary folders (profile store); a target's failure is recorded and the walk goes on.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';

export type SavedViewPropagationMode = 'immediate' | 'nested';

export interface SavedViewPropagationDeps {
  readDirectory(path: string): Promise<readonly FileEntry[]>;
  /** The explorer's global visibility rule (hidden files setting and hidden globs). */
  isVisible(entry: FileEntry): boolean;
  listProfileViews(scopePath: string): Promise<SavedWorkspaceView[]>;
  saveProfileView(scopePath: string, view: SavedWorkspaceView): Promise<unknown>;
  newId(): string;
}

export interface SavedViewPropagationProgress {
  index: number;
  total: number;
  path: string;
}

export interface SavedViewPropagationSummary {
  added: number;
  skippedByName: number;
  failures: Array<{ path: string; error: string }>;
  notProcessed: number;
  cancelled: boolean;
  /** The folders that got a copy (their panes reload their views). */
  affectedScopes: string[];
}

export interface SavedViewPropagationOptions {
  isCancelled?: () => boolean;
  onProgress?: (progress: SavedViewPropagationProgress) => void;
}

const errorText = (err: unknown): string => {
  const text = typeof err === 'string' ? err : err instanceof Error ? err.message : err ? String(err) : '';
  return text.trim() === '' ? 'Unknown error' : text;
};

class Cancelled extends Error {}

const subFolders = async (path: string, deps: SavedViewPropagationDeps): Promise<string[]> =>
  (await deps.readDirectory(path)).filter((e) => e.is_dir && e.name !== '..' && e.path !== path && deps.isVisible(e)).map((e) => e.path);

/** The target folders below the scope (the scope itself never); null when cancelled. */
export async function collectSavedViewSubdirectoryScopes(
  scope: string,
  mode: SavedViewPropagationMode,
  deps: SavedViewPropagationDeps,
  isCancelled: () => boolean = () => false,
): Promise<string[] | null> {
  try {
    if (mode === 'immediate') {
      const found = await subFolders(scope, deps);
      return isCancelled() ? null : found;
    }
    const out: string[] = [];
    const seen = new Set<string>([scope]);
    const queue = [scope];
    while (queue.length > 0) {
      if (isCancelled()) throw new Cancelled();
      const dir = queue.shift()!;
      for (const child of await subFolders(dir, deps)) {
        if (seen.has(child)) continue;
        seen.add(child);
        out.push(child);
        queue.push(child);
      }
    }
    return isCancelled() ? null : out;
  } catch (err) {
    if (err instanceof Cancelled) return null;
    throw err;
  }
}

export async function propagateSavedViewToSubdirectories(
  scope: string,
  view: SavedWorkspaceView,
  mode: SavedViewPropagationMode,
  deps: SavedViewPropagationDeps,
  options: SavedViewPropagationOptions = {},
): Promise<SavedViewPropagationSummary> {
  const isCancelled = options.isCancelled ?? (() => false);
  const summary: SavedViewPropagationSummary = {
    added: 0,
    skippedByName: 0,
    failures: [],
    notProcessed: 0,
    cancelled: false,
    affectedScopes: [],
  };
  let targets: string[] | null;
  try {
    targets = await collectSavedViewSubdirectoryScopes(scope, mode, deps, isCancelled);
  } catch (err) {
    if (isCancelled()) return { ...summary, cancelled: true };
    summary.failures.push({ path: scope, error: errorText(err) });
    return summary;
  }
  if (targets === null) return { ...summary, cancelled: true };
  const name = (view.name ?? '').trim();
  for (let i = 0; i < targets.length; i++) {
    if (isCancelled()) {
      summary.cancelled = true;
      summary.notProcessed = targets.length - i;
      break;
    }
    const path = targets[i];
    options.onProgress?.({ index: i + 1, total: targets.length, path });
    try {
      const existing = await deps.listProfileViews(path);
      if (existing.some((v) => (v.name ?? '').trim() === name)) {
        summary.skippedByName++;
        continue;
      }
      await deps.saveProfileView(path, { ...(JSON.parse(JSON.stringify(view)) as SavedWorkspaceView), id: deps.newId() });
      summary.added++;
      summary.affectedScopes.push(path);
    } catch (err) {
      summary.failures.push({ path, error: errorText(err) });
    }
  }
  return summary;
}
