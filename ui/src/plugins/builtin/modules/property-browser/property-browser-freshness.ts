// The tag index is refetched after tag writes by the workspace managers; ratings and calendar dates
// change the Property Browser's trees as well, so a value notice that touches them marks it stale too.
export const VALUES_CHANGED_EVENT = 'core.workspace-values.changed';

const SCALAR_SLOTS = new Set(['rating', 'calendar']);

/** Whether a "core.workspace-values.changed" payload may change a rating or calendar value. */
export function touchesGlobalScalars(payload: unknown): boolean {
  if (!payload || typeof payload !== 'object') return false;
  const p = payload as { kind?: unknown; cell?: { propertyId?: unknown }; dependentDeltas?: unknown; propertyIds?: unknown };
  if (p.kind === 'delta') {
    const cells = [p.cell, ...(Array.isArray(p.dependentDeltas) ? p.dependentDeltas : [])] as Array<{ propertyId?: unknown } | undefined>;
    return cells.some((c) => typeof c?.propertyId === 'string' && SCALAR_SLOTS.has(c.propertyId));
  }
  if (p.kind === 'refetch')
    return !Array.isArray(p.propertyIds) || p.propertyIds.some((id) => typeof id === 'string' && SCALAR_SLOTS.has(id));
  return false;
}

type Subscription = (() => void) | { unsubscribe?: () => void } | void | undefined;

/** Marks the index stale on every notice that touches a rating or calendar value; answers the undo. */
export function watchGlobalScalarWrites(
  on: (event: string, handler: (payload: unknown) => void) => Subscription,
  invalidate: () => void,
): () => void {
  const sub = on(VALUES_CHANGED_EVENT, (payload) => {
    if (touchesGlobalScalars(payload)) invalidate();
  });
  return () => {
    if (typeof sub === 'function') sub();
    else sub?.unsubscribe?.();
  };
}
