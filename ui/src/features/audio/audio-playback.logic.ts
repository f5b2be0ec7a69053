// Which files the audio player plays, and when it plays the native WAV copy instead of the file.
import { getFileCategory } from '$shared/file-types/mime';
import type { PluginFileEntry } from '$plugins/host/types';

export function isPlayableAudioFile(file: PluginFileEntry | null | undefined): boolean {
  if (!file || file.name === '..' || file.is_dir || !file.path || file.path.trim() === '') return false;
  const c = getFileCategory(file.name);
  return c === 'audio - lossless' || c === 'audio - lossy';
}
export function shouldPreferAudioPlaybackProxy(path: string, platform: string): boolean {
  if (platform !== 'windows') return false;
  const p = path.toLowerCase();
  return p.endsWith('.m4a') || p.endsWith('.alac');
}
export function isFatalAudioDecodeError(code: number | null | undefined): boolean {
  return code === 3 || code === 4;
}
export function formatAudioTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
export function fileStem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}
