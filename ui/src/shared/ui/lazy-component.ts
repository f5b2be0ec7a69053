// A component whose code is a separate module, loaded when first asked for (or when the window has
// time after its first rows). It stands in the provider record where the component itself would: once
// the code is in, mounting it mounts the component with the very same props (bindings included).
// Hosts that show one await `componentReady` first; a host that mounts it earlier gets the component
// as soon as its code arrives.
import type { Component } from 'svelte';
import LazyMount from './LazyMount.svelte';

/** Any component, as the plugin interface's `AnyComponent`. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyComponent = Component<any>;

export interface LazyEntry {
  component: AnyComponent | undefined;
  load(): Promise<AnyComponent>;
}

const entries = new WeakMap<object, LazyEntry>();
const all: LazyEntry[] = [];

export function lazyComponent(loader: () => Promise<{ default: AnyComponent }>): AnyComponent {
  let pending: Promise<AnyComponent> | null = null;
  const entry: LazyEntry = {
    component: undefined,
    load() {
      if (entry.component) return Promise.resolve(entry.component);
      pending ??= loader().then(
        (m) => (entry.component = m.default),
        (err) => {
          pending = null; // a failed load may be tried again
          throw err;
        },
      );
      return pending;
    },
  };
  // Svelte components are functions of (anchor, props).
  const stand = ((anchor: unknown, props: Record<string, unknown>) =>
    entry.component
      ? (entry.component as unknown as (a: unknown, p: unknown) => unknown)(anchor, props)
      : (LazyMount as unknown as (a: unknown, p: unknown) => unknown)(anchor, { entry, props })) as unknown as AnyComponent;
  entries.set(stand, entry);
  all.push(entry);
  return stand;
}

/** Resolves once the component's code is in; `null` when it is (or the value is no lazy component). */
export function componentReady(c: unknown): Promise<void> | null {
  const entry = c && typeof c === 'function' ? entries.get(c) : undefined;
  if (!entry || entry.component) return null;
  return entry.load().then(() => {});
}

/** Whether a lazy component's code is in (without loading it); false for any other value. */
export function isLazyComponentLoaded(c: unknown): boolean {
  const entry = c && typeof c === 'function' ? entries.get(c) : undefined;
  return !!entry?.component;
}

/** `componentReady` of several values at once; `null` when all of them are in. */
export function componentsReady(values: readonly unknown[]): Promise<void> | null {
  const waits = values.map(componentReady).filter((w): w is Promise<void> => !!w);
  return waits.length ? Promise.all(waits).then(() => {}) : null;
}

/** Loads the code of every lazy component made so far, one after another (failures stay for later). */
export async function loadLazyComponents(): Promise<void> {
  for (const entry of all) {
    if (entry.component) continue;
    await entry.load().catch(() => {});
  }
}
