import { describe, expect, it, vi } from 'vitest';
import {
  captionSidecarPath,
  clampSeek,
  computeVideoFrame,
  extractVideoMetadata,
  formatFrameRate,
  formatVideoTime,
  getBufferedEnd,
  isVideoFileEntry,
  isVideoFileName,
  seekTimeFromPointer,
  setVolumeState,
  toggleMuteState,
} from './video-player.logic';
import {
  currentVideoPreferences,
  loadVideoPreferences,
  readPreferences,
  resetVideoPreferencesForTests,
  setVideoPreference,
} from './video-preferences';

const ranges = (...r: Array<[number, number]>) => ({ length: r.length, start: (i: number) => r[i][0], end: (i: number) => r[i][1] });

describe('video player logic', () => {
  it('recognises videos by the last extension, in any letter case', () => {
    expect(['clip.MP4', 'a.webm', 'b.3gp', 'x.tar.mkv'].every(isVideoFileName)).toBe(true);
    expect(['mp4', 'clip.mp4.txt', 'a.gif'].some(isVideoFileName)).toBe(false);
    expect(isVideoFileEntry({ name: 'd.mp4', path: '/d.mp4', is_dir: true })).toBe(false);
  });

  it('finds the caption sidecar beside the video', () => {
    expect(captionSidecarPath('/v/movie.tar.mp4')).toBe('/v/movie.tar.vtt');
    expect(captionSidecarPath('/v.d/clip')).toBe('/v.d/clip.vtt');
  });

  it('lays the frame out for contain, cover, full screen and unknown sizes', () => {
    const base = {
      containerWidth: 800,
      containerHeight: 600,
      videoWidth: 1920,
      videoHeight: 1080,
      fit: 'contain' as const,
      nativeFullscreen: false,
    };
    expect(computeVideoFrame(base)).toEqual({ left: 0, top: 75, width: 800, height: 450 });
    expect(computeVideoFrame({ ...base, videoWidth: 0, videoHeight: 0 })).toEqual({ left: 0, top: 75, width: 800, height: 450 });
    expect(computeVideoFrame({ ...base, fit: 'cover' })).toEqual({ left: 0, top: 0, width: 800, height: 600 });
    expect(computeVideoFrame({ ...base, nativeFullscreen: true })).toEqual({ left: 0, top: 0, width: 800, height: 600 });
    expect(computeVideoFrame({ ...base, containerWidth: 0 })).toEqual({ left: 0, top: 0, width: 0, height: 0 });
  });

  it('reads the buffered end, seeks and formats times', () => {
    expect(getBufferedEnd(ranges([0, 5], [10, 20]), 12)).toBe(20);
    expect(getBufferedEnd(ranges([0, 5], [10, 20]), 7)).toBe(20);
    expect(getBufferedEnd(ranges([0, 5], [6, 8]), 30)).toBe(8);
    expect(getBufferedEnd(ranges(), 3)).toBe(0);
    expect(clampSeek(4 - 10, 60)).toBe(0);
    expect(clampSeek(55 + 10, 60)).toBe(60);
    expect(seekTimeFromPointer(150, 100, 200, 60)).toBe(15);
    expect(seekTimeFromPointer(500, 100, 200, 60)).toBe(60);
    expect([0, 65.9, NaN, Infinity].map(formatVideoTime)).toEqual(['0:00', '1:05', '0:00', '0:00']);
  });

  it('mutes and restores the last volume above zero', () => {
    const muted = toggleMuteState({ volume: 0.6, muted: false, volumeBeforeMute: 1 });
    expect(muted).toEqual({ volume: 0, muted: true, volumeBeforeMute: 0.6 });
    expect(toggleMuteState(muted).volume).toBe(0.6);
    const dragged = setVolumeState(setVolumeState({ volume: 1, muted: false, volumeBeforeMute: 1 }, 0.4), 0);
    expect(dragged.muted).toBe(true);
    expect(toggleMuteState(dragged)).toEqual({ volume: 0.4, muted: false, volumeBeforeMute: 0.4 });
    expect(toggleMuteState(setVolumeState({ volume: 0, muted: true, volumeBeforeMute: 0 }, 0)).volume).toBe(1);
    expect(setVolumeState({ volume: 1, muted: false, volumeBeforeMute: 1 }, 7).volume).toBe(1);
  });

  it('maps the native video metadata to display fields', () => {
    expect(formatFrameRate('30000/1001')).toBe('29.97 fps');
    expect(formatFrameRate('25')).toBe('25.00 fps');
    expect(formatFrameRate(' 0/0 ')).toBe('0/0');
    expect(
      extractVideoMetadata({ Width: '1920', Height: '1080', FrameRate: '24/1', VideoCodec: 'h264', Title: '  ', Encoder: 'Lavf' }),
    ).toEqual({
      width: 1920,
      height: 1080,
      dimensions: '1920 × 1080',
      frameRate: 24,
      frameRateFormatted: '24.00 fps',
      videoCodec: 'h264',
      encoder: 'Lavf',
    });
    expect(extractVideoMetadata({ Width: '640' })).toEqual({});
  });
});

describe('video preferences', () => {
  it('reads defaults, clamps the volume and treats any fit but cover as contain', () => {
    expect(readPreferences({})).toEqual({ loop: true, volume: 1, captionsEnabled: true, fitMode: 'contain' });
    expect(readPreferences({ fitMode: 'stretch', volume: 3, loop: false })).toEqual({
      loop: false,
      volume: 1,
      captionsEnabled: true,
      fitMode: 'contain',
    });
    expect(readPreferences({ fitMode: 'cover', volume: -1 }).fitMode).toBe('cover');
  });

  it('loads once for concurrent players and writes every change through', async () => {
    const data: Record<string, unknown> = { volume: 0.25, fitMode: 'cover' };
    const get = vi.fn(async (k: string) => data[k] ?? null);
    const set = vi.fn(async (k: string, v: unknown) => void (data[k] = v));
    resetVideoPreferencesForTests({ get, set });
    const [a, b] = await Promise.all([loadVideoPreferences(), loadVideoPreferences()]);
    expect(a).toBe(b);
    expect(get).toHaveBeenCalledTimes(4);
    expect(a).toMatchObject({ volume: 0.25, fitMode: 'cover' });
    setVideoPreference('volume', 2);
    expect(currentVideoPreferences().volume).toBe(1);
    expect(set).toHaveBeenCalledWith('volume', 1);
    resetVideoPreferencesForTests();
  });

  it('keeps a change made while the stored preferences are still being read', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const data: Record<string, unknown> = { captionsEnabled: true, volume: 0.5 };
    const get = vi.fn(async (k: string) => {
      await gate;
      return data[k] ?? null;
    });
    resetVideoPreferencesForTests({ get, set: async () => {} });
    const load = loadVideoPreferences();
    setVideoPreference('captionsEnabled', false); // the captions toggle, pressed before the reading ends
    release();
    expect(await load).toMatchObject({ captionsEnabled: false, volume: 0.5 });
    expect(currentVideoPreferences().captionsEnabled).toBe(false);
    resetVideoPreferencesForTests();
  });
});
