// The dialog that asks which side of a two-way Relation to delete. It answers "counterpart" (delete
// this property; the paired one stays, one-way) or "none" (delete both), nothing when dismissed.
import type { Component } from 'svelte';
import { RelationDeleteModal } from '$features/workspace/ui/config-editors';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function twoWayDeleteModal(): Component<any> {
  return RelationDeleteModal;
}
