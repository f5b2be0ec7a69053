// What the relation editors change: the target list with one appended (unless its identity is
// present), without every target of a file id, or in a new order.
import { appendUniqueRelationTarget, type RelationTarget } from '../../../formatting/relation-targets';

export function relationTargetsOf(value: unknown): RelationTarget[] {
  const list = (value as { relations?: unknown } | null | undefined)?.relations;
  return Array.isArray(list)
    ? (list.filter((t) => t && typeof t === 'object' && typeof (t as RelationTarget).fileId === 'string') as RelationTarget[])
    : [];
}

export function withTarget(targets: readonly RelationTarget[], target: RelationTarget): RelationTarget[] {
  return appendUniqueRelationTarget(targets, target);
}

export function withoutFile(targets: readonly RelationTarget[], fileId: string): RelationTarget[] {
  return targets.filter((t) => t.fileId !== fileId);
}
