// The window's terminal sessions: the shells run in the native half; this keeps each session's recent
// output (at most SCROLLBACK_MAX_BYTES, whole chunks) so a view that shows it again replays it.
import { invoke, listen, type UnlistenFn } from '$framework';
import { SCROLLBACK_MAX_BYTES, decodeBase64 } from './terminal.constants';

export interface TerminalViewHandlers {
  onOutput(bytes: Uint8Array): void;
  onExit(): void;
}

/** The commands and events the service uses (the framework's in the app; fakes in tests). */
export interface TerminalBackend {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (e: { payload: T }) => void): Promise<UnlistenFn>;
}

interface SessionRecord {
  id: string;
  moduleInstanceId: string;
  cwd: string;
  exited: boolean;
  scrollback: Uint8Array[];
  scrollbackBytes: number;
  attached: TerminalViewHandlers | null;
  unlisten: UnlistenFn[];
}

const frameworkBackend: TerminalBackend = {
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
};

export class TerminalService {
  #sessions = new Map<string, SessionRecord>();
  #backend: TerminalBackend;

  constructor(backend: TerminalBackend = frameworkBackend) {
    this.#backend = backend;
  }

  async spawn(moduleInstanceId: string, cwd: string, cols: number, rows: number): Promise<string> {
    const id = await this.#backend.invoke<string>('spawn_terminal_cmd', { cwd, cols, rows });
    const record: SessionRecord = {
      id,
      moduleInstanceId,
      cwd,
      exited: false,
      scrollback: [],
      scrollbackBytes: 0,
      attached: null,
      unlisten: [],
    };
    this.#sessions.set(id, record);
    // The native half holds a new session's first output back long enough for these to be in place.
    const output = this.#backend.listen<string>(`terminal_output:${id}`, (e) => {
      if (typeof e.payload === 'string') this.append(id, decodeBase64(e.payload));
    });
    const exit = this.#backend.listen<null>(`terminal_exit:${id}`, () => this.markExited(id));
    record.unlisten = await Promise.all([output, exit]);
    if (!this.#sessions.has(id) || record.exited) this.#endSubscriptions(record);
    return id;
  }

  append(id: string, chunk: Uint8Array): void {
    const s = this.#sessions.get(id);
    if (!s || chunk.length === 0) return;
    s.scrollback.push(chunk);
    s.scrollbackBytes += chunk.length;
    while (s.scrollbackBytes > SCROLLBACK_MAX_BYTES && s.scrollback.length > 0) {
      s.scrollbackBytes -= s.scrollback.shift()!.length;
    }
    s.attached?.onOutput(chunk);
  }

  markExited(id: string): void {
    const s = this.#sessions.get(id);
    if (!s || s.exited) return;
    s.exited = true;
    s.attached?.onExit();
    this.#endSubscriptions(s);
  }

  attach(id: string, handlers: TerminalViewHandlers): void {
    const s = this.#sessions.get(id);
    if (!s) return;
    s.attached = handlers;
    for (const chunk of s.scrollback) handlers.onOutput(chunk);
    if (s.exited) handlers.onExit();
  }

  detach(id: string): void {
    const s = this.#sessions.get(id);
    if (s) s.attached = null;
  }

  isConnected(id: string): boolean {
    const s = this.#sessions.get(id);
    return !!s && !s.exited;
  }

  has(id: string): boolean {
    return this.#sessions.has(id);
  }

  /** The stored output of a session (tests). */
  scrollback(id: string): Uint8Array[] {
    return [...(this.#sessions.get(id)?.scrollback ?? [])];
  }

  async write(id: string, text: string): Promise<void> {
    const data = Array.from(new TextEncoder().encode(text));
    await this.#backend.invoke('write_terminal_cmd', { id, data });
  }

  async resize(id: string, cols: number, rows: number): Promise<void> {
    await this.#backend.invoke('resize_terminal_cmd', { id, cols, rows });
  }

  async kill(id: string): Promise<void> {
    await this.#backend.invoke('kill_terminal_cmd', { id });
    const s = this.#sessions.get(id);
    if (!s) return;
    s.attached = null;
    this.#endSubscriptions(s);
    this.#sessions.delete(id);
  }

  async killByModuleInstance(moduleInstanceId: string): Promise<void> {
    for (const s of [...this.#sessions.values()]) {
      if (s.moduleInstanceId === moduleInstanceId) await this.kill(s.id);
    }
  }

  #endSubscriptions(s: SessionRecord): void {
    for (const un of s.unlisten.splice(0)) un();
  }
}

export const terminalService = new TerminalService();
