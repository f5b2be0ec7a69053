// The queue all folder thumbnails share: two loads start at once, the next two 50 ms later, so
// folder thumbnails never compete with scrolling or with image thumbnails.
type Load = () => void;

const BATCH = 2;
const GAP_MS = 50;
const waiting: Load[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

function pump(): void {
  timer = null;
  for (const load of waiting.splice(0, BATCH)) load();
  if (waiting.length) timer = setTimeout(pump, GAP_MS);
}

/** Queues a load; the returned function takes it out again if it has not started. */
export function queueFolderThumbnail(load: Load): () => void {
  waiting.push(load);
  if (!timer) timer = setTimeout(pump, 0);
  return () => {
    const i = waiting.indexOf(load);
    if (i >= 0) waiting.splice(i, 1);
  };
}
