// Bookmark cards' pictures and site icons through the native fetch that refuses addresses on this
// machine and the private network (the page itself never loads them). Each address is asked once per
// session and remembered, refusals too; at most four fetches run at once so that a page of cards
// leaves the pool room for other work.
import { invoke } from '$framework';

const MAX_REMEMBERED = 200;
const MAX_RUNNING = 4;

const remembered = new Map<string, Promise<string | null>>();
const waiting: Array<() => void> = [];
let running = 0;

function turn(): Promise<void> {
  if (running < MAX_RUNNING) {
    running += 1;
    return Promise.resolve();
  }
  return new Promise((resolve) => waiting.push(resolve));
}

function done() {
  const next = waiting.shift();
  if (next) next();
  else running -= 1;
}

async function fetchOnce(url: string): Promise<string | null> {
  await turn();
  try {
    const src = await invoke<string>('fetch_link_image_cmd', { url });
    return typeof src === 'string' && src.startsWith('data:image/') ? src : null;
  } catch {
    return null;
  } finally {
    done();
  }
}

/** The picture at `url` as a data: address, or null when the fetch refused it or failed. */
export function fetchLinkImage(url: string): Promise<string | null> {
  const known = remembered.get(url);
  if (known) {
    remembered.delete(url);
    remembered.set(url, known);
    return known;
  }
  const p = fetchOnce(url);
  remembered.set(url, p);
  if (remembered.size > MAX_REMEMBERED) remembered.delete(remembered.keys().next().value as string);
  return p;
}

/** Tests: forget every remembered answer. */
export function forgetLinkImages() {
  remembered.clear();
}
