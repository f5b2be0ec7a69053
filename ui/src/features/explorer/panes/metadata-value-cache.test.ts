// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { MetadataValueCache, type MetadataMetric } from './metadata-value-cache.svelte';
import { getMetadataCellView } from '../views/details/details-metadata';
import { loadMetadataSanitizer } from '$plugins/host/metadata-sanitizer';

const file = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  is_dir: false,
  is_file: true,
  size: 1,
  modified: 5,
  ...extra,
});

/** An extractor whose answers the test releases one by one. */
function deferredExtractor() {
  const pending: Array<{ path: string; resolve(v: Record<string, unknown>): void; reject(e: unknown): void }> = [];
  const extract = vi.fn(
    (entry: { path: string }) =>
      new Promise<Record<string, unknown>>((resolve, reject) => {
        pending.push({ path: entry.path, resolve, reject });
      }),
  );
  return { extract, pending };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('metadata value cache', () => {
  it('runs visible demand before overscan before semantic, a few at a time, and extracts a file once for several owners', async () => {
    const { extract, pending } = deferredExtractor();
    const cache = new MetadataValueCache(extract, { concurrency: 1 });
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((n) => file(n));
    cache.request('details:semantic', a, 'semantic');
    cache.request('details:semantic', b, 'semantic');
    cache.request('details:overscan', c, 'overscan');
    cache.request('details:visible', d, 'visible');
    cache.request('details:semantic', d, 'semantic');
    expect(pending.map((p) => p.path)).toEqual(['/d/a']); // the first request started at once
    // b moves up to visible while it waits.
    cache.request('details:visible', b, 'visible');
    const order: string[] = [];
    while (pending.length) {
      const job = pending.shift()!;
      order.push(job.path);
      job.resolve({ k: job.path });
      await settle();
    }
    expect(order).toEqual(['/d/a', '/d/d', '/d/b', '/d/c']);
    expect(extract).toHaveBeenCalledTimes(4);
    expect(cache.peek(d)).toEqual({ k: '/d/d' });
    expect(cache.getStatus(d)).toBe('ready');
    // A changed file (new size) is not the cached one.
    expect(cache.peek({ ...d, size: 2 })).toBeNull();
    expect(cache.getStatus({ ...d, size: 2 })).toBe('idle');
  });

  it('a queued job whose owners all left is cancelled; folders, ".." and paths outside the listing are ignored', async () => {
    const { extract, pending } = deferredExtractor();
    const metrics: MetadataMetric[] = [];
    const cache = new MetadataValueCache(extract, { concurrency: 1 });
    cache.onMetric((m) => metrics.push(m));
    const [a, b, c] = ['a', 'b', 'c'].map((n) => file(n));
    cache.pruneToListing([a, b]);
    cache.request('details:visible', a, 'visible');
    cache.request('details:visible', b, 'visible');
    cache.request('details:overscan', b, 'overscan');
    cache.request('details:visible', c, 'visible');
    cache.request('details:visible', file('sub', { is_dir: true, is_file: false }), 'visible');
    cache.request('details:visible', file('..'), 'visible');
    expect(cache.queueDepth).toBe(1);
    cache.release('details:visible', b);
    expect(cache.getStatus(b)).toBe('loading'); // the overscan owner still wants it
    cache.releaseOwner('details:overscan');
    expect(cache.getStatus(b)).toBe('idle');
    expect(metrics).toContainEqual({ kind: 'cancellation', path: '/d/b' });
    pending.shift()!.reject(new Error('unreadable'));
    await settle();
    expect(cache.getStatus(a)).toBe('error');
    expect(extract).toHaveBeenCalledTimes(1);
    expect(cache.pathRevision('/d/a')).toBe(1);
  });

  it("a view's demand for a new folder that comes before its listing starts once the listing arrives; released demand never does", async () => {
    const { extract, pending } = deferredExtractor();
    const cache = new MetadataValueCache(extract, { concurrency: 1 });
    const old = [file('x'), file('y')];
    cache.pruneToListing(old);
    cache.request('details:visible', old[0], 'visible');
    cache.request('details:visible', old[1], 'visible');
    const next = ['a', 'b', 'c'].map((n) => file(n, { path: `/e/${n}` }));
    // The view moves to the new rows before the pane hands the cache the new listing.
    for (const e of next) cache.request('details:visible', e, 'visible');
    for (const e of old) cache.release('details:visible', e);
    cache.release('details:visible', next[2]);
    expect(cache.getStatus(next[0])).toBe('idle');
    cache.pruneToListing(next);
    expect(cache.getStatus(next[0])).toBe('loading');
    expect(cache.getStatus(next[2])).toBe('idle');
    const order: string[] = [];
    while (pending.length) {
      const job = pending.shift()!;
      order.push(job.path);
      job.resolve({ k: job.path });
      await settle();
    }
    expect(order).toEqual(['/d/x', '/e/a', '/e/b']);
    expect(cache.peek(next[1])).toEqual({ k: '/e/b' });
    expect(cache.peek(next[2])).toBeNull();
  });

  it('pruning to a new listing forgets the values of other paths', async () => {
    const cache = new MetadataValueCache(async (e) => ({ p: e.path }));
    const a = file('a');
    cache.request('o', a, 'visible');
    await settle();
    expect(cache.peek(a)).toEqual({ p: '/d/a' });
    cache.pruneToListing([file('b')]);
    expect(cache.peek(a)).toBeNull();
  });
});

describe('metadata cells', () => {
  const column = (render: string, extra: Record<string, unknown> = {}) =>
    ({ id: 'meta:p:k', render, metadataFieldKey: 'k', ...extra }) as Parameters<typeof getMetadataCellView>[1];
  const source = (value: unknown, status: 'ready' | 'loading' = 'ready') => ({
    peek: () => (value === undefined ? null : { k: value }),
    getStatus: () => status,
  });

  it.each([
    ['a number', 'number', 3.5, { kind: 'number', value: 3.5 }],
    ['a number that is none', 'number', 'n/a', { kind: 'number', value: null }],
    ['a boolean', 'boolean', true, { kind: 'boolean', value: true }],
    ['an absent boolean', 'boolean', null, { kind: 'blank' }],
    ['a list of texts', 'text', ['a', '', 'b'], { kind: 'text', text: 'a, b' }],
    ['an object', 'text', { x: 1 }, { kind: 'blank' }],
    ['false as a word', 'text', false, { kind: 'text', text: 'false' }],
    ['a date text that is no number', 'date', 'yesterday', { kind: 'text', text: 'yesterday' }],
  ])('%s', (_what, render, value, want) => expect(getMetadataCellView(file('a'), column(render), source(value))).toEqual(want));

  it('loading, blank rows, non-metadata columns and sanitised HTML', async () => {
    // Values reach the cache through the registry's extraction, which has loaded the sanitiser.
    await loadMetadataSanitizer();
    expect(getMetadataCellView(file('a'), column('text'), source('x', 'loading'))).toEqual({ kind: 'loading' });
    expect(getMetadataCellView(file('d', { is_dir: true }), column('text'), source('x'))).toEqual({ kind: 'blank' });
    expect(getMetadataCellView(file('a'), { ...column('text'), id: 'size' }, source('x'))).toBeNull();
    const html = column('text', { metadataFieldFormat: 'html', metadataFieldRawKey: 'raw' });
    const view = getMetadataCellView(file('a'), html, source('<b>Bold</b><img src=x onerror="alert(1)">'));
    expect(view).toMatchObject({ kind: 'html', text: 'Bold' });
    expect((view as { html: string }).html).not.toContain('onerror');
    expect(getMetadataCellView(file('a'), column('text', { metadataFieldFormat: 'html' }), source('<i>x</i> y'))).toEqual({
      kind: 'text',
      text: 'x y',
    });
  });
});

describe('metadata value cache lanes', () => {
  it('camera-raw and video files run in their own lane, one at a time, beside the native ones', async () => {
    const { extract, pending } = deferredExtractor();
    const cache = new MetadataValueCache(extract, { limits: { native: 1, external: 0 } });
    for (const n of ['a.mp4', 'b.CR2', 'c.jpg', 'd.mp3']) cache.request('v', file(n), 'visible');
    expect(pending.map((p) => p.path)).toEqual(['/d/a.mp4', '/d/c.jpg']);
    pending.shift()!.resolve({});
    await settle();
    expect(pending.map((p) => p.path)).toEqual(['/d/c.jpg', '/d/b.CR2']);
  });

  it('after eight visible starts in a row one waiting non-visible job starts', async () => {
    const { extract, pending } = deferredExtractor();
    const cache = new MetadataValueCache(extract, { concurrency: 1 });
    cache.request('s', file('first'), 'semantic');
    cache.request('s', file('sem'), 'semantic');
    for (let i = 0; i < 9; i++) cache.request('v', file(`v${i}`), 'visible');
    const order: string[] = [];
    while (pending.length) {
      const job = pending.shift()!;
      order.push(job.path);
      job.resolve({});
      await settle();
    }
    expect(order).toEqual(['/d/first', ...[0, 1, 2, 3, 4, 5, 6, 7].map((i) => `/d/v${i}`), '/d/sem', '/d/v8']);
  });

  it('invalidating a path drops its running answer, cancels its queued job and tells the registry', async () => {
    const { extract, pending } = deferredExtractor();
    const forget = vi.fn();
    const cache = new MetadataValueCache(extract, { concurrency: 1, forget });
    const a = file('a');
    const b = file('b');
    cache.request('v', a, 'visible');
    cache.request('v', b, 'visible');
    cache.invalidatePath('/d/a');
    cache.invalidatePath('/d/b');
    expect(forget).toHaveBeenCalledWith('/d/a');
    pending.shift()!.resolve({ k: 1 });
    await settle();
    expect(cache.peek(a)).toBeNull();
    expect(pending).toHaveLength(0); // b's queued job was cancelled
    cache.request('v', a, 'visible');
    expect(pending.map((p) => p.path)).toEqual(['/d/a']);
  });
});
