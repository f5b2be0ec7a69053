import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchTransport, invoke, invokeRaw, localFileUrl, mediaUrl, setTransport, type Transport } from './core';
import { dispatchLocal, emit, emitTo, listen } from './event';
import { CLOSE_REQUESTED, KorvelWindow } from './window';
import { errorText } from './errors';

function fakeTransport() {
  const calls: Array<{ cmd: string; body: unknown; headers?: Record<string, string> }> = [];
  const t: Transport = {
    async invoke(cmd, body, headers) {
      calls.push({ cmd, body, headers });
      if (cmd === 'fails_cmd') throw 'Directory does not exist';
      return { echoed: cmd };
    },
  };
  return { t, calls };
}

afterEach(() => setTransport(fetchTransport));

describe('command channel', () => {
  it('sends one JSON object and rejects with the error text', async () => {
    const { t, calls } = fakeTransport();
    setTransport(t);
    await expect(invoke('read_directory', { path: '/a' })).resolves.toEqual({ echoed: 'read_directory' });
    await expect(invoke('fails_cmd')).rejects.toBe('Directory does not exist');
    expect(calls[0]).toEqual({ cmd: 'read_directory', body: { path: '/a' }, headers: undefined });
    expect(calls[1].body).toEqual({});
  });

  it('sends raw bodies with their headers', async () => {
    const { t, calls } = fakeTransport();
    setTransport(t);
    const bytes = new Uint8Array([1, 2, 3]);
    await invokeRaw('write_binary_file_cmd', bytes, { 'X-Korvel-Path': '%2Ftmp%2Fa' });
    expect(calls[0].body).toBe(bytes);
    expect(calls[0].headers).toEqual({ 'X-Korvel-Path': '%2Ftmp%2Fa' });
  });

  it('sends through the window bridge and answers JSON, bytes and failures', async () => {
    const responses: Response[] = [
      new Response('{"a":1}', { status: 200, headers: { 'Content-Type': 'application/json' } }),
      new Response(new Uint8Array([9, 8]), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } }),
      new Response('Command nope_cmd not found', { status: 400, headers: { 'Content-Type': 'text/plain' } }),
    ];
    const bridgeInvoke = vi.fn(async () => responses.shift()!);
    const fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    window.__KORVEL_IPC__ = { label: 'main', queue: [], dispatch: () => {}, invoke: bridgeInvoke, files: 'korvel-file://localhost/p' };
    try {
      await expect(invoke('x_cmd', { k: 1 })).resolves.toEqual({ a: 1 });
      await expect(invokeRaw('y_cmd', new Uint8Array([1]), { 'X-Korvel-Path': '%2Fa' })).resolves.toEqual(new Uint8Array([9, 8]));
      await expect(invoke('nope_cmd')).rejects.toBe('Command nope_cmd not found');
      expect(bridgeInvoke.mock.calls[0]).toEqual([
        'x_cmd',
        '{"k":1}',
        { 'Content-Type': 'application/json', 'X-Korvel-Entry-Packed': '1' },
      ]);
      expect(bridgeInvoke.mock.calls[1]).toEqual([
        'y_cmd',
        new Uint8Array([1]),
        { 'Content-Type': 'application/octet-stream', 'X-Korvel-Entry-Packed': '1', 'X-Korvel-Path': '%2Fa' },
      ]);
      // Nothing goes around the bridge: a plain fetch would carry no channel secret.
      expect(fetchMock).not.toHaveBeenCalled();
    } finally {
      delete window.__KORVEL_IPC__;
      vi.unstubAllGlobals();
    }
  });

  it('turns listings sent as packed entries into the entries, keys in their own order', async () => {
    // [name, path or 0 for base + name, flags, size, created, modified, symlink target?]
    const listed: unknown[][] = [
      ['a.txt', 0, 1, 12, 1700000000000, 1700000000500],
      ['sub', 0, 2 | 4 | 8, 4096, null, 1],
      ['ln', 0, 1 | 16 | 32, 3, null, null, '/gone'],
      ['\uFFFD', '/d/\uFFFD\uFFFD', 2 | 16 | 64, 0, 0, 0, '/t'],
      ['old', 0, 1, 2 ** 53 - 1, 1700000000000, 1600000000000],
      ['n', 0, 1, 0, 5, null],
      ['x y', '/elsewhere/x y', 1, 7, 2 ** 51 - 1, 2 ** 51 - 2],
      ['\uFEFFbom \u0001 é 😀', 0, 1, 128, 0, 2 ** 51 - 1],
      ['', 0, 2, 16383, 16384, null],
    ];
    // The entries' objects as the native half writes them, keys in its order.
    const expected = listed.map(([name, path, f, size, created, modified, target]) => ({
      name,
      path: path === 0 ? `/d/${name as string}` : path,
      is_file: ((f as number) & 1) !== 0,
      is_dir: ((f as number) & 2) !== 0,
      is_workspace: ((f as number) & 4) !== 0,
      is_child_workspace: ((f as number) & 8) !== 0,
      is_symlink: ((f as number) & 16) !== 0,
      symlink_target: target ?? null,
      symlink_broken: ((f as number) & 32) !== 0,
      online_only: ((f as number) & 64) !== 0,
      size,
      created,
      modified,
      exif_data: null,
    }));
    // The native writer's form: names with a zero byte between each two, then per entry flags, size,
    // created and modified as LEB128 numbers (times as 1 + zigzag, 0 for none).
    const leb = (out: number[], v: number) => {
      while (v >= 0x80) {
        out.push((v % 0x80) | 0x80);
        v = Math.floor(v / 0x80);
      }
      out.push(v);
    };
    const zig = (v: number) => (v < 0 ? -2 * v - 1 : 2 * v);
    const head = { path: '/d', revision: { filesystemGeneration: 3 }, folderUnavailable: false };
    // The packed head and tail, as the whole answer (`read_directory`) or at "entries" of it (`open_directory_cmd`).
    const pack = (list: unknown[][], base: string, whole = false) => {
      const names = new TextEncoder().encode(list.map((r) => r[0]).join('\0'));
      const numbers: number[] = [];
      const paths: unknown[] = [];
      const targets: unknown[] = [];
      let before = 0;
      list.forEach((r, i) => {
        const [, path, flags, size, created, modified, target] = r as [
          string,
          unknown,
          number,
          number,
          number | null,
          number | null,
          string?,
        ];
        leb(numbers, flags);
        leb(numbers, size);
        leb(numbers, created === null ? 0 : 1 + zig(created - before));
        if (created !== null) before = created;
        leb(numbers, modified === null ? 0 : 1 + zig(created === null ? modified : modified - created));
        if (path !== 0) paths.push(i, path);
        if (target !== undefined) targets.push(i, target);
      });
      const packedHead = [base, list.length, names.length, paths, targets];
      const text = new TextEncoder().encode(JSON.stringify(whole ? packedHead : { ...head, entries: packedHead }));
      return new Uint8Array([...text, 0, ...names, ...numbers]);
    };
    const packedType = { 'Content-Type': 'application/x-korvel-entry-packed; at=entries' };
    const body = pack(listed, '/d/');
    const responses: Response[] = [
      new Response(pack(listed, '/d/', true), { status: 200, headers: { 'Content-Type': 'application/x-korvel-entry-packed' } }),
      new Response(body, { status: 200, headers: packedType }),
      new Response(pack([], '/d/'), { status: 200, headers: packedType }),
      // A listing without a packed form comes as the objects themselves.
      new Response(JSON.stringify({ ...head, entries: [{ ...expected[0], size: 2 ** 53 }] }), {
        status: 200,
        headers: { 'Content-Type': 'application/json' },
      }),
      // A tail that does not match its head (a number cut short, a name too many) fails the call.
      new Response(body.subarray(0, body.length - 1), { status: 200, headers: packedType }),
      new Response(
        pack([['a', 0, 1, 0, null, null]], '/d/').map((b, i, all) => (i === all.length - 5 ? 0 : b)),
        { status: 200, headers: packedType },
      ),
    ];
    window.__KORVEL_IPC__ = { label: 'main', queue: [], dispatch: () => {}, invoke: vi.fn(async () => responses.shift()!), files: '' };
    try {
      const listing = (await invoke('read_directory', { path: '/d' })) as Record<string, unknown>[];
      expect(listing).toEqual(expected);
      const opened = (await invoke('open_directory_cmd', { path: '/d' })) as { entries: Record<string, unknown>[] };
      expect(opened).toEqual({ ...head, entries: expected });
      expect(opened.entries[7].name).toBe('\uFEFFbom \u0001 é 😀');
      for (const list of [listing, opened.entries]) list.forEach((e, i) => expect(Object.keys(e)).toEqual(Object.keys(expected[i])));
      await expect(invoke('open_directory_cmd', { path: '/d' })).resolves.toEqual({ ...head, entries: [] });
      await expect(invoke('open_directory_cmd', { path: '/d' })).resolves.toEqual({
        ...head,
        entries: [{ ...expected[0], size: 2 ** 53 }],
      });
      await expect(invoke('open_directory_cmd', { path: '/d' })).rejects.toMatch(/^packed entries/);
      await expect(invoke('open_directory_cmd', { path: '/d' })).rejects.toMatch(/^packed entries/);
    } finally {
      delete window.__KORVEL_IPC__;
    }
  });

  it('fails with the channel text outside a Korvel window', async () => {
    await expect(invoke('x_cmd')).rejects.toMatch(/^IPC channel unavailable/);
  });
});

describe('local-file URLs', () => {
  it('carry the launch proof of the bridge and encode each segment', () => {
    expect(localFileUrl('/home/a b/#x.png')).toBe('korvel-file://localhost/home/a%20b/%23x.png');
    window.__KORVEL_IPC__ = { label: 'main', queue: [], dispatch: () => {}, invoke: vi.fn(), files: 'korvel-file://localhost/0f1e' };
    try {
      expect(localFileUrl('/home/a b/#x.png')).toBe('korvel-file://localhost/0f1e/home/a%20b/%23x.png');
      expect(localFileUrl('C:\\docs\\ü.md')).toBe('korvel-file://localhost/0f1e/C%3A/docs/%C3%BC.md');
      // Without a media endpoint, media elements read the local-file URL.
      expect(mediaUrl('/v/a b.webm')).toBe('korvel-file://localhost/0f1e/v/a%20b.webm');
      window.__KORVEL_IPC__.media = 'http://127.0.0.1:4711/ab12';
      expect(mediaUrl('/v/a b/#1.webm')).toBe('http://127.0.0.1:4711/ab12/v/a%20b/%231.webm');
    } finally {
      delete window.__KORVEL_IPC__;
    }
  });
});

describe('events', () => {
  it('delivers to listeners, isolates failures, and unlistens', async () => {
    const seen: unknown[] = [];
    const un1 = await listen<number>('t-event', () => {
      throw new Error('boom');
    });
    const un2 = await listen<number>('t-event', (e) => seen.push(e.payload));
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    dispatchLocal('t-event', 1);
    un2();
    dispatchLocal('t-event', 2);
    un1();
    spy.mockRestore();
    expect(seen).toEqual([1]);
  });

  it('emits through the native half', async () => {
    const { t, calls } = fakeTransport();
    setTransport(t);
    await emit('a', { x: 1 });
    await emitTo('korvel-settings', 'b');
    expect(calls).toEqual([
      { cmd: 'plugin:event|emit', body: { event: 'a', payload: { x: 1 } }, headers: undefined },
      { cmd: 'plugin:event|emit_to', body: { target: 'korvel-settings', event: 'b', payload: null }, headers: undefined },
    ]);
  });
});

describe('close requests', () => {
  it('destroys the window after the handler unless it prevented the close', async () => {
    const { t, calls } = fakeTransport();
    setTransport(t);
    const w = new KorvelWindow('main');
    let prevent = true;
    const un = await w.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    dispatchLocal(CLOSE_REQUESTED, { label: 'main' });
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.some((c) => c.cmd === 'plugin:window|destroy')).toBe(false);
    prevent = false;
    dispatchLocal(CLOSE_REQUESTED, { label: 'main' });
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c.cmd === 'plugin:window|destroy')).toHaveLength(1);
    un();
  });
});

describe('framework services', () => {
  it('a store carries its resource id in every operation', async () => {
    const calls: Array<{ cmd: string; body: unknown }> = [];
    setTransport({
      async invoke(cmd, body) {
        calls.push({ cmd, body });
        if (cmd === 'plugin:store|load') return 7;
        if (cmd === 'plugin:store|get') return undefined;
        return null;
      },
    });
    const { Store } = await import('./store');
    const s = await Store.load('session.json');
    await s.set('a', 1);
    expect(await s.get('missing')).toBeNull();
    await s.save();
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:store|load', 'plugin:store|set', 'plugin:store|get', 'plugin:store|save']);
    expect(calls[1].body).toEqual({ rid: 7, key: 'a', value: 1 });
  });
});

describe('errorText', () => {
  it.each([
    ['a rejected text', 'Directory does not exist', 'Directory does not exist'],
    ['an Error', new Error('  spaced  '), '  spaced  '],
    ['an object with a message', { message: 'from a library' }, 'from a library'],
    ['an empty text', '', 'Unknown error'],
    ['an Error without a message', new Error(''), 'Unknown error'],
    ['a message that is not a text', { message: 42 }, 'Unknown error'],
    ['nothing', undefined, 'Unknown error'],
    ['a number', 7, 'Unknown error'],
  ])('%s', (_, rejection, text) => {
    expect(errorText(rejection)).toBe(text);
  });

  it('gives the text a caller names for a failure without one', () => {
    expect(errorText('', 'Failed to load debug info')).toBe('Failed to load debug info');
    expect(errorText(new Error('disk full'), 'Failed to load debug info')).toBe('disk full');
  });
});
