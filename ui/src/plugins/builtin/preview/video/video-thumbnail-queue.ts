// Video tiles start their thumbnail requests four at a time, one batch every 16 ms, so that a folder
// of videos does not start all its requests in one frame.
import { core } from '$app_core/core/core.svelte';

type Start = () => void;
const BATCH = 4;
const GAP_MS = 16;
const waiting: Start[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

function pump(): void {
  timer = null;
  for (const start of waiting.splice(0, BATCH)) start();
  if (waiting.length) timer = setTimeout(pump, GAP_MS);
}

/** Queues a start; the returned function takes it out again if it has not run. */
export function enqueueVideoThumbnailStart(start: Start): () => void {
  waiting.push(start);
  if (!timer) timer = setTimeout(pump, 0);
  return () => {
    const i = waiting.indexOf(start);
    if (i >= 0) waiting.splice(i, 1);
  };
}

export function thumbnailsEnabled(): boolean {
  try {
    return core.config.thumbnailsEnabled !== false;
  } catch {
    return true;
  }
}
