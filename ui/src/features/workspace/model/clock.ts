// Which formula properties read the current time, and when their cells must be refetched.

export const CLOCK_MINUTE_MS = 60_000;

export interface FormulaClockDependency {
  now: boolean;
  today: boolean;
}

export interface ClockPropertyDef {
  id: string;
  type: string;
  config?: { formula?: { source?: string; dependencies?: string[] } | null } | null;
}

const NOW_CALL = /\bnow\s*\(/;
const TODAY_CALL = /\btoday\s*\(/;

/** Formula property id → the clocks it reads, directly or through the formulas it depends on. */
export function computeClockDependencies(properties: readonly ClockPropertyDef[]): Map<string, FormulaClockDependency> {
  const formulas = properties.filter((p) => p.type === 'formula');
  const deps = new Map<string, FormulaClockDependency>();
  for (const p of formulas) {
    const source = p.config?.formula?.source ?? '';
    deps.set(p.id, { now: NOW_CALL.test(source), today: TODAY_CALL.test(source) });
  }
  for (let pass = 0; pass < formulas.length; pass++) {
    let changed = false;
    for (const p of formulas) {
      const own = deps.get(p.id)!;
      for (const d of p.config?.formula?.dependencies ?? []) {
        const dep = deps.get(d);
        if (!dep) continue;
        if (dep.now && !own.now) ((own.now = true), (changed = true));
        if (dep.today && !own.today) ((own.today = true), (changed = true));
      }
    }
    if (!changed) break;
  }
  for (const [id, d] of deps) if (!d.now && !d.today) deps.delete(id);
  return deps;
}

/** Milliseconds to the next minute boundary; a full minute when exactly on one. */
export function msUntilNextMinute(nowMs: number): number {
  const into = ((nowMs % CLOCK_MINUTE_MS) + CLOCK_MINUTE_MS) % CLOCK_MINUTE_MS;
  return CLOCK_MINUTE_MS - into;
}

/** Milliseconds to the next local midnight, at least 1. */
export function msUntilNextLocalMidnight(nowMs: number): number {
  const d = new Date(nowMs);
  const next = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 0, 0, 0, 0).getTime();
  return Math.max(1, next - nowMs);
}
