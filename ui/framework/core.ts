// The command channel: the interface's only door to the native half.
//
// A command is one JSON object (or raw bytes with X-Korvel-* headers) for a name, carried by the page's
// command socket, or, where the page has none, a POST to korvel-ipc://localhost/<name>. The native half answers with JSON, raw bytes, or a failure whose body is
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
  /**
   * The base of this launch's media addresses ("http://127.0.0.1:<port>/<secret>"): the loopback
   * endpoint that streams files to audio and video elements. Absent when it could not start.
   */
  media?: string;
}

declare global {
  interface Window {
    __KORVEL_IPC__?: NativeBridge;
  }
}

/** A sparse `[index, value, …]` list read in index order: the value for entry `j`, or undefined. */
function sparseReader(list: (number | string)[]): (j: number) => string | undefined {
  let at = 0;
  return (j) => {
    if (at >= list.length || list[at] !== j) return undefined;
    at += 2;
    return list[at - 1] as string;
  };
}

/** One listing entry as the page's callers read it, keys in the order the native half writes them; `f` holds the packed flags. */
function entryObject(
  name: string,
  path: string,
  f: number,
  target: string | null,
  size: number,
  created: number | null,
  modified: number | null,
): Record<string, unknown> {
  return {
    name,
    path,
    is_file: (f & 1) !== 0,
    is_dir: (f & 2) !== 0,
    is_workspace: (f & 4) !== 0,
    is_child_workspace: (f & 8) !== 0,
    is_symlink: (f & 16) !== 0,
    symlink_target: target,
    symlink_broken: (f & 32) !== 0,
    online_only: (f & 64) !== 0,
    size,
    created,
    modified,
    exif_data: null,
  };
}

/**
 * Sent with every command: this reader takes listings (`read_directory`, `open_directory_cmd`) as packed
 * entries. A listing that has no packed form (numbers a double could not hold) comes as plain JSON objects.
 */
export const ENTRY_PACKED_HEADER = 'X-Korvel-Entry-Packed';
const ENTRY_PACKED_TYPE = 'application/x-korvel-entry-packed';

// A leading U+FEFF is a name's own character here, not a byte order mark.
const packedText = new TextDecoder('utf-8', { ignoreBOM: true });
let packedAt = 0;

/** The unsigned LEB128 number at `packedAt` in `bytes` (exact below 2^53), moving past it. */
function packedNumber(bytes: Uint8Array): number {
  let b = bytes[packedAt++];
  if (b < 0x80) return b;
  let v = b & 0x7f;
  let scale = 0x80;
  do {
    b = bytes[packedAt++];
    v += (b & 0x7f) * scale;
    scale *= 0x80;
  } while (b >= 0x80);
  return v;
}

/** The signed number of a zigzag code (0, −1, 1, −2, … for 0, 1, 2, 3, …). */
function unzigzag(z: number): number {
  const half = Math.floor(z / 2);
  return half * 2 === z ? half : -half - 1;
}

/**
 * A listing sent as packed entries: `head` is `[base, count, namesLength, paths, targets]` (`paths` and
 * `targets` flat index, text pairs for the entries whose path is not base + name and for link targets),
 * `tail` the bytes after the answer's text: the names in UTF-8, one zero byte between each two
 * (namesLength bytes), then per entry four unsigned LEB128 numbers — flags (1 is_file, 2 is_dir,
 * 4 is_workspace, 8 is_child_workspace, 16 is_symlink, 32 symlink_broken, 64 online_only), size,
 * created (0 unknown, else 1 + the zigzag of its step from the known one before), modified (0 unknown,
 * else 1 + the zigzag of modified − created, or of modified where created is unknown) — as the entries'
 * own objects.
 */
export function expandEntryPacked(head: unknown, tail: Uint8Array): Record<string, unknown>[] {
  if (!Array.isArray(head) || head.length < 5) return [];
  const base = head[0] as string;
  const count = head[1] as number;
  const namesLength = head[2] as number;
  const paths = head[3] as (number | string)[];
  const targets = head[4] as (number | string)[];
  const names = count === 0 ? [] : packedText.decode(tail.subarray(0, namesLength)).split('\0');
  if (names.length !== count) throw 'packed entries: the names do not match their count';
  const out: Record<string, unknown>[] = new Array(count);
  packedAt = namesLength;
  const pathAt = sparseReader(paths);
  const targetAt = sparseReader(targets);
  let before = 0;
  for (let j = 0; j < count; j++) {
    const f = packedNumber(tail);
    const size = packedNumber(tail);
    const cz = packedNumber(tail);
    const mz = packedNumber(tail);
    const c = cz === 0 ? null : (before += unzigzag(cz - 1));
    const m = mz === 0 ? null : c === null ? unzigzag(mz - 1) : c + unzigzag(mz - 1);
    out[j] = entryObject(names[j], pathAt(j) ?? base + names[j], f, targetAt(j) ?? null, size, c, m);
  }
  if (packedAt !== tail.length) throw 'packed entries: the numbers do not match their count';
  return out;
}

/** An answer in packed entries: its JSON text, a zero byte, and the tail of the packed head it holds. */
export function readPackedAnswer(type: string, bytes: Uint8Array): unknown {
  const end = bytes.indexOf(0);
  if (end < 0) throw 'packed entries: the answer has no tail';
  const value = JSON.parse(packedText.decode(bytes.subarray(0, end)));
  const tail = bytes.subarray(end + 1);
  const at = /;\s*at=([^;\s]+)/.exec(type)?.[1];
  if (at === undefined) return expandEntryPacked(value, tail);
  if (value && typeof value === 'object') {
    const o = value as Record<string, unknown>;
    o[at] = expandEntryPacked(o[at], tail);
  }
  return value;
}

async function readAnswer(res: Response): Promise<unknown> {
  const type = res.headers.get('Content-Type') ?? '';
  if (!res.ok) throw await res.text();
  if (type.startsWith(ENTRY_PACKED_TYPE)) return readPackedAnswer(type, new Uint8Array(await res.arrayBuffer()));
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
        [ENTRY_PACKED_HEADER]: '1',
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

/**
 * The address an audio or video element plays a local file from: the media endpoint's (the web view's
 * media player reads no custom scheme, and a file read into memory first would cost its whole size),
 * else the local-file URL. Its answers are readable by our own page only (the PDF viewer reads large
 * documents from it); no other page reads them.
 */
export function mediaUrl(path: string): string {
  const base = bridge()?.media;
  if (!base) return localFileUrl(path);
  const posix = path.replace(/\\/g, '/');
  const absolute = posix.startsWith('/') ? posix : `/${posix}`;
  return base + absolute.split('/').map(encodeURIComponent).join('/');
}
