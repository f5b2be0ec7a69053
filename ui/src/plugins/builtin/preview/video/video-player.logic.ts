// Pure parts of the video player: which files it plays, the caption sidecar, the frame rectangle,
// the buffered end, seeking and the time text.
import type { PluginFileEntry } from '$plugins/host/types';

export const VIDEO_EXTENSIONS = ['mp4', 'webm', 'ogg', 'ogv', 'mov', 'm4v', 'avi', 'mkv', 'mpeg', 'mpg', '3gp'];
export const VIDEO_MIME_TYPES = [
  'video/mp4',
  'video/webm',
  'video/ogg',
  'video/quicktime',
  'video/x-m4v',
  'video/x-msvideo',
  'video/x-matroska',
  'video/mpeg',
  'video/3gpp',
];
export const VIDEO_PLACEHOLDER_ASPECT_WIDTH = 16;
export const VIDEO_PLACEHOLDER_ASPECT_HEIGHT = 9;
export const CHROME_IDLE_MS = 2500;
export const SEEK_STEP_SECONDS = 10;

export type VideoFitMode = 'contain' | 'cover';
export type VideoPlayerSurface = 'preview' | 'fullscreen';
export interface VideoFrame {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function isVideoFileName(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && VIDEO_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}
export function isVideoFileEntry(file: PluginFileEntry | null | undefined): boolean {
  return !!file && !file.is_dir && isVideoFileName(file.name);
}
export function videoPlayerFillsHost(destination: string): boolean {
  return destination !== 'embed';
}
export function surfaceForDestination(destination: string): VideoPlayerSurface {
  return destination === 'page' || destination === 'gallery' ? 'fullscreen' : 'preview';
}

/** movie.tar.mp4 → movie.tar.vtt: the path without its last extension, plus ".vtt". */
export function captionSidecarPath(path: string): string {
  const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const dot = path.lastIndexOf('.');
  return `${dot > slash ? path.slice(0, dot) : path}.vtt`;
}

export function computeContainVideoFrame(cw: number, ch: number, vw: number, vh: number): VideoFrame {
  if (cw <= 0 || ch <= 0) return { left: 0, top: 0, width: 0, height: 0 };
  const w = vw > 0 && vh > 0 ? vw : VIDEO_PLACEHOLDER_ASPECT_WIDTH;
  const h = vw > 0 && vh > 0 ? vh : VIDEO_PLACEHOLDER_ASPECT_HEIGHT;
  const scale = Math.min(cw / w, ch / h);
  const width = w * scale;
  const height = h * scale;
  return { left: (cw - width) / 2, top: (ch - height) / 2, width, height };
}
export function computeCoverVideoFrame(cw: number, ch: number): VideoFrame {
  if (cw <= 0 || ch <= 0) return { left: 0, top: 0, width: 0, height: 0 };
  return { left: 0, top: 0, width: cw, height: ch };
}
export function computeVideoFrame(opts: {
  containerWidth: number;
  containerHeight: number;
  videoWidth: number;
  videoHeight: number;
  fit: VideoFitMode;
  nativeFullscreen: boolean;
}): VideoFrame {
  if (opts.nativeFullscreen || opts.fit === 'cover') return computeCoverVideoFrame(opts.containerWidth, opts.containerHeight);
  return computeContainVideoFrame(opts.containerWidth, opts.containerHeight, opts.videoWidth, opts.videoHeight);
}
export function sameFrame(a: VideoFrame, b: VideoFrame): boolean {
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}

interface RangesLike {
  length: number;
  start(i: number): number;
  end(i: number): number;
}
/** The end of the range holding the time, else of the first range after it, else the largest end. */
export function getBufferedEnd(ranges: RangesLike | null | undefined, time: number): number {
  if (!ranges || ranges.length === 0) return 0;
  let largest = 0;
  let after: number | null = null;
  for (let i = 0; i < ranges.length; i++) {
    const s = ranges.start(i);
    const e = ranges.end(i);
    if (time >= s && time <= e) return e;
    if (after === null && s > time) after = e;
    largest = Math.max(largest, e);
  }
  return after ?? largest;
}

export function seekTimeFromPointer(clientX: number, trackLeft: number, trackWidth: number, duration: number): number {
  if (!(trackWidth > 0) || !Number.isFinite(duration) || duration <= 0) return 0;
  const ratio = Math.min(1, Math.max(0, (clientX - trackLeft) / trackWidth));
  return ratio * duration;
}

export function clampSeek(time: number, duration: number): number {
  const d = Number.isFinite(duration) && duration > 0 ? duration : 0;
  return Math.min(d, Math.max(0, time));
}

export function formatVideoTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function percentOf(value: number, duration: number): number {
  if (!(duration > 0) || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, (value / duration) * 100));
}

/** Mute and volume, as the player keeps them: muting remembers the last volume above 0. */
export interface VolumeState {
  volume: number;
  muted: boolean;
  volumeBeforeMute: number;
}
export function toggleMuteState(s: VolumeState): VolumeState {
  if (s.muted || s.volume === 0)
    return { volume: s.volumeBeforeMute > 0 ? s.volumeBeforeMute : 1, muted: false, volumeBeforeMute: s.volumeBeforeMute };
  return { volume: 0, muted: true, volumeBeforeMute: s.volume > 0 ? s.volume : s.volumeBeforeMute };
}
export function setVolumeState(s: VolumeState, value: number): VolumeState {
  const v = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  return { volume: v, muted: v === 0, volumeBeforeMute: v > 0 ? v : s.volumeBeforeMute };
}

/** `frameRateFormatted`: "n/d" → n÷d with two decimals, a positive number with two decimals, else trimmed. */
export function formatFrameRate(raw: string): string {
  const t = raw.trim();
  const frac = /^(-?\d+(?:\.\d+)?)\s*\/\s*(\d+(?:\.\d+)?)$/.exec(t);
  if (frac && Number(frac[2]) > 0) return `${(Number(frac[1]) / Number(frac[2])).toFixed(2)} fps`;
  const n = Number(t);
  if (t !== '' && Number.isFinite(n) && n > 0) return `${n.toFixed(2)} fps`;
  return t;
}

function present(raw: Record<string, unknown>, key: string): string | null {
  const v = raw[key];
  if (v === null || v === undefined) return null;
  const s = String(v);
  return s.trim() === '' ? null : s.trim();
}
export function extractVideoMetadata(raw: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const w = present(raw, 'Width');
  const h = present(raw, 'Height');
  if (w !== null && h !== null) {
    out.width = Number(w);
    out.height = Number(h);
    if (Number.isFinite(Number(w)) && Number.isFinite(Number(h))) out.dimensions = `${w} × ${h}`;
  }
  const fr = present(raw, 'FrameRate');
  if (fr !== null) {
    const n = Number(fr);
    if (Number.isFinite(n)) out.frameRate = n;
    else {
      const m = /^(-?\d+(?:\.\d+)?)\s*\/\s*(\d+(?:\.\d+)?)$/.exec(fr);
      if (m && Number(m[2]) > 0) out.frameRate = Number(m[1]) / Number(m[2]);
    }
    out.frameRateFormatted = formatFrameRate(fr);
  }
  const map: Array<[string, string]> = [
    ['VideoCodec', 'videoCodec'],
    ['AudioCodec', 'audioCodec'],
    ['Title', 'title'],
    ['Description', 'description'],
    ['CreationTime', 'creationTime'],
    ['Encoder', 'encoder'],
  ];
  for (const [k, f] of map) {
    const v = present(raw, k);
    if (v !== null) out[f] = v;
  }
  return out;
}
