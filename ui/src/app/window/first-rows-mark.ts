/**
 * One timeline mark, "korvel:first-rows", right after the first frame of the page that shows rows of a
 * listing (the start-up benchmark measures from the process start to it). Later calls do nothing.
 *
 * Work that the first rows do not need waits for the same moment (`afterFirstRows`), so that it does
 * not compete with them for the page's thread.
 */
let marked = false;
let painted = false;
const waiting: Array<() => void> = [];

function settle(): void {
  if (painted) return;
  painted = true;
  for (const run of waiting.splice(0)) run();
}

export function markFirstRowsPainted(): void {
  if (marked || typeof performance === 'undefined' || typeof requestAnimationFrame !== 'function') return;
  marked = true;
  // The frame callback runs before that frame is painted; the task after it runs once it is.
  requestAnimationFrame(() =>
    setTimeout(() => {
      try {
        performance.mark('korvel:first-rows');
      } catch {
        // the timeline is optional
      }
      settle();
    }, 0),
  );
}

/**
 * Resolves once the first listing rows are painted, or after `fallbackMs` when none are (a window
 * whose restored tabs show no listing, or a view that does not mark them); at once when that is past.
 */
export function afterFirstRows(fallbackMs = 1500): Promise<void> {
  if (painted) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      const i = waiting.indexOf(done);
      if (i >= 0) waiting.splice(i, 1);
      resolve();
    }, fallbackMs);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    waiting.push(done);
  });
}

/** Forgets the mark (tests only). */
export function resetFirstRowsMarkForTests(): void {
  marked = false;
  painted = false;
  waiting.length = 0;
}

const afterFrame: Array<() => void> = [];
let afterFrameScheduled = false;

/**
 * Runs `run` once the next frame is painted (after the frame callback, in the task that follows it),
 * or after `fallbackMs` when no frame comes (a hidden window). Calls made before that moment run
 * together, in the order they were made. For work the frame does not show (records, events), so that
 * it does not hold the frame back.
 */
export function afterNextFrame(run: () => void, fallbackMs = 100): void {
  afterFrame.push(run);
  if (afterFrameScheduled) return;
  afterFrameScheduled = true;
  let done = false;
  const flush = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    afterFrameScheduled = false;
    for (const next of afterFrame.splice(0)) {
      try {
        next();
      } catch (error) {
        console.error('Work after the frame failed', error);
      }
    }
  };
  const timer = setTimeout(flush, fallbackMs);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(flush, 0));
}
