// Link facts of the paths the Navigator shows (favourites, workspaces): asked for in one batch, kept
// for the page's life, so rows can draw their link badge.
import { invoke as frameworkInvoke } from '$framework';

export interface PathLinkInfo {
  is_symlink: boolean;
  symlink_target: string | null;
  symlink_broken: boolean;
}

const NOT_A_LINK: PathLinkInfo = Object.freeze({ is_symlink: false, symlink_target: null, symlink_broken: false });

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export class NavigatorLinkInfoCache {
  #known = $state<Record<string, PathLinkInfo>>({});
  #inFlight = new Set<string>();
  #pending = new Map<string, Promise<void>>();
  #invoke: Invoke;

  constructor(invoke: Invoke = (cmd, args) => frameworkInvoke(cmd, args)) {
    this.#invoke = invoke;
  }

  get(path: string): PathLinkInfo | undefined {
    return this.#known[path];
  }

  /** Asks once for every path that has no value yet and is not being asked for. */
  ensure(paths: readonly string[]): Promise<void> {
    const missing = [...new Set(paths)].filter((p) => p && !(p in this.#known) && !this.#inFlight.has(p));
    if (missing.length === 0) return Promise.resolve();
    const key = missing.join('\0');
    const same = this.#pending.get(key);
    if (same) return same;
    for (const p of missing) this.#inFlight.add(p);
    const run = (async () => {
      let answer: Record<string, PathLinkInfo> = {};
      try {
        const r = await this.#invoke('get_paths_link_info_cmd', { paths: missing });
        if (r && typeof r === 'object') answer = r as Record<string, PathLinkInfo>;
      } catch {
        // unknown facts draw no badge; the next ensure asks again
        for (const p of missing) this.#inFlight.delete(p);
        return;
      }
      const next = { ...this.#known };
      for (const p of missing) {
        next[p] = answer[p] ?? NOT_A_LINK;
        this.#inFlight.delete(p);
      }
      this.#known = next;
    })().finally(() => this.#pending.delete(key));
    this.#pending.set(key, run);
    return run;
  }
}

export const navigatorLinkInfo = new NavigatorLinkInfoCache();
