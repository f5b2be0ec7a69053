import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PaneSearchService, STREAM_PUBLISH_MS } from './pane-search-service.svelte';
import {
  formatSavedSearchQueryLabel,
  formatSearchStatus,
  normalizeSearchQuery,
  savedSearchQueriesMatch,
  defaultSearchQuery,
  type SearchHit,
  type SearchQuery,
  type SearchResult,
} from './search-query';

type Call = { cmd: string; args: Record<string, unknown> };

function make(path: string | null = '/data', answer?: (args: Record<string, unknown>) => unknown) {
  const calls: Call[] = [];
  // The window's "search-hits" batches, by generation.
  const streams = new Map<number, (hits: SearchHit[]) => void>();
  const send = (generation: number, hits: SearchHit[]) => streams.get(generation)?.(hits);
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    if (cmd === 'search_files_cmd') return answer ? answer(args) : { files: [], totalMatches: 0, truncated: false };
    return null;
  });
  const subscribeHits = async (generation: number, handler: (hits: SearchHit[]) => void) => {
    streams.set(generation, handler);
    return () => streams.delete(generation);
  };
  const s = new PaneSearchService({ panePath: () => path, invoke, subscribeHits });
  return { s, calls, send, streams };
}

/** A run whose answer waits until `finish` is called. */
function pending() {
  let finish!: (r: SearchResult) => void;
  const answer = () => new Promise<SearchResult>((r) => (finish = r));
  return { answer, finish: (r: SearchResult) => finish(r) };
}
const hit = (name: string) => ({ entry: { name, path: `/data/${name}`, is_dir: false } });

describe('PaneSearchService', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('debounces typing into one run and sends the completed pane scope', async () => {
    const { s, calls } = make();
    s.setText('a');
    s.setText('ab');
    s.setText('abc');
    await vi.advanceTimersByTimeAsync(199);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const run = calls.filter((c) => c.cmd === 'search_files_cmd');
    expect(run).toHaveLength(1);
    expect((run[0].args.query as SearchQuery).scope).toEqual({ kind: 'pane', path: '/data', recursive: false });
    s.setText('');
    await vi.advanceTimersByTimeAsync(300);
    expect(calls.filter((c) => c.cmd === 'search_files_cmd')).toHaveLength(1);
  });

  it('cancels the previous generation first; generations are unique across services', async () => {
    const { s, calls } = make();
    const other = make().s;
    await other.flushSearch();
    s.setText('x');
    await s.flushSearch();
    const g1 = calls[0].args.generation as number;
    await s.flushSearch();
    expect(calls[1]).toEqual({ cmd: 'search_cancel_cmd', args: { generation: g1 } });
    expect(calls[2].args.generation).toBeGreaterThan(g1);
    expect(other.generation).not.toBe(g1);
    s.clear();
    expect(s.generation).toBe(0);
    s.setText('y');
    await s.flushSearch();
    expect(calls.at(-1)!.args.generation).toBeGreaterThan(g1 + 1);
  });

  it('shows the native error instead of an empty result, and drops stale answers', async () => {
    let n = 0;
    const { s } = make('/data', (args) => {
      n += 1;
      if ((args.query as SearchQuery).text === 'bad') return Promise.reject(new Error('Invalid regex pattern: missing )'));
      return n === 1
        ? new Promise((r) => setTimeout(() => r({ files: [hit('late')], truncated: false }), 1000))
        : { files: [hit('a'), hit('b')], truncated: true };
    });
    s.setText('first');
    const first = s.flushSearch();
    s.setText('second');
    await s.flushSearch();
    await vi.advanceTimersByTimeAsync(1000);
    await first;
    expect(s.results.map((h) => h.entry.name)).toEqual(['a', 'b']);
    expect(formatSearchStatus(s, 2)).toBe('2 matches (cap 2)');
    s.setText('bad');
    await s.flushSearch();
    expect(s.results).toEqual([]);
    expect(formatSearchStatus(s, 1000)).toBe('Invalid regex pattern: missing )');
  });

  it('sends nothing for a pane without folder; target content turns glob into simple', async () => {
    const { s, calls } = make(null);
    s.setScope({ kind: 'pane', recursive: false });
    s.setText('x');
    await s.flushSearch();
    expect(calls).toHaveLength(0);
    s.setMode('glob');
    s.setTarget('content');
    expect(s.query.mode).toBe('simple');
    s.setMode('regex');
    s.setTarget('content');
    expect(s.query.mode).toBe('regex');
  });

  it('a condition without value is a criterion; conditions outside the catalog are not sent', async () => {
    const { s, calls } = make();
    s.setFilters({ logic: 'and', children: [{ type: 'condition', id: '1', property: 'owner', operator: 'is' }] });
    expect(s.hasCriteria).toBe(true);
    await s.flushSearch();
    expect((calls[0].args.query as SearchQuery).filterGroup).toEqual({ logic: 'and', children: [] });
  });
});

describe('PaneSearchService streaming', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  it('shows streamed hits before the answer, keyed by path, throttled, then takes the sorted answer', async () => {
    const run = pending();
    const { s, calls, send, streams } = make('/data', run.answer);
    s.setText('x');
    const done = s.flushSearch();
    await vi.advanceTimersByTimeAsync(0);
    const g = calls.find((c) => c.cmd === 'search_files_cmd')!.args.generation as number;
    expect(streams.has(g)).toBe(true);
    expect(s.isSearching).toBe(true);
    await vi.advanceTimersByTimeAsync(30);
    send(g, [hit('b')]);
    // The first batch at once, with its time on the run.
    expect(s.results.map((h) => h.entry.name)).toEqual(['b']);
    expect(s.hitEntries.map((e) => e.name)).toEqual(['b']);
    expect(s.totalMatches).toBe(1);
    expect(s.firstResultMs).toBe(30);
    // Later batches wait for the publish interval; the same path replaces, it is not added twice.
    send(g, [hit('c'), { ...hit('b'), preview: { line: 2, text: 'new' } }]);
    expect(s.results).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(STREAM_PUBLISH_MS);
    expect(s.results.map((h) => h.entry.name)).toEqual(['b', 'c']);
    expect(s.results[0].preview?.text).toBe('new');
    // Another generation's batch is not this run's.
    send(g + 1, [hit('z')]);
    run.finish({ files: [hit('a'), hit('b'), hit('c')], totalMatches: 3, truncated: false });
    await done;
    expect(s.results.map((h) => h.entry.name)).toEqual(['a', 'b', 'c']);
    expect(s.isSearching).toBe(false);
    expect(s.completedMs).not.toBeNull();
    expect(streams.has(g)).toBe(false);
    send(g, [hit('late')]);
    expect(s.results).toHaveLength(3);
  });

  it('cancel stops the stream; clear and a newer run drop the old batches', async () => {
    const first = pending();
    const { s, calls, send } = make('/data', first.answer);
    s.setText('x');
    const done = s.flushSearch();
    await vi.advanceTimersByTimeAsync(0);
    const g = calls.find((c) => c.cmd === 'search_files_cmd')!.args.generation as number;
    send(g, [hit('a')]);
    s.cancel();
    expect(calls.at(-1)).toEqual({ cmd: 'search_cancel_cmd', args: { generation: g } });
    send(g, [hit('after-cancel')]);
    await vi.advanceTimersByTimeAsync(STREAM_PUBLISH_MS * 2);
    expect(s.results.map((h) => h.entry.name)).toEqual(['a']);
    first.finish({ files: [hit('a')], totalMatches: 1, truncated: true });
    await done;
    expect(formatSearchStatus(s, 1000)).toBe('1 match (cap 1000)');

    // A newer run: the previous generation's batches no longer count, the new ones replace the list.
    const second = make('/data', () => new Promise(() => {}));
    second.s.setText('y');
    void second.s.flushSearch();
    await vi.advanceTimersByTimeAsync(0);
    const g1 = second.calls.find((c) => c.cmd === 'search_files_cmd')!.args.generation as number;
    second.send(g1, [hit('old')]);
    void second.s.flushSearch();
    await vi.advanceTimersByTimeAsync(0);
    const g2 = second.calls.filter((c) => c.cmd === 'search_files_cmd')[1].args.generation as number;
    second.send(g1, [hit('stale')]);
    second.send(g2, [hit('new')]);
    expect(second.s.results.map((h) => h.entry.name)).toEqual(['new']);
    second.s.clear();
    second.send(g2, [hit('after-clear')]);
    await vi.advanceTimersByTimeAsync(STREAM_PUBLISH_MS * 2);
    expect(second.s.results).toEqual([]);
    expect(second.streams.size).toBe(0);
  });
});

describe('PaneSearchService superseded queries', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  it('typing on drops the prefix run at once: its hits leave the list, its walk is cancelled, nothing of it comes back', async () => {
    const answers: Array<(r: SearchResult) => void> = [];
    const { s, calls, send } = make('/home/u', () => new Promise<SearchResult>((r) => answers.push(r)));
    const runs = () => calls.filter((c) => c.cmd === 'search_files_cmd');
    s.setTarget('content');
    s.setText('small 7');
    await vi.advanceTimersByTimeAsync(200);
    const g1 = runs()[0].args.generation as number;
    send(g1, [hit('f079288.txt')]);
    expect(s.results.map((h) => h.entry.name)).toEqual(['f079288.txt']);

    // The next key: the list no longer shows hits of "small 7", and that walk is told to stop now,
    // not only when the next run starts.
    s.setText('small 99999');
    expect(s.results).toEqual([]);
    expect(s.totalMatches).toBe(0);
    expect(calls.at(-1)).toEqual({ cmd: 'search_cancel_cmd', args: { generation: g1 } });
    send(g1, [hit('f079289.txt')]);
    answers[0]({ files: [hit('f079288.txt'), hit('f079289.txt')], totalMatches: 2, truncated: true });
    await vi.advanceTimersByTimeAsync(STREAM_PUBLISH_MS);
    expect(s.results).toEqual([]);

    await vi.advanceTimersByTimeAsync(200);
    expect(runs()).toHaveLength(2);
    expect((runs()[1].args.query as SearchQuery).text).toBe('small 99999');
    const g2 = runs()[1].args.generation as number;
    expect(calls.filter((c) => c.cmd === 'search_cancel_cmd')).toHaveLength(1);
    expect(s.isSearching).toBe(true);
    answers[1]({ files: [hit('f099999.txt')], totalMatches: 1, truncated: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.results.map((h) => h.entry.name)).toEqual(['f099999.txt']);
    expect(formatSearchStatus(s, 1000)).toBe('1 match');
    expect(g2).not.toBe(g1);
  });

  it('a run started again while the previous cancel is on its way takes no batch or answer of the older run', async () => {
    let cancelDone!: () => void;
    const answers: Array<(r: SearchResult) => void> = [];
    const calls: Call[] = [];
    const streams = new Map<number, (hits: SearchHit[]) => void>();
    const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      if (cmd === 'search_cancel_cmd') return new Promise<null>((r) => (cancelDone = () => r(null)));
      return new Promise<SearchResult>((r) => answers.push(r));
    });
    const subscribeHits = async (g: number, h: (hits: SearchHit[]) => void) => {
      streams.set(g, h);
      return () => streams.delete(g);
    };
    const s = new PaneSearchService({ panePath: () => '/data', invoke, subscribeHits });
    s.setText('a');
    void s.flushSearch();
    await vi.advanceTimersByTimeAsync(0);
    const g1 = calls[0].args.generation as number;
    streams.get(g1)?.([hit('a1')]);
    expect(s.results).toHaveLength(1);
    // A refresh of the same query: the older run's hits go, and what it still sends is not taken.
    void s.flushSearch();
    expect(s.results).toEqual([]);
    streams.get(g1)?.([hit('a2')]);
    answers[0]({ files: [hit('a1'), hit('a2')], totalMatches: 2, truncated: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.results).toEqual([]);
    expect(s.isSearching).toBe(true);
    cancelDone();
    await vi.advanceTimersByTimeAsync(0);
    const g2 = calls.filter((c) => c.cmd === 'search_files_cmd')[1].args.generation as number;
    answers[1]({ files: [hit('b')], totalMatches: 1, truncated: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.results.map((h) => h.entry.name)).toEqual(['b']);
    expect(g2).not.toBe(g1);
  });
});

describe('query helpers', () => {
  it('normalises legacy trees and compares saved queries without dates', () => {
    const q = {
      ...defaultSearchQuery(true),
      filterGroup: { logic: 'x', conditions: [{ property: 'name', operator: 'is_true' }, { property: '' }, 5] },
    } as unknown as SearchQuery;
    const n = normalizeSearchQuery(q);
    expect(n.filterGroup.logic).toBe('and');
    expect(n.filterGroup.children).toHaveLength(1);
    expect(n.filterGroup.children[0]).toMatchObject({ type: 'condition', property: 'name', operator: 'is', value: true });
    const a = defaultSearchQuery(true);
    expect(savedSearchQueriesMatch(a, { ...a, dateFromMs: 5 })).toBe(true);
    expect(savedSearchQueriesMatch(a, { ...a, text: 'x' })).toBe(false);
    expect(formatSavedSearchQueryLabel({ ...a, text: ' hi ' })).toBe('hi');
    expect(formatSavedSearchQueryLabel(n)).toBe('1 filter');
    expect(formatSavedSearchQueryLabel(a)).toBe('Empty query');
    expect(formatSearchStatus({ isSearching: false, totalMatches: 1, truncated: false, error: null }, 1000)).toBe('1 match');
  });
});
