// The update manager of a window: background checks (5 s after start, then every 6 hours), the
// install with its progress and the restart, and the release notes ("What's new").
import { errorText } from '$framework/errors';
import { getModalManager } from 'ostrelan-ui';
import { invoke, process, updater, type Update } from '$framework';
import type { ConfigManager } from '$app_core/config/config-manager.svelte';
import type { CoreModule } from '$app_core/core/types';
import {
  fetchReleaseNotes,
  formatReleaseDate,
  normalizeVersion,
  shouldAutoShowReleaseNotes,
  type ReleaseNotesPayload,
} from './release-notes';

export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 21_600_000;
const MODAL_WAIT_STEP_MS = 100;
const MODAL_WAIT_LIMIT_MS = 60_000;

/** What the manager needs of its window; tests replace it. */
export interface UpdateHost {
  appVersion(): Promise<string | null>;
  lastDismissedVersion(): string | null;
  setLastDismissedVersion(version: string): Promise<void>;
  hasOpenModal(): boolean;
  closeAllModals(): void;
  openWhatsNew(payload: ReleaseNotesPayload): Promise<void>;
  relaunch(): Promise<void>;
}

/** The window's host: release-notes dismissal stored in its configuration, the modals, the relaunch. */
export function updateWindowHost(
  config: Pick<ConfigManager, 'lastDismissedReleaseNotesVersion' | 'setLastDismissedReleaseNotesVersion'> | null,
): UpdateHost {
  return {
    ...windowHost,
    lastDismissedVersion: () => config?.lastDismissedReleaseNotesVersion ?? null,
    setLastDismissedVersion: async (v) => void (await config?.setLastDismissedReleaseNotesVersion(v)),
  };
}

const windowHost: UpdateHost = {
  async appVersion() {
    try {
      const v = await invoke<string>('get_app_version_cmd');
      return typeof v === 'string' && v.trim() ? v : null;
    } catch {
      return null;
    }
  },
  lastDismissedVersion: () => null,
  async setLastDismissedVersion() {},
  hasOpenModal() {
    try {
      return getModalManager().hasModals;
    } catch {
      return false;
    }
  },
  closeAllModals() {
    try {
      getModalManager().closeAll();
    } catch {}
  },
  async openWhatsNew(payload) {
    // The dialog and its Markdown renderer are loaded when notes are first shown.
    const { default: WhatsNewModal } = await import('./WhatsNewModal.svelte');
    await getModalManager().open(
      WhatsNewModal,
      { version: payload.version, notes: payload.release_notes, date: formatReleaseDate(payload.release_date) },
      { closeOnBackdrop: true, closeOnEscape: true },
    );
  },
  relaunch: () => process.relaunch(),
};

export class UpdateManager implements CoreModule {
  available = $state(false);
  version = $state<string | null>(null);
  notes = $state<string | null>(null);
  checking = $state(false);
  downloading = $state(false);
  progress = $state(0);
  error = $state<string | null>(null);
  checked = $state(false);
  /** The running version, once known (the Updates page shows it). */
  currentVersion = $state<string | null>(null);

  #update: Update | null = null;
  #firstTimer: ReturnType<typeof setTimeout> | null = null;
  #interval: ReturnType<typeof setInterval> | null = null;
  #host: UpdateHost;
  #check: () => Promise<Update | null>;
  #install: (u: Update, onEvent: Parameters<typeof updater.downloadAndInstall>[1]) => Promise<void>;

  constructor(host: UpdateHost = windowHost, service: Pick<typeof updater, 'check' | 'downloadAndInstall'> = updater) {
    this.#host = host;
    this.#check = () => service.check();
    this.#install = (u, onEvent) => service.downloadAndInstall(u, onEvent);
  }

  init(): void {
    if (this.#firstTimer || this.#interval) return;
    this.#firstTimer = setTimeout(() => {
      this.#firstTimer = null;
      void this.checkForUpdates();
    }, FIRST_CHECK_DELAY_MS);
    this.#interval = setInterval(() => void this.checkForUpdates(), CHECK_INTERVAL_MS);
    void this.loadCurrentVersion();
  }

  destroy(): void {
    if (this.#firstTimer) clearTimeout(this.#firstTimer);
    if (this.#interval) clearInterval(this.#interval);
    this.#firstTimer = null;
    this.#interval = null;
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  async loadCurrentVersion(): Promise<string | null> {
    const v = await this.#host.appVersion();
    if (v) this.currentVersion = v;
    return v;
  }

  async checkForUpdates(): Promise<boolean> {
    if (this.checking || this.downloading) return this.available;
    this.checking = true;
    this.error = null;
    try {
      const found = await this.#check();
      if (found) {
        this.#update = found;
        this.available = true;
        this.version = found.version;
        this.notes = found.body ?? null;
      } else {
        this.#update = null;
        this.available = false;
        this.version = null;
        this.notes = null;
      }
      this.checked = true;
      return !!found;
    } catch (err) {
      this.error = errorText(err);
      return false;
    } finally {
      this.checking = false;
    }
  }

  async downloadAndInstall(): Promise<void> {
    const update = this.#update;
    if (!update || this.downloading) return;
    this.downloading = true;
    this.progress = 0;
    this.error = null;
    let total = 0;
    let downloaded = 0;
    try {
      await this.#install(update, (e) => {
        if (e.event === 'Started') {
          total = e.data?.contentLength ?? 0;
          this.progress = 0;
        } else if (e.event === 'Progress') {
          downloaded += e.data.chunkLength;
          this.progress = total > 0 ? Math.round((downloaded / total) * 100) : 0;
        } else if (e.event === 'Finished') {
          this.progress = 100;
        }
      });
      await this.#host.relaunch();
    } catch (err) {
      this.error = errorText(err);
      this.downloading = false;
    }
  }

  // --- release notes ---------------------------------------------------------------------------

  async seedReleaseNotesDismissalIfNeeded(): Promise<void> {
    if (this.#host.lastDismissedVersion() !== null) return;
    const v = await this.loadCurrentVersion();
    if (v) await this.#host.setLastDismissedVersion(normalizeVersion(v));
  }

  async maybeAutoOpenWhatsNewModal(): Promise<void> {
    await this.seedReleaseNotesDismissalIfNeeded();
    const current = await this.loadCurrentVersion();
    if (!current) return;
    if (!shouldAutoShowReleaseNotes(current, this.#host.lastDismissedVersion())) return;
    const payload = await fetchReleaseNotes(current);
    if (!payload) return;
    await this.openWhatsNewModal(payload, { recordDismissal: true });
  }

  async openWhatsNewModal(payload: ReleaseNotesPayload, { recordDismissal = false } = {}): Promise<void> {
    const until = Date.now() + MODAL_WAIT_LIMIT_MS;
    while (this.#host.hasOpenModal() && Date.now() < until) {
      await new Promise((r) => setTimeout(r, MODAL_WAIT_STEP_MS));
    }
    await this.#host.openWhatsNew(payload);
    if (recordDismissal) await this.#host.setLastDismissedVersion(payload.version);
  }

  async openWhatsNewForCurrentVersion(): Promise<void> {
    this.#host.closeAllModals();
    const current = await this.loadCurrentVersion();
    if (!current) return;
    const payload = await fetchReleaseNotes(current);
    if (!payload) return;
    await this.openWhatsNewModal(payload, { recordDismissal: false });
  }
}
