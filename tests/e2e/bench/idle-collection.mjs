// The app's idle collection, as the benches see it: with KORVEL_LOG=debug (set before the app starts)
// the app notes each collection of a window's page on standard error, which the driver keeps.
const line = 'idle collection in window "main": collected';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** How many idle collections the page of `k` has had. */
export const idleCollections = (k) => k.appOutput().split('\n').filter((l) => l.includes(line)).length;

/**
 * Waits (the caller having just done its last step) until the page's next idle collection, and 5 s
 * more: the web process's figure keeps falling for a few seconds after it (by up to 50 MiB after a
 * 100,000-entry folder). False when none came within `timeout` ms (a build without it): the caller
 * has then idled that long.
 */
export async function afterIdleCollection(k, timeout = 30000) {
  const before = idleCollections(k);
  const until = Date.now() + timeout;
  while (idleCollections(k) === before && Date.now() < until) await sleep(100);
  if (idleCollections(k) === before) return false;
  await sleep(5000);
  return true;
}
