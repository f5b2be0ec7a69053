// Which tutorials the user finished: a map from tutorial id to the time it was completed, kept in the
// tutorials plugin's storage under "completion". Read once on activation; every change writes the
// whole map back without waiting for the write.
import type { TutorialCompletionStore } from './tutorial-manager.svelte';

export const TUTORIAL_COMPLETION_KEY = 'completion';

export interface CompletionStorage {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

function readMap(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [id, at] of Object.entries(value as Record<string, unknown>)) if (typeof at === 'number' && Number.isFinite(at)) out[id] = at;
  return out;
}

export async function loadCompletionStore(storage: CompletionStorage, now: () => number = Date.now): Promise<TutorialCompletionStore> {
  let map: Record<string, number> = {};
  try {
    map = readMap(await storage.get(TUTORIAL_COMPLETION_KEY));
  } catch {
    map = {};
  }
  return {
    isCompleted: (id) => Object.prototype.hasOwnProperty.call(map, id),
    markCompleted: (id) => {
      map = { ...map, [id]: now() };
      void storage.set(TUTORIAL_COMPLETION_KEY, map).catch(() => {});
    },
  };
}
