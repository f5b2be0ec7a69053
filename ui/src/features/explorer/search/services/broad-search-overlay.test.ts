import { describe, expect, it, vi } from 'vitest';
import { dispatchLocal } from '$framework';
import { attachSearchToPane, syncBroadSearchColumnOverlay, wantsBroadSearchOverlay, type SearchPaneTarget } from './broad-search-overlay';
import { SEARCH_HITS_EVENT, subscribeSearchHits } from './search-hit-stream';

function pane() {
  let overlay = false;
  const calls: string[] = [];
  const p: SearchPaneTarget = {
    search: null,
    view: { viewMode: 'details' },
    columns: {
      get isBroadSearchOverlayActive() {
        return overlay;
      },
      enterBroadSearchOverlay: (mode) => {
        overlay = true;
        calls.push(`enter ${mode}`);
      },
      exitBroadSearchOverlay: () => {
        overlay = false;
        calls.push('exit');
      },
    },
    reloadColumnLayout: () => calls.push('reload'),
  };
  return { p, calls };
}

describe('the pane that shows a search', () => {
  it('lists the live hits while attached and takes the plain columns only for a broad active search', () => {
    const { p, calls } = pane();
    const search = { isActiveInPane: false, useBroadMetadata: true, hitEntries: [] as never[] };
    const detach = attachSearchToPane(p, search, () => '/data');
    expect(p.search?.isActiveInPane).toBe(false);
    search.isActiveInPane = true;
    search.hitEntries = [{ name: 'a', path: '/data/x/a' }] as never[];
    expect(p.search?.isActiveInPane).toBe(true);
    expect(p.search?.hitEntries).toHaveLength(1);
    expect(p.search?.basePath).toBe('/data');
    for (const [active, broad, want] of [
      [true, true, true],
      [true, false, false],
      [false, true, false],
    ] as const)
      expect(wantsBroadSearchOverlay({ isActiveInPane: active, useBroadMetadata: broad, hitEntries: [] })).toBe(want);
    syncBroadSearchColumnOverlay(p, true);
    syncBroadSearchColumnOverlay(p, true);
    expect(calls).toEqual(['enter details']);
    detach();
    expect(p.search).toBeNull();
    // Leaving the overlay loads the pane's own columns again.
    expect(calls).toEqual(['enter details', 'exit', 'reload']);
  });

  it('routes streamed batches by generation until the route is stopped', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await subscribeSearchHits(101, a);
    await subscribeSearchHits(102, b);
    dispatchLocal(SEARCH_HITS_EVENT, { generation: 101, hits: [{ entry: { name: 'x', path: '/x', is_dir: false } }] });
    dispatchLocal(SEARCH_HITS_EVENT, { generation: 999, hits: [] });
    dispatchLocal(SEARCH_HITS_EVENT, { generation: 'bad' });
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).not.toHaveBeenCalled();
    stopA();
    dispatchLocal(SEARCH_HITS_EVENT, { generation: 101, hits: [] });
    expect(a).toHaveBeenCalledTimes(1);
  });
});
