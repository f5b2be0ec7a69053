import { afterEach, describe, expect, it } from 'vitest';
import { fetchTransport, setTransport } from '$framework';
import {
  decodeBinaryIpcPath,
  encodeBinaryIpcPath,
  normalizeBinaryReadPayload,
  readPluginBinaryFile,
  savePdfThumbnail,
  writePluginBinaryFile,
} from './binary-ipc';

function answering(value: unknown) {
  const calls: Array<{ cmd: string; body: unknown; headers?: Record<string, string> }> = [];
  setTransport({
    async invoke(cmd, body, headers) {
      calls.push({ cmd, body, headers });
      return value;
    },
  });
  return calls;
}

afterEach(() => setTransport(fetchTransport));

describe('path header', () => {
  it.each([
    ['/Users/a b/ü.xlsx', '%2FUsers%2Fa%20b%2F%C3%BC.xlsx'],
    ['100%', '100%25'],
    ["-_.!~*'()", "-_.!~*'()"],
    ['a+b&c=d#e?f', 'a%2Bb%26c%3Dd%23e%3Ff'],
  ])('%s travels as %s and back', (path, encoded) => {
    expect(encodeBinaryIpcPath(path)).toBe(encoded);
    expect(decodeBinaryIpcPath(encoded)).toBe(path);
  });
});

describe('normalizeBinaryReadPayload', () => {
  it('takes buffers, byte arrays and views without copying', () => {
    const buf = new Uint8Array([0, 1, 2, 3, 4, 5]).buffer;
    expect([...normalizeBinaryReadPayload(buf)]).toEqual([0, 1, 2, 3, 4, 5]);
    const bytes = new Uint8Array([7]);
    expect(normalizeBinaryReadPayload(bytes)).toBe(bytes);
    const view = new DataView(buf, 2, 3);
    const out = normalizeBinaryReadPayload(view);
    expect([...out]).toEqual([2, 3, 4]);
    expect(out.buffer).toBe(buf);
  });

  it.each([
    [[1, 2, 3], 'read_binary_file_cmd returned JSON number[] — raw Response path broken'],
    [null, 'read_binary_file_cmd returned unexpected type: [object Null]'],
    ['abc', 'read_binary_file_cmd returned unexpected type: [object String]'],
  ])('refuses %j', (value, message) => {
    expect(() => normalizeBinaryReadPayload(value)).toThrow(message);
  });
});

describe('readPluginBinaryFile', () => {
  const revision = 'af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262';

  it('splits the revision prefix from an independent copy of the content', async () => {
    const raw = new Uint8Array([...new TextEncoder().encode(revision), 9, 8, 7]);
    answering(raw);
    const snap = await readPluginBinaryFile('/x');
    expect(snap.revision).toBe(revision);
    expect([...snap.content]).toEqual([9, 8, 7]);
    raw[64] = 0;
    expect(snap.content[0]).toBe(9);
  });

  it('gives empty content for exactly 64 bytes and fails below', async () => {
    answering(new TextEncoder().encode(revision));
    expect((await readPluginBinaryFile('/empty')).content.length).toBe(0);
    answering(new Uint8Array(63));
    await expect(readPluginBinaryFile('/short')).rejects.toThrow('Plugin binary response is missing its revision');
  });
});

describe('raw writes', () => {
  it('always sends the expected-revision header and overwrite false by default', async () => {
    const calls = answering({ status: 'saved', revision: 'r' });
    const empty = new Uint8Array(0);
    await expect(writePluginBinaryFile('/a b', empty, { expectedRevision: null })).resolves.toEqual({
      status: 'saved',
      revision: 'r',
    });
    expect(calls[0]).toEqual({
      cmd: 'write_plugin_binary_file_cmd',
      body: empty,
      headers: { 'X-Korvel-Path': '%2Fa%20b', 'X-Korvel-Expected-Revision': '', 'X-Korvel-Overwrite': 'false' },
    });
    await writePluginBinaryFile('/a', empty, { expectedRevision: 'abc', overwrite: true });
    expect(calls[1].headers?.['X-Korvel-Overwrite']).toBe('true');
    expect(calls[1].headers?.['X-Korvel-Expected-Revision']).toBe('abc');
  });

  it('sends the thumbnail size and quality as decimal text', async () => {
    const calls = answering('/cache/t.webp');
    await expect(savePdfThumbnail({ path: '/d.pdf', size: 256, quality: 80, bytes: new Uint8Array([1]) })).resolves.toBe('/cache/t.webp');
    expect(calls[0].headers).toEqual({ 'X-Korvel-Path': '%2Fd.pdf', 'X-Korvel-Size': '256', 'X-Korvel-Quality': '80' });
  });
});
