import { describe, expect, it } from 'vitest';
import { AudioManager } from './audio-manager.svelte';
import { isFatalAudioDecodeError, isPlayableAudioFile, shouldPreferAudioPlaybackProxy } from './audio-playback.logic';
import { syncAudioMediaSession } from './audio-media-session';

const file = (name: string) => ({ name, path: `/m/${name}`, is_dir: false });
function manager() {
  const events: Array<[string, unknown]> = [];
  const m = new AudioManager((id, payload) => events.push([id, payload]));
  return { m, events, names: () => events.map((e) => e[0]) };
}

describe('audio manager', () => {
  it('playNow replaces the queue, queue event first', () => {
    const { m, events, names } = manager();
    m.playNow(file('a.mp3'));
    m.playNow(file('b.mp3'));
    expect(m.queue.map((t) => t.name)).toEqual(['b.mp3']);
    expect(names().slice(2)).toEqual(['core.audio.queue.changed', 'core.audio.track.changed']);
    expect(events[3][1]).toEqual({ trackId: m.queue[0].id, path: '/m/b.mp3', index: 0 });
    expect(m.playbackState).toBe('playing');
    m.playNow(file('c.mp3'), { autoplay: false });
    expect(m.playbackState).toBe('paused');
  });

  it('next and previous follow the repeat mode', () => {
    const { m, names } = manager();
    m.replaceQueue([file('a.mp3'), file('b.mp3')], { startIndex: 1, autoplay: true });
    const before = names().length;
    m.next();
    expect([m.currentIndex, m.playbackState, names().length]).toEqual([1, 'paused', before]);
    m.setRepeat('all');
    m.next();
    expect(m.currentIndex).toBe(0);
    m.previous();
    expect(m.currentIndex).toBe(1);
    m.setRepeat('one');
    const n = names().length;
    m.next();
    expect([m.currentIndex, names().length]).toEqual([1, n + 1]);
    m.setRepeat('off');
    m.replaceQueue([file('a.mp3'), file('b.mp3')]);
    const k = names().length;
    m.previous();
    expect([m.currentIndex, names().length, m.playbackState]).toEqual([0, k, 'paused']);
  });

  it('removes and moves tracks keeping the current one', () => {
    const { m, names } = manager();
    m.replaceQueue([file('a.mp3'), file('b.mp3'), file('c.mp3')], { startIndex: 2 });
    m.removeFromQueue(m.queue[2].id);
    expect([m.currentIndex, m.currentTrack?.name]).toEqual([1, 'b.mp3']);
    m.removeFromQueue(m.queue[0].id);
    expect([m.currentIndex, m.currentTrack?.name]).toEqual([0, 'b.mp3']);
    m.addToQueue([file('d.mp3'), file('e.mp3')]);
    m.moveQueueItem(0, 2);
    expect([m.queue.map((t) => t.name), m.currentIndex]).toEqual([['d.mp3', 'e.mp3', 'b.mp3'], 2]);
    const n = names().length;
    m.moveQueueItem(0, 0);
    m.moveQueueItem(0, 9);
    m.removeFromQueue('nope');
    expect(names().length).toBe(n);
    m.removeFromQueue(m.queue[0].id);
    m.removeFromQueue(m.queue[0].id);
    m.removeFromQueue(m.queue[0].id);
    expect([m.queue.length, m.currentIndex]).toEqual([0, -1]);
  });

  it('adds to an empty queue, seeks, clamps and reports errors', () => {
    const { m, events } = manager();
    m.addToQueue([]);
    expect(events).toEqual([]);
    m.addToQueue(file('a.mp3'));
    expect(events.map((e) => e[0])).toEqual(['core.audio.track.changed', 'core.audio.queue.changed']);
    m.seek(50);
    expect(m.currentTime).toBe(50);
    m.syncEngineClock(3, 20);
    m.seek(50);
    expect(m.currentTime).toBe(20);
    m.setVolume(4);
    expect(m.volume).toBe(1);
    m.reportPlaybackError('boom');
    expect(m.playbackState).toBe('error');
    expect(events.at(-1)).toEqual(['core.audio.playback.error', { trackId: m.queue[0].id, message: 'boom' }]);
    m.destroy();
    expect([m.playbackState, m.queue.length, m.duration]).toEqual(['idle', 0, 0]);
  });

  it('copies a track passed in and keeps its id', () => {
    const { m } = manager();
    const track = { id: 't1', path: '/m/a.mp3', name: 'a.mp3', source: file('a.mp3') };
    m.playNow(track);
    expect(m.queue[0]).toEqual(track);
    expect(m.queue[0]).not.toBe(track);
    expect(m.queue[0].source).not.toBe(track.source);
  });
});

describe('audio playback rules', () => {
  it('plays lossy and lossless audio only', () => {
    expect(['a.mp3', 'b.flac', 'c.WAV'].map((n) => isPlayableAudioFile(file(n)))).toEqual([true, true, true]);
    expect(isPlayableAudioFile(file('song.mid'))).toBe(false);
    expect(isPlayableAudioFile({ name: '..', path: '/m', is_dir: false })).toBe(false);
    expect(isPlayableAudioFile({ name: 'x.mp3', path: ' ', is_dir: false })).toBe(false);
  });
  it('prefers the WAV copy only on Windows for m4a and alac', () => {
    expect(shouldPreferAudioPlaybackProxy('/a/B.M4A', 'windows')).toBe(true);
    expect(shouldPreferAudioPlaybackProxy('/a/B.M4A', 'macos')).toBe(false);
    expect(shouldPreferAudioPlaybackProxy('/a/b.mp3', 'windows')).toBe(false);
    expect([2, 3, 4].map(isFatalAudioDecodeError)).toEqual([false, true, true]);
  });
  it('fills and clears the media session', () => {
    const handlers = new Map<string, unknown>();
    const session = {
      metadata: null as unknown,
      playbackState: '',
      setActionHandler: (a: string, h: unknown) => void (h ? handlers.set(a, h) : handlers.delete(a)),
    };
    const nav = { mediaSession: session } as unknown as Navigator;
    const h = { play() {}, pause() {}, previous() {}, next() {} };
    syncAudioMediaSession({ active: true, title: '', artist: 'A', album: null, coverArtUrl: null, playbackState: 'loading' }, h, nav);
    expect([...handlers.keys()].sort()).toEqual(['nexttrack', 'pause', 'play', 'previoustrack']);
    expect(session.playbackState).toBe('paused');
    expect((session.metadata as { title?: string } | null)?.title ?? 'Unknown track').toBe('Unknown track');
    syncAudioMediaSession({ active: false, title: '', artist: null, album: null, coverArtUrl: null, playbackState: 'idle' }, h, nav);
    expect([handlers.size, session.playbackState, session.metadata]).toEqual([0, 'none', null]);
  });
});
