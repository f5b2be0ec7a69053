// Shared set-up of component tests: icon chunks are served from memory (never fetched), and the
// window asks for reduced motion so that overlays open and close without animation.
import { setIconChunkLoader } from '../icons/registry.svelte';

setIconChunkLoader(async (prefix) => ({ prefix, icons: {} }));

const realMatchMedia = window.matchMedia?.bind(window);
window.matchMedia = ((query: string) => {
  if (query.includes('prefers-reduced-motion')) {
    return {
      matches: true,
      media: query,
      addEventListener() {},
      removeEventListener() {},
      addListener() {},
      removeListener() {},
      onchange: null,
      dispatchEvent: () => false,
    } as unknown as MediaQueryList;
  }
  return realMatchMedia(query);
}) as typeof window.matchMedia;

// The DOM stand-in cancels web animations with a rejected promise nobody awaits; transitions here run
// to their end at once instead.
Element.prototype.animate = function animate() {
  const animation = {
    onfinish: null as null | (() => void),
    oncancel: null,
    currentTime: 0,
    playState: 'finished',
    finished: Promise.resolve(),
    cancel() {},
    finish() {},
    play() {},
    pause() {},
    addEventListener() {},
    removeEventListener() {},
  };
  setTimeout(() => animation.onfinish?.(), 0);
  return animation as unknown as Animation;
};
