// The command channel: the interface's only door to the native half.
//
// A command is a POST to korvel-ipc://localhost/<name> whose body is one JSON object (or raw bytes
// with X-Korvel-* headers). The native half answers with JSON, raw bytes, or a failure whose body is
// the error text; a failure rejects the promise with that text.
//
// The request goes through the window's bridge (`__KORVEL_IPC__.invoke`), which the native half puts
// into the top-level page before any of its scripts run: only the bridge holds the launch's channel
// secret and adds it to the request, and the native half runs nothing that comes without it (a
// frame inside the page, for one).

export type Bytes = Uint8Array;

export interface Transport {
  invoke(cmd: string, body: unknown, headers?: Record<string, string>): Promise<unknown>;
}

interface NativeBridge {
  label: string;
  queue: Array<[string, unknown]>;
  dispatch: (event: string, payload: unknown) => void;
  // Both are always there in a Korvel window (test doubles of the bridge may leave them out).
  /** Sends one command with the channel secret; resolves with the native answer. */
  invoke?: (cmd: string, body: BodyInit, headers: Record<string, string>) => Promise<Response>;
  /** The base of this launch's local-file URLs ("korvel-file://localhost/<proof>"). */
  files?: string;
}

declare global {
  interface Window {
    __KORVEL_IPC__?: NativeBridge;
  }
}

async function readAnswer(res: Response): Promise<unknown> {
  const type = res.headers.get('Content-Type') ?? '';
  if (!res.ok) throw await res.text();
  if (type.startsWith('application/json')) {
    const text = await res.text();
    return text.length === 0 ? null : JSON.parse(text);
  }
  return new Uint8Array(await res.arrayBuffer());
}

export const fetchTransport: Transport = {
  async invoke(cmd, body, headers = {}) {
    const raw = body instanceof Uint8Array || body instanceof ArrayBuffer;
    const send = bridge()?.invoke;
    if (typeof send !== 'function') throw 'IPC channel unavailable: the page runs outside a Korvel window';
    let res: Response;
    try {
      res = await send(cmd, raw ? (body as BodyInit) : JSON.stringify(body ?? {}), {
        'Content-Type': raw ? 'application/octet-stream' : 'application/json',
        ...headers,
      });
    } catch (e) {
      throw `IPC channel unavailable: ${String(e)}`;
    }
    return readAnswer(res);
  },
};

let transport: Transport = fetchTransport;

/** Tests install an in-memory transport in place of the native channel. */
export function setTransport(t: Transport): void {
  transport = t;
}

export function getTransport(): Transport {
  return transport;
}

/** Calls a command with one JSON object of arguments. Rejects with the error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport.invoke(cmd, args) as Promise<T>;
}

/** Calls a command with a raw body; `headers` are sent as they are (X-Korvel-Path, X-Korvel-Size, …). */
export function invokeRaw<T = unknown>(cmd: string, body: Uint8Array, headers: Record<string, string> = {}): Promise<T> {
  return transport.invoke(cmd, body, headers) as Promise<T>;
}

/** The label of the window this page runs in ("main", "window-…", "korvel-settings", …). */
export function currentLabel(): string {
  return (typeof window !== 'undefined' && window.__KORVEL_IPC__?.label) || 'main';
}

export function bridge(): NativeBridge | undefined {
  return typeof window !== 'undefined' ? window.__KORVEL_IPC__ : undefined;
}

const LOCAL_FILE_ORIGIN = 'korvel-file://localhost';

/**
 * The address under which the web view reads a local file: this launch's local-file base (which
 * carries the proof the native half asks of every local-file request) and the absolute path, each
 * segment percent-encoded. The one place that builds such URLs; a relative address inside one (an
 * image next to a document) keeps the proof. Outside a Korvel window there is no proof, and the URL
 * reaches nothing.
 */
export function localFileUrl(path: string): string {
  const posix = path.replace(/\\/g, '/');
  const absolute = posix.startsWith('/') ? posix : `/${posix}`;
  const base = bridge()?.files ?? LOCAL_FILE_ORIGIN;
  return base + absolute.split('/').map(encodeURIComponent).join('/');
}
