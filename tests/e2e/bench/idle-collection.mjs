// The app's idle collection, as the benches see it: with KORVEL_LOG=debug (set before the app starts)
// the app notes each collection of a window's page on standard error, which the driver keeps.
const line = 'idle collection in window "main": collected';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** How many idle collections the page of `k` has had. */
export const idleCollections = (k) => k.appOutput().split('\n').filter((l) => l.includes(line)).length;

/**
 * Waits (the caller having just done its last step) until the page's next idle collection, and one
 * second more for the freed memory to go back to the system. False when none came within `timeout`
 * ms (a build without it): the caller has then idled that long.
 */
export async function afterIdleCollection(k, timeout = 30000) {
  const before = idleCollections(k);
  const until = Date.now() + timeout;
  while (idleCollections(k) === before && Date.now() < until) await sleep(100);
  if (idleCollections(k) === before) return false;
  await sleep(1000);
  return true;
}
