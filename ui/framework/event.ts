// Named events between the native half and the windows. The native half delivers an event by calling
// window.__KORVEL_IPC__.dispatch(name, payload) in the target web view.
import { bridge, invoke } from './core';

export interface KorvelEvent<T> {
  event: string;
  payload: T;
}

export type EventCallback<T> = (event: KorvelEvent<T>) => void;
export type UnlistenFn = () => void;

const handlers = new Map<string, Set<EventCallback<unknown>>>();
let installed = false;

/** Delivers an event to this page's listeners; each handler is isolated from the others' failures. */
export function dispatchLocal(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h({ event, payload });
    } catch (e) {
      console.error(`event handler for "${event}" failed`, e);
    }
  }
}

function install(): void {
  if (installed) return;
  installed = true;
  const b = bridge();
  if (!b) return;
  b.dispatch = dispatchLocal;
  const pending = b.queue.splice(0);
  for (const [e, p] of pending) dispatchLocal(e, p);
}

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  install();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler as EventCallback<unknown>);
  if (set.size === 1 && bridge()) await invoke('plugin:event|listen', { event });
  return () => {
    const s = handlers.get(event);
    if (!s || !s.delete(handler as EventCallback<unknown>)) return;
    if (s.size === 0) {
      handlers.delete(event);
      if (bridge()) void invoke('plugin:event|unlisten', { event }).catch(() => {});
    }
  };
}

export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const un = await listen<T>(event, (e) => {
    un();
    handler(e);
  });
  return un;
}

/** Sends an event to every window, this one included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with the given label. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}
