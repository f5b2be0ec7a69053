// The window's play queue: the tracks, the current one, the playback state the audio widget follows,
// volume, mute and repeat. Queue and track changes are announced on the event bus.
import { getEventManager } from '$app_core/events/event-manager';
import type { CoreModule } from '$app_core/core/types';
import type { PluginFileEntry } from '$plugins/host/types';

export interface AudioTrack {
  id: string;
  path: string;
  name: string;
  source: PluginFileEntry;
}
export type AudioQueueInput = PluginFileEntry | AudioTrack;
export type AudioPlaybackState = 'idle' | 'loading' | 'playing' | 'paused' | 'error';
export type AudioRepeatMode = 'off' | 'all' | 'one';

type Emit = (id: string, payload: unknown) => void;

function isTrack(input: AudioQueueInput): input is AudioTrack {
  return typeof (input as AudioTrack).id === 'string' && 'source' in input;
}
function newId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = (Math.random() * 16) | 0;
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}
export function toAudioTrack(input: AudioQueueInput): AudioTrack {
  if (isTrack(input)) return { ...input, source: { ...input.source } };
  return { id: newId(), path: input.path, name: input.name, source: { ...input } };
}

export class AudioManager implements CoreModule {
  queue = $state.raw<AudioTrack[]>([]);
  currentIndex = $state(-1);
  playbackState = $state<AudioPlaybackState>('idle');
  currentTime = $state(0);
  duration = $state(0);
  volume = $state(1);
  muted = $state(false);
  widgetExpanded = $state(false);
  repeat = $state<AudioRepeatMode>('off');

  constructor(private readonly emit: Emit = (id, payload) => getEventManager().emit(id, payload as never)) {}

  init(): void {}
  ready(): Promise<void> {
    return Promise.resolve();
  }
  destroy(): void {
    this.clearQueue();
  }

  get currentTrack(): AudioTrack | null {
    return this.currentIndex >= 0 ? (this.queue[this.currentIndex] ?? null) : null;
  }

  #queueEvent(): void {
    this.emit('core.audio.queue.changed', { trackIds: this.queue.map((t) => t.id), length: this.queue.length });
  }
  #trackEvent(): void {
    const t = this.currentTrack;
    this.emit('core.audio.track.changed', { trackId: t?.id ?? null, path: t?.path ?? null, index: t ? this.currentIndex : -1 });
  }

  playNow(input: AudioQueueInput, options: { autoplay?: boolean } = {}): void {
    this.queue = [toAudioTrack(input)];
    this.currentIndex = 0;
    this.currentTime = 0;
    this.playbackState = options.autoplay === false ? 'paused' : 'playing';
    this.#queueEvent();
    this.#trackEvent();
  }
  addToQueue(input: AudioQueueInput | AudioQueueInput[]): void {
    const list = (Array.isArray(input) ? input : [input]).map(toAudioTrack);
    if (list.length === 0) return;
    const hadCurrent = this.currentTrack !== null;
    this.queue = [...this.queue, ...list];
    if (!hadCurrent) {
      this.currentIndex = 0;
      this.#trackEvent();
    }
    this.#queueEvent();
  }
  replaceQueue(input: AudioQueueInput | AudioQueueInput[], options: { startIndex?: number; autoplay?: boolean } = {}): void {
    const list = (Array.isArray(input) ? input : [input]).map(toAudioTrack);
    if (list.length === 0) return this.clearQueue();
    this.queue = list;
    this.currentIndex = Math.min(list.length - 1, Math.max(0, Math.trunc(options.startIndex ?? 0)));
    this.currentTime = 0;
    this.playbackState = options.autoplay === true ? 'playing' : 'paused';
    this.#queueEvent();
    this.#trackEvent();
  }
  play(): void {
    if (this.queue.length === 0) return;
    if (this.currentIndex < 0) this.currentIndex = 0;
    this.playbackState = 'playing';
  }
  pause(): void {
    if (this.playbackState === 'playing' || this.playbackState === 'loading') this.playbackState = 'paused';
  }
  togglePlayback(): void {
    if (this.playbackState === 'playing' || this.playbackState === 'loading') this.pause();
    else this.play();
  }
  next(): void {
    if (this.queue.length === 0) return;
    if (this.currentIndex < this.queue.length - 1) {
      this.currentIndex += 1;
      this.#trackEvent();
    } else if (this.repeat === 'all') {
      this.currentIndex = 0;
      this.#trackEvent();
    } else if (this.repeat === 'one' && this.currentTrack) {
      this.#trackEvent();
    } else {
      this.playbackState = 'paused';
    }
  }
  previous(): void {
    if (this.queue.length === 0) return;
    if (this.currentIndex > 0) {
      this.currentIndex -= 1;
      this.#trackEvent();
    } else if (this.currentIndex === 0 && this.repeat === 'all') {
      this.currentIndex = this.queue.length - 1;
      this.#trackEvent();
    }
  }
  seek(seconds: number): void {
    const s = Number.isFinite(seconds) ? seconds : 0;
    this.currentTime = this.duration > 0 ? Math.min(this.duration, Math.max(0, s)) : Math.max(0, s);
  }
  setVolume(value: number): void {
    this.volume = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  }
  toggleMute(): void {
    this.muted = !this.muted;
  }
  setRepeat(mode: AudioRepeatMode): void {
    this.repeat = mode;
  }
  setWidgetExpanded(flag: boolean): void {
    this.widgetExpanded = flag;
  }
  toggleWidgetExpanded(): void {
    this.widgetExpanded = !this.widgetExpanded;
  }
  clearQueue(): void {
    this.queue = [];
    this.currentIndex = -1;
    this.currentTime = 0;
    this.duration = 0;
    this.playbackState = 'idle';
    this.#queueEvent();
    this.#trackEvent();
  }
  removeFromQueue(trackId: string): void {
    const at = this.queue.findIndex((t) => t.id === trackId);
    if (at < 0) return;
    const next = this.queue.filter((_, i) => i !== at);
    this.queue = next;
    if (next.length === 0) this.currentIndex = -1;
    else if (at === this.currentIndex) this.currentIndex = Math.min(at, next.length - 1);
    else if (at < this.currentIndex) this.currentIndex -= 1;
    this.#queueEvent();
    this.#trackEvent();
  }
  moveQueueItem(from: number, to: number): void {
    const n = this.queue.length;
    if (from === to || from < 0 || to < 0 || from >= n || to >= n) return;
    const current = this.currentTrack;
    const next = [...this.queue];
    const [item] = next.splice(from, 1);
    next.splice(to, 0, item);
    this.queue = next;
    if (current) this.currentIndex = next.indexOf(current);
    this.#queueEvent();
    this.#trackEvent();
  }
  reportPlaybackError(message: string): void {
    this.playbackState = 'error';
    this.emit('core.audio.playback.error', { trackId: this.currentTrack?.id ?? null, message });
  }
  syncEngineClock(time: number, duration?: number): void {
    this.currentTime = Math.max(0, Number.isFinite(time) ? time : 0);
    if (duration !== undefined && Number.isFinite(duration) && duration >= 0) this.duration = duration;
  }
}
