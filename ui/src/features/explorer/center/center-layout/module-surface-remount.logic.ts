// The key that forces a module surface to be rebuilt: the content identity when the provider gives
// one, else the instance id.

import type { ModuleInstance } from '../tab-context';

export function moduleSurfaceRemountKey(
  provider: { getCenterTabIdentity?: (state: unknown) => string | undefined | null } | undefined,
  instance: ModuleInstance,
): string {
  const identity = provider?.getCenterTabIdentity?.(instance.state);
  return typeof identity === 'string' && identity !== '' ? identity : instance.id;
}
