// The window's publish-and-subscribe bus. Every event id is registered before it can be emitted or
// heard; payloads are plain data, copied once per emission and frozen, so no handler can change what
// the next one sees; a failing handler is logged and never reaches the emitter or the other handlers.
import { CORE_EVENTS, type CoreEventMap, type LayoutSettledReason } from './core-events';

export type { CoreEventMap, LayoutSettledReason } from './core-events';

export const EVENT_ID_PATTERN = /^[a-z][a-z0-9-]*(?:\.[a-z][a-z0-9-]*)+$/;
export const DEFAULT_SINCE_PLUGIN_API_VERSION = '1.0.0';
export const WINDOW_RESIZE_DEBOUNCE_MS = 120;

export interface EventDefinition {
  id: string;
  description?: string;
  pluginId?: string;
  sincePluginApiVersion: string;
}

export interface EventDefinitionInput {
  id: string;
  description?: string;
  pluginId?: string;
  sincePluginApiVersion?: string;
}

export interface EventSubscription {
  unsubscribe(): void;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type EventHandler<T = any> = (payload: T) => unknown;

type PayloadOf<K extends string> = K extends keyof CoreEventMap ? CoreEventMap[K] : unknown;

interface HandlerEntry {
  handler: EventHandler;
  pluginId?: string;
  once: boolean;
}

export function invalidEventIdMessage(id: string): string {
  return `Invalid event id "${id}"`;
}

function isPlainRecord(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** A frozen deep copy of `value`, or null when it is not plain data (also for a cycle). */
function freezeCopy(value: unknown, ancestors: object[]): { ok: true; value: unknown } | { ok: false } {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return { ok: true, value };
  if (typeof value === 'number') return Number.isFinite(value) ? { ok: true, value } : { ok: false };
  if (typeof value !== 'object') return { ok: false };
  if (ancestors.includes(value)) return { ok: false };
  ancestors.push(value);
  try {
    if (Array.isArray(value)) {
      if (Object.getPrototypeOf(value) !== Array.prototype) return { ok: false };
      const out: unknown[] = [];
      for (let i = 0; i < value.length; i++) {
        const c = freezeCopy(value[i], ancestors);
        if (!c.ok) return c;
        out.push(c.value);
      }
      return { ok: true, value: Object.freeze(out) };
    }
    if (!isPlainRecord(value)) return { ok: false };
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value)) {
      const member = (value as Record<string, unknown>)[key];
      if (member === undefined) continue; // an optional field without a value is left out
      const c = freezeCopy(member, ancestors);
      if (!c.ok) return c;
      out[key] = c.value;
    }
    if (Object.getOwnPropertySymbols(value).length > 0) return { ok: false };
    return { ok: true, value: Object.freeze(out) };
  } finally {
    ancestors.pop();
  }
}

export class EventManager {
  #definitions = new Map<string, EventDefinition>();
  #handlers = new Map<string, Set<HandlerEntry>>();
  #initialized = false;

  #pendingReasons = new Set<string>();
  #pendingIds = new Set<string>();
  #microtaskPending = false;
  #frame: number | null = null;
  #resizeTimer: ReturnType<typeof setTimeout> | null = null;
  #onWindowResize = () => this.#noteResize();

  get initialized(): boolean {
    return this.#initialized;
  }

  init(): void {
    if (this.#initialized) return;
    this.#initialized = true;
    for (const [id, description] of CORE_EVENTS) {
      if (!this.#definitions.has(id)) this.registerEvent({ id, description });
    }
    // The web view's own resize event follows every resize of the native window.
    if (typeof window !== 'undefined') window.addEventListener('resize', this.#onWindowResize);
  }

  destroy(): void {
    if (typeof window !== 'undefined') window.removeEventListener('resize', this.#onWindowResize);
    if (this.#resizeTimer !== null) clearTimeout(this.#resizeTimer);
    this.#resizeTimer = null;
    if (this.#frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(this.#frame);
    this.#frame = null;
    this.#microtaskPending = false;
    this.#pendingReasons.clear();
    this.#pendingIds.clear();
    this.#handlers.clear();
    this.#definitions.clear();
    this.#initialized = false;
  }

  registerEvent(input: EventDefinitionInput): void {
    const id = input.id;
    if (typeof id !== 'string' || !EVENT_ID_PATTERN.test(id)) throw new Error(invalidEventIdMessage(String(id)));
    if (this.#definitions.has(id)) throw new Error(`Event id collision: "${id}" is already registered`);
    const def: EventDefinition = {
      id,
      sincePluginApiVersion: input.sincePluginApiVersion ?? DEFAULT_SINCE_PLUGIN_API_VERSION,
    };
    if (input.description !== undefined) def.description = input.description;
    if (input.pluginId !== undefined) def.pluginId = input.pluginId;
    this.#definitions.set(id, def);
  }

  unregisterEvent(id: string): void {
    this.#definitions.delete(id);
    this.#handlers.delete(id);
  }

  unregisterEventsByPlugin(pluginId: string): void {
    for (const def of [...this.#definitions.values()]) {
      if (def.pluginId === pluginId) this.unregisterEvent(def.id);
    }
  }

  on<K extends string>(id: K, handler: EventHandler<PayloadOf<K>>, pluginId?: string): EventSubscription {
    return this.#subscribe(id, handler as EventHandler, pluginId, false);
  }

  once<K extends string>(id: K, handler: EventHandler<PayloadOf<K>>, pluginId?: string): EventSubscription {
    return this.#subscribe(id, handler as EventHandler, pluginId, true);
  }

  emit<K extends string>(id: K, payload?: PayloadOf<K>): void {
    this.#requireRegistered(id);
    let frozen: unknown = undefined;
    if (payload !== undefined) {
      const copy = freezeCopy(payload, []);
      if (!copy.ok) throw new Error(`Event "${id}" payload must contain only finite plain data`);
      frozen = copy.value;
    }
    const set = this.#handlers.get(id);
    if (!set || set.size === 0) return;
    const captured = [...set];
    for (const entry of captured) if (entry.once) set.delete(entry);
    for (const entry of captured) {
      try {
        const result = entry.handler(frozen);
        if (result && typeof (result as Promise<void>).then === 'function') {
          (result as Promise<void>).then(undefined, (err) => console.error(`Event handler failed for "${id}"`, err));
        }
      } catch (err) {
        console.error(`Event handler failed for "${id}"`, err);
      }
    }
  }

  requestLayoutSettled(reason: LayoutSettledReason | string, affectedIds: readonly string[] = []): void {
    this.#pendingReasons.add(reason);
    for (const id of affectedIds) this.#pendingIds.add(id);
    if (this.#microtaskPending || this.#frame !== null) return;
    this.#microtaskPending = true;
    queueMicrotask(() => {
      this.#microtaskPending = false;
      if (this.#frame !== null || this.#pendingReasons.size === 0) return;
      this.#frame = requestFrame(() => {
        this.#frame = null;
        const reasons = [...this.#pendingReasons];
        const ids = [...this.#pendingIds];
        this.#pendingReasons.clear();
        this.#pendingIds.clear();
        if (!this.#definitions.has('core.layout.settled')) return;
        this.emit('core.layout.settled', {
          reasons: reasons as LayoutSettledReason[],
          affectedIds: ids,
          timestamp: performance.now(),
        });
      });
    });
  }

  unsubscribeAll(pluginId: string): void {
    for (const set of this.#handlers.values()) {
      for (const entry of [...set]) if (entry.pluginId === pluginId) set.delete(entry);
    }
    this.unregisterEventsByPlugin(pluginId);
  }

  getRegisteredEvents(): EventDefinition[] {
    return [...this.#definitions.values()].map((d) => ({ ...d }));
  }

  hasEvent(id: string): boolean {
    return this.#definitions.has(id);
  }

  getSubscriberCount(id: string): number {
    return this.#handlers.get(id)?.size ?? 0;
  }

  #requireRegistered(id: string): void {
    if (typeof id !== 'string' || !EVENT_ID_PATTERN.test(id)) throw new Error(invalidEventIdMessage(String(id)));
    if (!this.#definitions.has(id)) throw new Error(`Event "${id}" is not registered`);
  }

  #subscribe(id: string, handler: EventHandler, pluginId: string | undefined, once: boolean): EventSubscription {
    this.#requireRegistered(id);
    let set = this.#handlers.get(id);
    if (!set) {
      set = new Set();
      this.#handlers.set(id, set);
    }
    const entry: HandlerEntry = { handler, pluginId, once };
    set.add(entry);
    const owner = set;
    return {
      unsubscribe: () => {
        owner.delete(entry);
      },
    };
  }

  #noteResize(): void {
    if (this.#resizeTimer !== null) clearTimeout(this.#resizeTimer);
    this.#resizeTimer = setTimeout(() => {
      this.#resizeTimer = null;
      this.requestLayoutSettled('window-resize');
    }, WINDOW_RESIZE_DEBOUNCE_MS);
  }

  /** Feeds the resize debounce; the window's resize event does this by itself. */
  noteWindowResized(): void {
    this.#noteResize();
  }
}

function requestFrame(fn: () => void): number {
  if (typeof requestAnimationFrame === 'function') return requestAnimationFrame(() => fn());
  return setTimeout(fn, 16) as unknown as number;
}

let instance: EventManager | null = null;

/** The window's event bus, created on first call. */
export function getEventManager(): EventManager {
  if (!instance) instance = new EventManager();
  return instance;
}
