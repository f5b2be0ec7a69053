/**
 * One timeline mark, "korvel:first-rows", right after the first frame of the page that shows rows of a
 * listing (the start-up benchmark measures from the process start to it). Later calls do nothing.
 */
let marked = false;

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
    }, 0),
  );
}
