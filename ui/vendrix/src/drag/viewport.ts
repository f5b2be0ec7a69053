// The shared viewport width watch: side placements and side-by-side lanes need at least 640 pixels.
// Editors connect while mounted; the watch stops when the last one disconnects.
export const SIDE_PLACEMENT_MIN_WIDTH = 640;

let wide = true;
let users = 0;
let query: MediaQueryList | null = null;
const listeners = new Set<(wide: boolean) => void>();

function read(): boolean {
  if (query) return query.matches;
  return typeof window === 'undefined' || (window.innerWidth || SIDE_PLACEMENT_MIN_WIDTH) >= SIDE_PLACEMENT_MIN_WIDTH;
}
const onChange = () => {
  const next = read();
  if (next === wide) return;
  wide = next;
  for (const l of [...listeners]) l(wide);
};

/** Connects a listener to the watch (told at once); returns the disconnect. */
export function watchViewportWidth(listener: (wide: boolean) => void): () => void {
  if (users++ === 0 && typeof window !== 'undefined') {
    query = typeof window.matchMedia === 'function' ? window.matchMedia(`(min-width: ${SIDE_PLACEMENT_MIN_WIDTH}px)`) : null;
    if (query) query.addEventListener?.('change', onChange);
    else window.addEventListener('resize', onChange);
    wide = read();
  }
  listeners.add(listener);
  listener(wide);
  return () => {
    listeners.delete(listener);
    if (--users === 0 && typeof window !== 'undefined') {
      if (query) query.removeEventListener?.('change', onChange);
      else window.removeEventListener('resize', onChange);
      query = null;
    }
  };
}

/** Whether scopes take side placements now. */
export function sidePlacementAllowed(): boolean {
  return users > 0 ? wide : read();
}
