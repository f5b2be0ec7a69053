/** Runs `work` over the items in order with at most `limit` at a time; rejects with the first failure. */
export async function runBoundedWorkers<T>(
  items: readonly T[],
  limit: number,
  work: (item: T, index: number) => Promise<void>,
): Promise<void> {
  const count = Math.min(Math.max(1, Math.floor(limit)), items.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < items.length) {
      const index = next++;
      try {
        await work(items[index], index);
      } catch (err) {
        failed = true;
        throw err;
      }
    }
  };
  await Promise.all(Array.from({ length: count }, worker));
}
