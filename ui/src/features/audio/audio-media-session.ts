// The system's "Now Playing" controls, following the audio player.
import type { AudioPlaybackState } from './audio-manager.svelte';

export interface AudioMediaSessionSnapshot {
  active: boolean;
  title: string;
  artist: string | null;
  album: string | null;
  coverArtUrl: string | null;
  playbackState: AudioPlaybackState;
}
export interface MediaSessionHandlers {
  play(): void;
  pause(): void;
  previous(): void;
  next(): void;
}

const ACTIONS = ['play', 'pause', 'previoustrack', 'nexttrack'] as const;

export function syncAudioMediaSession(
  snapshot: AudioMediaSessionSnapshot,
  handlers: MediaSessionHandlers,
  nav: Navigator | undefined = typeof navigator === 'undefined' ? undefined : navigator,
): void {
  const session = nav?.mediaSession;
  if (!session) return;
  if (!snapshot.active) {
    session.metadata = null;
    session.playbackState = 'none';
    for (const a of ACTIONS) {
      try {
        session.setActionHandler(a, null);
      } catch {
        // a platform that refuses to remove a handler is left as it is
      }
    }
    return;
  }
  const map: Record<(typeof ACTIONS)[number], () => void> = {
    play: handlers.play,
    pause: handlers.pause,
    previoustrack: handlers.previous,
    nexttrack: handlers.next,
  };
  for (const a of ACTIONS) {
    try {
      session.setActionHandler(a, map[a]);
    } catch {
      // an action the platform does not know
    }
  }
  const init: MediaMetadataInit = { title: snapshot.title || 'Unknown track' };
  if (snapshot.artist) init.artist = snapshot.artist;
  if (snapshot.album) init.album = snapshot.album;
  if (snapshot.coverArtUrl) init.artwork = [{ src: snapshot.coverArtUrl }];
  try {
    session.metadata = typeof MediaMetadata === 'undefined' ? null : new MediaMetadata(init);
  } catch {
    session.metadata = null;
  }
  session.playbackState = snapshot.playbackState === 'playing' ? 'playing' : 'paused';
}
