// An in-memory native half for tests: named command handlers, the key-value store operations and the
// event operations of the framework, behind `setTransport`.
import { dispatchLocal, fetchTransport, setTransport } from '$framework';

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeNative {
  readonly calls: FakeCall[] = [];
  readonly handlers = new Map<string, Handler>();
  /** Store files by path: what a save wrote to "disk". */
  readonly files = new Map<string, Record<string, unknown>>();
  /** Open stores (shared by every window of one process, as the native registry does). */
  readonly stores = new Map<number, { path: string; entries: Record<string, unknown> }>();
  readonly emitted: Array<{ event: string; payload: unknown }> = [];
  /** While true, emitted events wait in `held` instead of reaching the listeners. */
  holdEvents = false;
  readonly held: Array<{ event: string; payload: unknown }> = [];
  #nextRid = 1;

  constructor() {
    this.on('plugin:store|load', ({ path }) => {
      for (const [rid, s] of this.stores) if (s.path === path) return rid;
      const rid = this.#nextRid++;
      this.stores.set(rid, { path: String(path), entries: structuredClone(this.files.get(String(path)) ?? {}) });
      return rid;
    });
    // The native command runs these three steps in one call.
    this.on('open_state_store_cmd', ({ name, key, entries }) => {
      const open = (path: unknown) => {
        const rid = this.#handle('plugin:store|load', { path, options: {} });
        const out: Record<string, unknown> = { path, rid };
        if (key !== undefined) out.value = this.#handle('plugin:store|get', { rid, key });
        if (entries) out.entries = this.#handle('plugin:store|entries', { rid });
        return out;
      };
      const path = this.#handle('get_state_file_path_cmd', { name });
      return path instanceof Promise ? path.then(open) : open(path);
    });
    this.on('plugin:store|get', ({ rid, key }) => {
      const v = this.#store(rid).entries[String(key)];
      return v === undefined ? null : structuredClone(v);
    });
    this.on('plugin:store|set', ({ rid, key, value }) => {
      this.#store(rid).entries[String(key)] = structuredClone(value);
      return null;
    });
    this.on('plugin:store|delete', ({ rid, key }) => {
      const s = this.#store(rid);
      const had = String(key) in s.entries;
      delete s.entries[String(key)];
      return had;
    });
    this.on('plugin:store|keys', ({ rid }) => Object.keys(this.#store(rid).entries));
    this.on('plugin:store|entries', ({ rid }) => Object.entries(structuredClone(this.#store(rid).entries)));
    this.on('plugin:store|save', ({ rid }) => {
      const s = this.#store(rid);
      this.files.set(s.path, structuredClone(s.entries));
      return null;
    });
    this.on('plugin:event|emit', ({ event, payload }) => {
      this.emitted.push({ event: String(event), payload });
      if (this.holdEvents) this.held.push({ event: String(event), payload });
      else queueMicrotask(() => dispatchLocal(String(event), payload ?? null));
      return null;
    });
    this.on('plugin:event|listen', () => null);
    this.on('plugin:event|unlisten', () => null);
    this.#workEnvironment();
  }

  /** The Layouts and the dock arrangement of app.db, in memory (what a window restores at start). */
  readonly workEnvironment = {
    layouts: new Map<string, Record<string, unknown>>(),
    activeLayoutId: null as string | null,
    dockArrangement: null as string | null,
  };

  #workEnvironment(): void {
    const env = this.workEnvironment;
    this.on('list_work_environment_catalog_cmd', () => ({
      activeLayoutId: env.activeLayoutId,
      layouts: [...env.layouts.values()].map(({ snapshotJson: _s, ...identity }) => identity),
    }));
    this.on('get_layout_snapshot_cmd', ({ layoutId }) => env.layouts.get(String(layoutId))?.snapshotJson ?? null);
    this.on('commit_layout_cmd', ({ commit }) => {
      const c = (commit ?? {}) as { upsert?: Record<string, unknown>; deleteId?: string; activeLayoutId?: string };
      if (c.deleteId && c.deleteId === env.activeLayoutId) throw 'Cannot delete the active Layout';
      if (c.upsert) env.layouts.set(String(c.upsert.id), structuredClone(c.upsert));
      if (c.deleteId) env.layouts.delete(c.deleteId);
      if (c.activeLayoutId) env.activeLayoutId = c.activeLayoutId;
      return null;
    });
    this.on('get_dock_arrangement_cmd', () => env.dockArrangement);
    this.on('set_dock_arrangement_cmd', ({ snapshotJson }) => {
      env.dockArrangement = String(snapshotJson);
      return null;
    });
    this.on('backup_app_database_cmd', () => '/h/.korvel/state/app-layout-recovery-0.db');
  }

  #store(rid: unknown) {
    const s = this.stores.get(Number(rid));
    if (!s) throw `no store is open with the resource id ${String(rid)}`;
    return s;
  }

  /** Delivers the held events and stops holding. */
  releaseEvents(): void {
    this.holdEvents = false;
    for (const e of this.held.splice(0)) dispatchLocal(e.event, e.payload ?? null);
  }

  #handle(cmd: string, args: Record<string, unknown>): unknown {
    const h = this.handlers.get(cmd);
    if (!h) throw `Command ${cmd} not found`;
    return h(args);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  install(): this {
    setTransport({
      invoke: async (cmd, body) => {
        const args = (body ?? {}) as Record<string, unknown>;
        this.calls.push({ cmd, args: structuredClone(args) });
        const h = this.handlers.get(cmd);
        if (!h) throw `Command ${cmd} not found`;
        return h(args);
      },
    });
    return this;
  }

  uninstall(): void {
    setTransport(fetchTransport);
  }
}

/** Lets queued promise callbacks and microtasks run. */
export async function flush(times = 10): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}
