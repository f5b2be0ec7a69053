// One calculation engine per pane, shared by every attachment of the calculation row; the last
// attachment to leave releases it.
import { DetailsCalculationEngine } from './calculation-engine.svelte';

/** Each full pass and invalidation goes on the page's timeline as "korvel:calculations" (debugging, benchmarks). */
function markOnTimeline(what: string, ms: number, stats: object): void {
  try {
    performance.mark('korvel:calculations', { detail: { what, ms, ...stats } });
  } catch {
    // A timeline without marks with details: nothing is recorded.
  }
}

const engines = new WeakMap<object, { engine: DetailsCalculationEngine; attached: number }>();

export function calculationEngineFor(pane: object): DetailsCalculationEngine {
  let slot = engines.get(pane);
  if (!slot) {
    slot = { engine: new DetailsCalculationEngine({ report: markOnTimeline }), attached: 0 };
    engines.set(pane, slot);
  }
  slot.attached++;
  return slot.engine;
}

/** Releases the pane's engine unless a newer attachment has taken it over. */
export function releaseCalculationEngine(pane: object, engine: DetailsCalculationEngine): void {
  const slot = engines.get(pane);
  if (!slot || slot.engine !== engine) return;
  slot.attached = Math.max(0, slot.attached - 1);
  if (slot.attached === 0) engine.release();
}

const listIds = new WeakMap<readonly unknown[], number>();
let nextListId = 0;

/**
 * The version of an entry list: a new list (a new listing, a sort, a filter) gets a new version at no
 * cost; the engine then finds the entries that really changed in its own sliced pass.
 */
export function listVersion(list: readonly unknown[]): string {
  let id = listIds.get(list);
  if (id === undefined) {
    id = ++nextListId;
    listIds.set(list, id);
  }
  return `${list.length}:${id}`;
}
