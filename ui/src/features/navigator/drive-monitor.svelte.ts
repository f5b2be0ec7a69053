// The drive monitor of a window: "drives-changed" from the native half, waited out for 500 ms, then
// the drive and cloud lists reloaded (the window's and each explorer pane's that keeps its own), then
// "core.drives.changed" on the window's bus.
import { listen, type UnlistenFn } from '$framework';
import { getEventManager } from '$app_core/events/event-manager';
import { getLocationsStore } from './locations.svelte';

export const DRIVES_CHANGED_DEBOUNCE_MS = 500;

export interface DrivesChangedPayload {
  reason: 'mounted' | 'unmounted' | 'changed' | 'poll';
  platform: string;
}

export interface DriveMonitorHost {
  subscribe(handler: (p: DrivesChangedPayload) => void): Promise<UnlistenFn>;
  reloadAll(): Promise<unknown>;
  announce(p: DrivesChangedPayload): void;
}

async function paneReloads(): Promise<void> {
  // Explorer panes that keep their own drive lists reload them too.
  const m = await import('$app_core/core/core.svelte');
  const tabs = m.peekCore()?.fileExplorerTabs ?? [];
  await Promise.allSettled(
    tabs.map((t) => {
      const fsm = (t.pane as { fileSystem?: { reloadDrivesAndCloud?: () => Promise<unknown> } } | undefined)?.fileSystem;
      return fsm?.reloadDrivesAndCloud?.();
    }),
  );
}

const defaultHost: DriveMonitorHost = {
  subscribe: (handler) => listen<DrivesChangedPayload>('drives-changed', (e) => handler(e.payload)),
  reloadAll: () => Promise.allSettled([getLocationsStore().reload(), paneReloads()]),
  announce: (p) => getEventManager().emit('core.drives.changed', p),
};

export class DriveMonitorManager {
  #host: DriveMonitorHost;
  #unlisten: UnlistenFn | null = null;
  #subscribing = false;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #pending: DrivesChangedPayload | null = null;
  #destroyed = false;

  constructor(host: DriveMonitorHost = defaultHost) {
    this.#host = host;
  }

  init(): void {
    if (this.#subscribing || this.#unlisten) return;
    this.#destroyed = false;
    this.#subscribing = true;
    this.#host
      .subscribe((p) => this.#onChanged(p))
      .then((un) => {
        if (this.#destroyed) un();
        else this.#unlisten = un;
      })
      .catch(() => {})
      .finally(() => (this.#subscribing = false));
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  destroy(): void {
    this.#destroyed = true;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    this.#pending = null;
    this.#unlisten?.();
    this.#unlisten = null;
  }

  #onChanged(p: DrivesChangedPayload): void {
    if (this.#destroyed) return;
    this.#pending = p;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => void this.#fire(), DRIVES_CHANGED_DEBOUNCE_MS);
  }

  async #fire(): Promise<void> {
    this.#timer = null;
    const payload = this.#pending;
    this.#pending = null;
    if (!payload) return;
    await this.#host.reloadAll().catch(() => {});
    if (!this.#destroyed) this.#host.announce(payload);
  }
}
