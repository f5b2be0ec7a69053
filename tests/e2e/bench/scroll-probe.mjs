// Scrolling a view in the real window, frame by frame, for the view benchmarks.

/**
 * Scrolls the element `selector` by `step` px per frame for `frames` frames, in batches of 25 so no
 * single script runs into the driver's time limit. Per frame: the items (`[data-testid=itemTestId]`)
 * present, the items the page created (also those inside an added wrapper) and the frame time.
 */
export async function scrollProbe(k, selector, itemTestId, frames, step = 1500) {
  const out = { present: [], made: [], times: [], height: 0, width: 0, total: 0 };
  for (let done = 0; done < frames; done += 25) {
    const part = await k.exec(
      async (selector, itemTestId, n, step) => {
        const view = document.querySelector(selector);
        const item = `[data-testid="${itemTestId}"]`;
        const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
        let created = 0;
        const observer = new MutationObserver((records) => {
          for (const r of records)
            for (const node of r.addedNodes) {
              if (node.nodeType !== 1) continue;
              if (node.getAttribute('data-testid') === itemTestId) created++;
              else created += node.querySelectorAll?.(item).length ?? 0;
            }
        });
        observer.observe(view, { childList: true, subtree: true });
        const present = [];
        const made = [];
        const times = [];
        let last = await frame();
        for (let i = 0; i < n; i++) {
          view.scrollTop += step;
          created = 0;
          const now = await frame();
          await Promise.resolve();
          present.push(view.querySelectorAll(item).length);
          made.push(created);
          times.push(now - last);
          last = now;
        }
        observer.disconnect();
        return { present, made, times, height: view.clientHeight, width: view.clientWidth, total: view.scrollHeight };
      },
      selector,
      itemTestId,
      Math.min(25, frames - done),
      step,
    );
    out.present.push(...part.present);
    out.made.push(...part.made);
    out.times.push(...part.times);
    Object.assign(out, { height: part.height, width: part.width, total: part.total });
  }
  return out;
}
