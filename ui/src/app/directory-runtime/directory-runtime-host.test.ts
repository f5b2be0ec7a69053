import { describe, expect, it } from 'vitest';
import { DirectoryRuntimeHost, type ListingUpdate, type RuntimePane } from './directory-runtime-host';
import type { FileEntry } from './types';
import { TabDirectoryHost } from '$features/explorer/panes/explorer-tab.svelte';

const entry = (path: string): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: false, is_file: true, size: 1 });

/** A native side in memory: folders by canonical path, links by typed path, calls recorded. */
function fakeNative() {
  const folders = new Map<string, FileEntry[] | 'unavailable' | Error>();
  /** Folders that `read_directory` reads although their session says unavailable. */
  const readable = new Set<string>();
  const links = new Map<string, string>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let listener: ((payload: unknown) => void) | null = null;
  const gates: (() => void)[] = [];
  let hold = false;
  const canonical = (p: string) => links.get(p) ?? p;
  const deps = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      if (hold) await new Promise<void>((r) => gates.push(r));
      const path = canonical(String(args.path));
      if (cmd === 'open_directory_cmd') {
        const f = folders.get(path);
        if (f instanceof Error) throw f;
        if (!f || f === 'unavailable') return { path, entries: [], revision: null, folderUnavailable: true } as T;
        return { path, entries: f, revision: { filesystemGeneration: 1 }, folderUnavailable: false } as T;
      }
      if (cmd === 'read_directory') {
        if (readable.has(path)) return [] as T;
        throw new Error('Permission denied');
      }
      return null as T;
    },
    async listen(_event: string, handler: (payload: unknown) => void) {
      listener = handler;
      return () => (listener = null);
    },
    errors: [] as string[],
    notifyError(title: string) {
      this.errors.push(title);
    },
  };
  return {
    deps,
    folders,
    links,
    calls,
    readable,
    opens: () => calls.filter((c) => c.cmd === 'open_directory_cmd').length,
    releases: () => calls.filter((c) => c.cmd === 'release_directory_cmd').map((c) => c.args.path),
    emit: (payload: unknown) => listener?.(payload),
    hold: (v: boolean) => (hold = v),
    releaseGate: () => gates.shift()?.(),
  };
}

function pane(id: string, path = '') {
  const seen: { files: readonly FileEntry[]; path: string; update: ListingUpdate }[] = [];
  const p = {
    id,
    navigation: { currentPath: path },
    fileSystem: {
      notifySharedListingUpdated: (files: readonly FileEntry[], path: string, update: ListingUpdate) => seen.push({ files, path, update }),
    },
    seen,
    last: () => seen[seen.length - 1],
  };
  return p as RuntimePane & typeof p;
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('DirectoryRuntimeHost', () => {
  it('two tabs on one folder share a bucket and one open; the second close releases', async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    const host = new DirectoryRuntimeHost(n.deps);
    const p1 = pane('p1', '/a'),
      p2 = pane('p2', '/a/');
    host.setTabWatchActive('t1', true);
    host.setTabWatchActive('t2', true);
    await host.loadForPane(p1, '/a', 't1');
    await host.loadForPane(p2, '/a/', 't2');
    expect(n.opens()).toBe(1);
    expect(host.getBucket('/a')?.boundPaneIds.size).toBe(2);
    expect(p2.last().files.map((f) => f.path)).toEqual(['/a/x']);
    host.destroyTab('t1');
    expect(n.releases()).toEqual([]);
    host.destroyTab('t2');
    expect(n.releases()).toEqual(['/a']);
    expect(host.getBucket('/a')).toBeUndefined();
  });

  it('concurrent loads of one folder share the in-flight open', async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    const host = new DirectoryRuntimeHost(n.deps);
    n.hold(true);
    const p1 = pane('p1', '/a'),
      p2 = pane('p2', '/a');
    const l1 = host.loadForPane(p1, '/a', 't1');
    const l2 = host.loadForPane(p2, '/a', 't2');
    await tick();
    n.hold(false);
    n.releaseGate();
    await Promise.all([l1, l2]);
    expect(n.opens()).toBe(1);
    expect(p2.last().files).toHaveLength(1);
  });

  it('demand follows the tabs on screen: hiding releases, showing opens again', async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    n.folders.set('/b', [entry('/b/y')]);
    const host = new DirectoryRuntimeHost(n.deps);
    const p1 = pane('p1', '/a'),
      p2 = pane('p2', '/b');
    host.setTabWatchActive('t1', true);
    await host.loadForPane(p1, '/a', 't1');
    await host.loadForPane(p2, '/b', 't2');
    host.setTabWatchActive('t2', false);
    expect(n.releases()).toEqual(['/b']);
    host.setTabWatchActive('t1', false);
    expect(n.releases()).toEqual(['/b', '/a']);
    const before = n.opens();
    host.setTabWatchActive('t1', true);
    await tick();
    expect(n.opens()).toBe(before + 1);
    expect(host.getBucket('/a')?.watchTabIds.has('t1')).toBe(true);
  });

  it('a tab shown again re-opens its folder once and refreshes it without the loading state', async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    const host = new DirectoryRuntimeHost(n.deps);
    const tab = new TabDirectoryHost(host, 't');
    const p = pane('p', '/a');
    tab.onTabActivated();
    await host.loadForPane(p, '/a', 't');
    tab.onTabDeactivated();
    expect(n.releases()).toEqual(['/a']);
    n.folders.set('/a', [entry('/a/x'), entry('/a/y')]);
    const seen = p.seen.length;
    tab.onTabActivated();
    await tick();
    await tick();
    expect(n.opens()).toBe(2);
    expect(n.calls.filter((c) => c.cmd === 'open_directory_cmd')[1].args.force).toBe(true);
    expect(p.seen.slice(seen).some((u) => u.update.isLoading)).toBe(false);
    expect(p.last().files).toHaveLength(2);
    tab.destroy();
    expect(host.getBucket('/a')).toBeUndefined();
  });

  it('a release names the demand it ends: leaving before the answer, coming straight back, hiding while loading', async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    const host = new DirectoryRuntimeHost(n.deps);
    const demands = (cmd: string) => n.calls.filter((c) => c.cmd === cmd).map((c) => c.args.demand);
    const p = pane('p', '/a');
    n.hold(true);
    const first = host.loadForPane(p, '/a', 't');
    await tick();
    // Left before the answer came, then back at once: the come-back is a load of its own, with a new demand.
    host.unbindPane(p);
    const back = host.loadForPane(p, '/a', 't');
    await tick();
    const [d1, d2] = demands('open_directory_cmd');
    expect(d1).toMatch(/\S/);
    expect(d2).toMatch(/\S/);
    expect(d2).not.toBe(d1);
    expect(demands('release_directory_cmd')).toEqual([d1]);
    n.hold(false);
    for (let i = 0; i < 3; i++) n.releaseGate();
    await Promise.all([first, back]);
    expect(p.last().files.map((f) => f.path)).toEqual(['/a/x']);
    expect(p.last().update).toMatchObject({ loaded: true, isLoading: false });
    // Re-opens of the folder shown name the same demand; leaving releases it once.
    await host.reloadPath('/a');
    expect(demands('open_directory_cmd')).toEqual([d1, d2, d2]);
    host.unbindPane(p);
    expect(demands('release_directory_cmd')).toEqual([d1, d2]);

    // A tab hidden while its load runs releases that demand; shown again, it opens a new one at once.
    n.hold(true);
    const q = pane('q', '/a');
    const loading = host.loadForPane(q, '/a', 'u');
    await tick();
    host.setTabWatchActive('u', false);
    host.setTabWatchActive('u', true);
    await tick();
    const opened = demands('open_directory_cmd');
    const released = demands('release_directory_cmd');
    expect(opened).toHaveLength(5);
    expect(released).toEqual([d1, d2, opened[3]]);
    expect(opened[4]).not.toBe(opened[3]);
    n.hold(false);
    for (let i = 0; i < 4; i++) n.releaseGate();
    await loading;
    host.destroyTab('u');
    expect(demands('release_directory_cmd')).toEqual([d1, d2, opened[3], opened[4]]);
  });

  it('buckets of one folder merged by the answers release every demand they named', async () => {
    const n = fakeNative();
    n.folders.set('/real', [entry('/real/x')]);
    n.links.set('/link', '/real');
    const host = new DirectoryRuntimeHost(n.deps);
    const p = pane('p', '/real'),
      q = pane('q', '/link');
    n.hold(true);
    const loads = [host.loadForPane(p, '/real', 't'), host.loadForPane(q, '/link', 't')];
    await tick();
    n.hold(false);
    n.releaseGate();
    n.releaseGate();
    await Promise.all(loads);
    expect(host.getBucket('/link')).toBe(host.getBucket('/real'));
    const opened = n.calls.filter((c) => c.cmd === 'open_directory_cmd').map((c) => c.args.demand);
    expect(new Set(opened).size).toBe(2);
    host.destroyTab('t');
    const released = n.calls.filter((c) => c.cmd === 'release_directory_cmd').map((c) => c.args.demand);
    expect(new Set(released)).toEqual(new Set(opened));
  });

  it('a folder reached through a link is keyed by its session key and sees its changes', async () => {
    const n = fakeNative();
    n.folders.set('/real', [entry('/real/x')]);
    n.links.set('/link', '/real');
    const host = new DirectoryRuntimeHost(n.deps);
    const p = pane('p', '/link');
    await host.loadForPane(p, '/link', 't');
    expect(host.getBucket('/link')).toBe(host.getBucket('/real'));
    n.emit({
      path: '/real',
      entries: [entry('/real/x'), entry('/real/new')],
      revision: { filesystemGeneration: 2 },
      folderUnavailable: false,
    });
    expect(p.last().files.map((f) => f.name)).toEqual(['x', 'new']);
    // A second pane on the canonical path joins the same bucket without another open.
    const q = pane('q', '/real');
    await host.loadForPane(q, '/real', 't');
    expect(n.opens()).toBe(1);
    expect(q.last().files).toHaveLength(2);
  });

  it('a failed load is retried by the next load; a reused listing is not', async () => {
    const n = fakeNative();
    n.folders.set('/a', new Error('boom'));
    const host = new DirectoryRuntimeHost(n.deps);
    const p = pane('p', '/a');
    await host.loadForPane(p, '/a', 't');
    expect(p.last().update).toMatchObject({ loadError: 'boom', loaded: true, isLoading: false });
    expect(n.deps.errors).toEqual(['Could not refresh folder: boom']);
    n.folders.set('/a', [entry('/a/x')]);
    await host.loadForPane(p, '/a', 't');
    expect(n.opens()).toBe(2);
    expect(n.calls.filter((c) => c.cmd === 'open_directory_cmd')[1].args.force).toBe(true);
    expect(p.last().update.loadError).toBeNull();
    await host.loadForPane(p, '/a', 't');
    expect(n.opens()).toBe(2);
  });

  it('an unavailable folder shows the fixed message with the reason, and is read again on the next load', async () => {
    const n = fakeNative();
    n.folders.set('/locked', 'unavailable');
    const host = new DirectoryRuntimeHost(n.deps);
    const p = pane('p', '/locked');
    await host.loadForPane(p, '/locked', 't');
    await tick();
    expect(p.last().update).toMatchObject({ loadError: 'This folder is currently unavailable', unavailableReason: 'Permission denied' });
    expect(n.deps.errors).toEqual([]);
    n.folders.set('/locked', []);
    await host.loadForPane(p, '/locked', 't');
    expect(p.last().update.loadError).toBeNull();
  });

  it('a folder whose volume went away but whose mount point still reads shows the fixed message alone', async () => {
    const n = fakeNative();
    n.folders.set('/media/u/stick', [entry('/media/u/stick/a.txt')]);
    const host = new DirectoryRuntimeHost(n.deps);
    const p = pane('p', '/media/u/stick');
    await host.loadForPane(p, '/media/u/stick', 't');
    n.readable.add('/media/u/stick');
    n.emit({
      path: '/media/u/stick',
      revision: { filesystemGeneration: 2 },
      evidence: [{ kind: 'root-gone', path: '/media/u/stick' }],
      entries: [],
      folderUnavailable: true,
    });
    await tick();
    await tick();
    expect(p.last().files).toEqual([]);
    expect(p.last().update).toMatchObject({ loadError: 'This folder is currently unavailable', unavailableReason: null });
  });

  it('ignores changes while loading, for unknown folders, and pushes nothing to a pane that moved on', async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    n.folders.set('/b', [entry('/b/y')]);
    const host = new DirectoryRuntimeHost(n.deps);
    const p = pane('p', '/a');
    await host.loadForPane(p, '/a', 't');
    const count = p.seen.length;
    n.emit({ path: '/zzz', entries: [], revision: null, folderUnavailable: false });
    expect(p.seen.length).toBe(count);
    n.hold(true);
    const reload = host.reloadPath('/a');
    await tick();
    n.emit({ path: '/a', entries: [], revision: null, folderUnavailable: false });
    n.hold(false);
    n.releaseGate();
    await reload;
    expect(p.last().files).toHaveLength(1);
    p.navigation.currentPath = '/b';
    n.emit({ path: '/a', entries: [], revision: null, folderUnavailable: false });
    expect(p.last().files).toHaveLength(1);
  });

  it("a listing asked for ahead is the first pane's answer, with the changes since, under the demand it named", async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    n.links.set('/link', '/a');
    const host = new DirectoryRuntimeHost(n.deps);
    host.listAhead('/link');
    host.listAhead('/link');
    await tick();
    expect(n.opens()).toBe(1);
    const asked = n.calls.find((c) => c.cmd === 'open_directory_cmd')!.args.demand;
    // A change of the folder after the answer and before any pane shows it.
    n.emit({ path: '/a', entries: [entry('/a/x'), entry('/a/new')], revision: { filesystemGeneration: 2 }, folderUnavailable: false });
    const p = pane('p', '/link');
    await host.loadForPane(p, '/link', 't');
    expect(n.opens()).toBe(1);
    expect(p.last().files.map((f) => f.name)).toEqual(['x', 'new']);
    host.unbindPane(p);
    expect(n.calls.filter((c) => c.cmd === 'release_directory_cmd').map((c) => c.args)).toEqual([{ path: '/a', demand: asked }]);
  });

  it('a listing asked for ahead that no pane takes is released; one that failed is asked again by its pane', async () => {
    const n = fakeNative();
    n.folders.set('/a', [entry('/a/x')]);
    n.folders.set('/b', new Error('busy'));
    const host = new DirectoryRuntimeHost(n.deps);
    host.listAhead('/a');
    host.listAhead('/b');
    await tick();
    host.dropListingsAhead();
    await tick();
    expect(n.releases()).toEqual(['/a']);
    host.listAhead('/c', 5);
    await new Promise((r) => setTimeout(r, 20));
    expect(n.releases()).toEqual(['/a', '/c']);
    // The pane takes an ask that is still on its way and then fails.
    n.hold(true);
    host.listAhead('/b');
    const p = pane('p', '/b');
    const load = host.loadForPane(p, '/b', 't');
    await tick();
    n.releaseGate();
    await tick();
    n.folders.set('/b', [entry('/b/y')]);
    n.hold(false);
    n.releaseGate();
    await load;
    expect(n.calls.filter((c) => c.cmd === 'open_directory_cmd' && c.args.path === '/b')).toHaveLength(3);
    expect(p.last().files.map((f) => f.name)).toEqual(['y']);
    expect(p.last().update.loadError).toBeNull();
    expect(n.deps.errors).toEqual([]);
  });
});
